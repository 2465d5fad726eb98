// A bare WebKitGTK window: one web view loading a static page through a custom
// scheme, printing "[probe] first-paint" after two animation frames past the
// load event (its text is there from the start), as the application does under
// --probe-first-paint for its first frame with text. The yardstick
// of the window start benchmark.
//
//   qm_bench_bare_window [<script bytes> <stylesheet bytes>]
//
// With sizes, the page's module script and its stylesheet are padded (with a
// comment) to those sizes: the same bytes through the scheme as the
// application's first page, without its work.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title>"
    "<script type='module' crossorigin src='/probe.js'></script>"
    "<link rel='stylesheet' crossorigin href='/style.css'></head>"
    "<body><h1>Bare window</h1></body></html>";
std::string probe_script =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.probe.postMessage('first-paint'))));\n";
std::string style_sheet = "body{background:#0A0A0C;color:#eee}\n";

// Grows `text` to `size` bytes with a comment.
void pad(std::string& text, std::size_t size) {
  if (size < text.size() + 4) return;
  text += "/*" + std::string(size - text.size() - 4, 'x') + "*/";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string* body = &kPage;
  const char* type = "text/html";
  if (path && std::strcmp(path, "/probe.js") == 0) {
    body = &probe_script;
    type = "text/javascript";
  } else if (path && std::strcmp(path, "/style.css") == 0) {
    body = &style_sheet;
    type = "text/css";
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), type);
  g_object_unref(stream);
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool printed = false;
  if (printed) return;
  printed = true;
  std::printf("[probe] first-paint\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc == 3) {
    pad(probe_script, std::strtoull(argv[1], nullptr, 10));
    pad(style_sheet, std::strtoull(argv[2], nullptr, 10));
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_main();
  return 0;
}
