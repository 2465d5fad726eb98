// The preview's pick-mode page script on a generated Dawn-sized storefront
// page (40 sections, about 3,000 elements) in a bare WebKitGTK view:
//  - load time with and without the script, alternated, median of 20;
//  - 1,000 pick-mode mouseovers: the event's own handling (mean), and the
//    median time from the event to the next animation frame (the frame that
//    draws the box),
//    against the same page without the script.
// Aims: load within 2 %; hover under 1 ms median. Needs a display:
//
//   xvfb-run -a build/release/bench/qm_bench_preview
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::desktop {
// Declared here by hand, so the signature has to stay the same as that of the definition it links
// against.
std::string_view preview_page_script();
}

namespace {

// Builds the page as one string. A section holds 5 elements of its own and 12 cards of 6, so 77 in
// all, and 40 sections make 3,080.
std::string storefront_page() {
  std::string html = "<!doctype html><html><head><meta charset=utf-8><style>"
                     ".shopify-section{padding:16px}.card{display:inline-block;width:120px;height:80px}"
                     "img{width:100px;height:60px;display:block}</style></head><body>";
  for (int s = 0; s < 40; ++s) {
    html += "<div id=\"shopify-section-template--123456__section_" + std::to_string(s) +
            "\" class=\"shopify-section\"><div class=\"page-width\"><h2 class=\"title\">Section <span>" +
            std::to_string(s) + "</span></h2><ul class=\"grid\">";
    // 12 cards of 6 elements, with the section's own few: about 75 per section.
    for (int c = 0; c < 12; ++c) {
      html += "<li class=\"grid__item\"><div class=\"card product-card\"><img alt=\"Product\"><p>Item <strong>" +
              std::to_string(c) + "</strong></p><a class=\"button btn\" href=\"#\">Buy</a></div></li>";
    }
    html += "</ul></div></div>";
  }
  return html + "</body></html>";
}

// Holds what the views share: the page's text and the web context that serves it. Neither is ever
// freed, because the scheme handler keeps a bare pointer to `page`.
struct Bench {
  std::string page = storefront_page();
  WebKitWebContext* context = nullptr;
};

// Made on the first call and kept until the process ends. The scheme is registered before any view
// can get the context, so the first load already finds its handler.
Bench& bench() {
  static Bench* made = [] {
    auto* b = new Bench;
    b->context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        b->context, "qmbench",
        [](WebKitURISchemeRequest* request, gpointer data) {
          const auto* page = static_cast<const std::string*>(data);
          // The stream reads the string in place (no copy and no free function), so `page` has to
          // stay unchanged and alive while a load is running.
          GInputStream* stream = g_memory_input_stream_new_from_data(page->data(), page->size(), nullptr);
          webkit_uri_scheme_request_finish(request, stream, page->size(), "text/html");
          g_object_unref(stream);
        },
        &b->page, nullptr);
    return b;
  }();
  return *made;
}

// Makes a view on the shared context, with the preview script or without it. The script goes into
// the content manager before any load, so it runs at document start on each later load. View and
// window are left alive for the rest of the run.
WebKitWebView* make_view(bool with_script) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_script) {
    // WebKit takes a null-terminated string, which a string_view doesn't promise, hence the copy.
    const std::string script(quillmere::desktop::preview_page_script());
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
  }
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bench().context, "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager, so the one from its creation is given
  // up here.
  g_object_unref(content);
  // An offscreen window shows the view at a fixed 1280 by 900 without opening anything on the
  // desktop, so both kinds of view lay out the same area.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return view;
}

// Loads the page and answers the milliseconds until the load finished.
double load_ms(WebKitWebView* view) {
  bool finished = false;
  // Connected before the load starts, so that the finish can't be missed. WebKit sends its signals
  // from the main context, which the loop below keeps turning on this same thread.
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                          }),
                                          &finished);
  const auto start = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(view, "qmbench://localhost/page.html");
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  // The handler points at the local `finished`, and the view is loaded again later, so it has to
  // go before this function returns.
  g_signal_handler_disconnect(view, handler);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs a script that ends by setting window.__benchDone to a JSON text; answers it.
std::string run_until_done(WebKitWebView* view, const std::string& script) {
  // Only starts the script, with no callback: its last frames come long after the evaluation
  // itself has ended, so the result is fetched by asking for window.__benchDone again and again.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (;;) {
    std::string out;
    bool answered = false;
    // Lives on this stack frame, which is sound only because the loop below doesn't leave before
    // the callback has set `answered`.
    struct Wait {
      std::string* out;
      bool* answered;
    } wait{&out, &answered};
    webkit_web_view_evaluate_javascript(
        view, "window.__benchDone || ''", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            *w->out = text ? text : "";
            g_free(text);
            g_object_unref(value);
          }
          *w->answered = true;
        },
        &wait);
    while (!answered) g_main_context_iteration(nullptr, TRUE);
    // An empty text means that the script hasn't finished, or that the evaluation gave no value;
    // both lead to another question.
    if (!out.empty()) return out;
    // Handles up to ten pending events without blocking, so the page's own work gets a turn
    // between two questions.
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  }
}

// Takes a copy because it sorts. With an even count it answers the upper of the two middle values:
// for 20 loads that is index 10, the eleventh smallest. No values give 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Both views are made before the timing and reused for all 20 rounds. The results are the
// counters; the benchmark's own time covers all 40 loads together.
void BM_PageLoad(benchmark::State& state) {
  WebKitWebView* with = make_view(true);
  WebKitWebView* without = make_view(false);
  for (auto _ : state) {
    std::vector<double> a, b;
    for (int i = 0; i < 20; ++i) {
      // Alternated, so that the machine's drift falls on both alike.
      a.push_back(load_ms(with));
      b.push_back(load_ms(without));
    }
    state.counters["with_script_ms"] = median(a);
    state.counters["without_script_ms"] = median(b);
    // The script's cost relative to the plain page: medians of 102 ms and 100 ms give 2.
    state.counters["extra_percent"] = 100.0 * (median(a) - median(b)) / median(b);
  }
}
// One iteration, since the body already repeats the loads itself and a further one would only
// overwrite the counters.
BENCHMARK(BM_PageLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// Dispatching is synchronous, so the first loop times the page's handlers alone. The second sends
// one event, waits for the animation frame and only then sends the next; framed[500] is the upper
// middle of its 1,000 values. The stride 7919 shares no factor with the 3,040 elements inside the
// sections, so the 1,000 targets are all different and spread over the page: 0, 1839, 638 and so
// on. Without the script window.__quillmere is missing and pick mode is simply not switched on.
constexpr const char* kHovers = R"((() => {
  if (window.__quillmere) window.__quillmere.inspect(true, {});
  const targets = [...document.querySelectorAll('.shopify-section *')];
  const over = (i) => targets[(i * 7919) % targets.length].dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
  // The page's clock is coarse: the handling is timed over the whole run.
  const t = performance.now();
  for (let i = 0; i < 1000; i++) over(i);
  const handled = (performance.now() - t) / 1000;
  const framed = [];
  let i = 0;
  const next = () => {
    if (i >= 1000) {
      framed.sort((x, y) => x - y);
      window.__benchDone = JSON.stringify([handled, framed[500]]);
      return;
    }
    const t0 = performance.now();
    over(i);
    requestAnimationFrame(() => { framed.push(performance.now() - t0); i++; next(); });
  };
  next();
})())";

void hovers(benchmark::State& state, bool with_script) {
  WebKitWebView* view = make_view(with_script);
  // The page has to be loaded before the script runs, as the script collects its targets from the
  // finished document. The load time isn't used here.
  load_ms(view);
  for (auto _ : state) {
    const std::string out = run_until_done(view, kHovers);
    double handled = 0, framed = 0;
    // The text is a JSON array of two numbers, such as [0.01,16.5], plain enough for sscanf.
    std::sscanf(out.c_str(), "[%lf,%lf]", &handled, &framed);
    state.counters["handled_mean_ms"] = handled;
    state.counters["to_frame_median_ms"] = framed;
  }
}
void BM_HoverPickMode(benchmark::State& state) { hovers(state, true); }
// The baseline: the time to the next frame is mostly waiting, so the pick-mode figure means
// something only beside this one.
void BM_HoverWithoutScript(benchmark::State& state) { hovers(state, false); }
BENCHMARK(BM_HoverPickMode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoverWithoutScript)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // GTK has to be ready before the first view is made. It also takes its own options out of argv
  // before the benchmark library reads the rest.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    // Answers success, so a machine without a display skips the benchmark instead of failing.
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
