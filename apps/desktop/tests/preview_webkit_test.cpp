// The preview operations of the checks in a real WebKitGTK child web view
// "preview", on store pages served by a loopback server, and the home
// screen's thumbnail taken from it. Needs a display: CTest runs it under
// xvfb-run (desktop.preview_webkit); without one it is skipped.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands/report_commands.h"
#include "commands/services.h"
#include "preview/desktop_preview.h"
#include "preview/scripting.h"
#include "quillmere/shell/gtk_shell.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;

// A plain HTTP server on 127.0.0.1 answering each path with its page (404
// for any other), one request per connection.
class PageServer {
 public:
  // The port is left at zero by address{}, so the kernel picks a free one at bind, and getsockname
  // must follow to learn which. Runs side by side therefore do not contend for a fixed port.
  PageServer() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(socket_, 16);
    // Started last, when the socket already listens and port_ is known. All members, those
    // declared after thread_ included, are constructed before this body runs, so serve() may use
    // the mutex and the map at once.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set before shutdown wakes the thread blocked in accept, so that
  // the failed accept leads serve() back to a loop test that ends it. The join keeps the members
  // alive until the thread is done with them.
  ~PageServer() {
    stopping_ = true;
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    thread_.join();
  }
  // May be called while the server runs; a request that looks its page up afterwards gets the new
  // text. The hash checks edit a page under an unchanged address this way.
  void set(const std::string& path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(html);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(socket_, nullptr, nullptr);
      // A failed accept goes back to the test of stopping_, which is how the loop ends after the
      // destructor's shutdown.
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // A request may arrive in several pieces, so reading goes on to the blank line that ends the
      // headers. If the peer closes early, what has come so far is parsed.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const auto start = request.find(' ');
      const auto end = request.find(' ', start + 1);
      // The path stands between the first two spaces. For "GET /mid HTTP/1.1" start is 3 and end
      // is 8, so 4 characters are taken from position 4: "/mid". A request with no space counts as
      // "/".
      std::string path = start == std::string::npos ? "/" : request.substr(start + 1, end - start - 1);
      // The query is dropped before the lookup, so "/mid?x=1" finds the page stored as "/mid".
      if (const auto query = path.find('?'); query != std::string::npos) path.erase(query);
      std::string body;
      bool found = false;
      {
        // The lock covers just the copy of the page, so a slow client does not hold up set().
        std::lock_guard lock(mutex_);
        if (auto it = pages_.find(path); it != pages_.end()) {
          body = it->second;
          found = true;
        }
      }
      // no-store keeps the web view from showing a cached copy after a page has been edited and
      // reloaded. An unknown path gets an empty body with Content-Length 0.
      const std::string head = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
      const std::string reply = head + body;
      std::size_t sent = 0;
      // send may take less than it is offered, so the rest is offered again. MSG_NOSIGNAL turns a
      // connection closed by the view into an error return, where SIGPIPE would end the test
      // process.
      while (sent < reply.size()) {
        const auto wrote = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      ::close(client);
    }
  }

  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
};

// Zero margins make the content's widths and heights exact against the view. break-all lets the
// run of 200 x's wrap, so long text does not make its section too wide. The caller's style comes
// last and can override these rules.
std::string page(const std::string& body, const std::string& style = "") {
  return "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0}p{margin:0;word-break:break-all}" + style +
         "</style></head><body>" + body + "</body></html>";
}

std::string section(const std::string& id, const std::string& inner) {
  return "<div class=\"shopify-section\" id=\"shopify-section-" + id + "\">" + inner + "</div>";
}

// The sections page: a plain section, one to edit, one too wide, one fixed,
// a gallery with two broken images, and Liquid errors in the text.
std::string sections_page(const std::string& edited_text, const std::string& edited_style,
                          const std::string& edited_image) {
  std::string liquid;
  liquid += "<p>Liquid syntax error: " + std::string(200, 'x') + "</p>";
  for (int n = 2; n <= 6; ++n) liquid += "<p>Liquid error (line " + std::to_string(n) + "): missing</p>";
  // edited_style follows the section's selector directly, so "p{color:red}" becomes
  // "#shopify-section-edited p{color:red}" and leaves the other sections' computed styles alone.
  // The missing image is never given to the server, so it is answered with 404. The tall block at
  // the end gives the page room to scroll.
  return page(section("plain", "<p class=\"t\">Hello</p>") +
              section("edited", "<style>#shopify-section-edited " + edited_style + "</style><p>" + edited_text + "</p><img src=\"" +
                                    edited_image + "\" width=10 height=10>") +
              section("wide", "<div style=\"width:2000px;height:10px\"></div>") +
              section("fixed", "<div style=\"position:fixed;top:0;left:0;width:3000px;height:1px\"></div>") +
              section("gallery", "<img src=\"/missing-a.png\" width=10 height=10><img src=\"/missing-a.png\" "
                                 "width=10 height=10>") +
              section("errors", liquid) + "<div style=\"height:2000px\"></div>");
}

// A one-pixel GIF; the fragment tells two sources apart.
std::string gif(const std::string& fragment) {
  return "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7#" + fragment;
}

// The hash of the section-hash script, computed here over UTF-16 code units.
std::int32_t java_hash(const std::u16string& text) {
  // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined; the final
  // cast gives the signed 32-bit value. For "ab" this is 97 * 31 + 98 = 3105.
  std::uint32_t h = 0;
  for (const char16_t c : text) h = h * 31u + c;
  return static_cast<std::int32_t>(h);
}

// A picture's width and the colour at its centre ("r,g,b"), from PNG or JPEG bytes.
struct Decoded {
  // Sizes stay zero when the bytes cannot be decoded, so a width check fails on an empty or broken
  // picture.
  int width = 0;
  int height = 0;
  std::array<int, 3> centre{};
};

Decoded decode(const std::string& bytes) {
  Decoded out;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  // The loader is closed first so that decoding is finished. The pixbuf belongs to the loader, so
  // its pixels are read before the loader is released.
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    // Rows can be padded, so the row offset uses the rowstride and not width times channels. In a
    // 1024 by 640 picture with three channels this is row 320, then 512 * 3 = 1536 bytes along.
    const guchar* pixel = gdk_pixbuf_get_pixels(pixbuf) + (out.height / 2) * gdk_pixbuf_get_rowstride(pixbuf) +
                          (out.width / 2) * gdk_pixbuf_get_n_channels(pixbuf);
    out.centre = {pixel[0], pixel[1], pixel[2]};
  }
  g_object_unref(loader);
  return out;
}

int jpeg_width(const std::string& jpeg) { return decode(jpeg).width; }

// Takes the short id and adds the prefix that section() writes. A section that is not in the
// snapshot gives JSON null, which equals no number.
nlohmann::json hash_of(const nlohmann::json& snapshot, const std::string& id) {
  for (const auto& s : snapshot["sections"])
    if (s["id"] == "shopify-section-" + id) return s["hash"];
  return nullptr;
}

// The shell's loop needs this thread, so the checks run on a second one and post their view work
// here. They collect failures as text, which is compared once both helper threads have been
// joined.
TEST(PreviewWebKit, TheChecksOperationsOnRealStorePages) {
  // Its own CTest entry runs it under Xvfb.
  if (!std::getenv("QM_PREVIEW_WEBKIT")) GTEST_SKIP() << "runs as desktop.preview_webkit";
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  auto made = shell::make_gtk_shell({"qmtest", false, false, "Quillmere", "0.1.34"});
  if (!made) GTEST_SKIP() << made.error();
  auto& shell = **made;
  // Set before the window is created, so its first load is answered. Any address of the scheme
  // gets the same small page; the checks look at the child view.
  shell.set_scheme_handler([](const std::string&) {
    return shell::Shell::Response{200, "text/html", "<!doctype html><title>main</title>", {}};
  });

  PageServer server;
  server.set("/sections", sections_page("Sale today", "p{color:red}", gif("a")));
  server.set("/short", page("<p>short</p>"));
  server.set("/mid", page("<div style=\"height:250vh\"></div>"));
  server.set("/long", page("<div style=\"height:1000vh\"></div>"));
  // One pixel wider than the view, the widest that must not be reported as overflow.
  server.set("/narrow", page(section("edge", "<div style=\"width:calc(100vw + 1px);height:5px\"></div>")));
  std::string seven;
  for (int n = 1; n <= 7; ++n) seven += section("w" + std::to_string(n), "<div style=\"width:3000px;height:2px\"></div>");
  server.set("/seven", page(seven));
  server.set("/red", page("", "html,body{background:#d00000;height:100%}"));

  DesktopPreview::Seams seams;
  seams.post = [&shell](std::function<void()> job) {
    shell.post(std::move(job));
    return true;
  };
  // Looked up on each call, because the window is created after the preview object.
  seams.main_window = [&shell] { return shell.window("main"); };
  DesktopPreview preview(std::move(seams));

  shell::WindowOptions window;
  window.label = "main";
  window.url = "qmtest://localhost/";
  window.width = 1280;
  window.height = 800;
  window.bridge = false;
  ASSERT_TRUE(shell.create_window(window));

  std::mutex failure_mutex;
  std::string failure;
  // Locked because it is called from the checking thread and, inside on_main jobs, from the main
  // thread. It returns ok so that a caller can stop when later steps depend on the result.
  auto check = [&](bool ok, const std::string& what) {
    std::lock_guard lock(failure_mutex);
    if (!ok) failure += what + "\n";
    return ok;
  };

  // Runs on the main thread and waits, from the checking thread.
  auto on_main = [&](std::function<void()> job) {
    // The wait keeps the references captured by the posted job valid. Calling this from the main
    // thread would block the loop that has to run the job.
    std::promise<void> done;
    shell.post([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  };
  // Waits until the preview shows `path`, loaded whole.
  auto shown = [&](const std::string& path) {
    // Path and ready state are read in one script, so the old page's "complete" is not taken for
    // the new one's. A script error does not equal the expected text and simply leads to another
    // try until the deadline.
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      if (preview.eval_preview_script("location.pathname + ' ' + document.readyState") == path + " complete")
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return check(false, "never shown: " + path);
  };
  auto open_page = [&](const std::string& path) {
    on_main([&] { shell.window("main")->child_webview("preview")->load_url(server.url(path)); });
    shown(path);
  };
  // The view's own picture (PNG, before any scaling).
  auto raw_snapshot = [&] {
    // on_main returns once the snapshot has been requested; the picture comes later through the
    // callback, and the checking thread waits for it here. A failed snapshot gives an empty
    // string, which decodes to width 0.
    std::promise<std::string> png;
    on_main([&] {
      shell.window("main")->child_webview("preview")->snapshot(
          [&png](Result<std::string> taken) { png.set_value(taken ? *taken : std::string()); });
    });
    return png.get_future().get();
  };

  std::thread checks([&] {
    // A closed preview answers nothing at once.
    const auto started = std::chrono::steady_clock::now();
    // These calls must come before the child view is added, since they test the closed state.
    check(!section_hashes(preview, true), "closed: no snapshot");
    check(!preview_scroll(preview, 0.0), "closed: no picture");
    check(std::chrono::steady_clock::now() - started < 1s, "closed: at once");

    on_main([&] {
      shell::WebViewOptions options;
      options.label = "preview";
      options.url = server.url("/sections");
      options.bounds = {0, 0, 1280, 800};
      options.bridge = false;
      auto added = shell.window("main")->add_child_webview(options);
      check(added.has_value(), "add the preview: " + (added ? std::string() : added.error()));
    });
    if (!shown("/sections")) return;
    auto reloaded = reload_and_wait(preview);
    check(reloaded.has_value(), "reload: " + (reloaded ? std::string() : reloaded.error()));

    // Hashes: stable across a reload, changed by a text, style or image edit.
    auto first = section_hashes(preview, false);
    // The later checks dereference this snapshot, so the run stops here without it. The ender
    // thread still closes the shell.
    if (!check(first.has_value(), "snapshot")) return;
    check((*first)["path"] == "/sections", "path: " + first->dump());
    // The hash arithmetic over the section's own parts, read from the page.
    const auto parts = preview.eval_preview_script(
        "(function () { var s = document.getElementById('shopify-section-plain'); var f = s.firstElementChild;"
        " var c = getComputedStyle(f); return [s.innerText, '', '', s.getAttribute('class') + ' ' +"
        " f.getAttribute('class'), [c.backgroundColor, c.color, c.paddingTop, c.paddingBottom].join(',')]"
        ".join('\\u0000'); })()");
    check(parts.has_value(), "the plain section's parts");
    if (parts) {
      // Each byte becomes one code unit, which matches the page's UTF-16 text as long as it is
      // ASCII. Copying by iterators keeps the NUL separators.
      const std::u16string wide(parts->begin(), parts->end());  // ASCII
      check(hash_of(*first, "plain") == java_hash(wide), "the hash formula: " + first->dump());
    }
    (void)reload_and_wait(preview);
    auto again = section_hashes(preview, false);
    check(again && hash_of(*again, "edited") == hash_of(*first, "edited"), "stable across a reload");
    // Each entry differs from the one before in one thing: first the text, then the colour, then
    // the image source. A hash that ignored one of them would fail at that step.
    const std::vector<std::tuple<std::string, std::string, std::string>> edits = {
        {"Sale tomorrow", "p{color:red}", gif("a")},
        {"Sale tomorrow", "p{color:blue}", gif("a")},
        {"Sale tomorrow", "p{color:blue}", gif("b")}};
    nlohmann::json previous = hash_of(*first, "edited");
    for (const auto& [text, style, image] : edits) {
      server.set("/sections", sections_page(text, style, image));
      (void)reload_and_wait(preview);
      auto edited = section_hashes(preview, false);
      check(edited && hash_of(*edited, "edited") != previous, "changed by " + text + style + image);
      check(edited && hash_of(*edited, "plain") == hash_of(*first, "plain"), "others unchanged");
      // Carried forward so that the next edit is compared with this one and not with the first
      // page.
      if (edited) previous = hash_of(*edited, "edited");
    }

    // Facts: the wide section only, the gallery once, five Liquid texts.
    auto reading = read_page_facts(preview, false);
    if (!check(reading.has_value(), "desktop facts: " + (reading ? "" : reading.error()))) return;
    const nlohmann::json facts = nlohmann::json::parse(reading->facts);
    // The fixed section is 3000 pixels wide but must not be listed, as it is taken out of the
    // page's flow.
    check(facts["overflow"] == nlohmann::json::array({"shopify-section-wide"}), "overflow: " + facts.dump());
    check(facts["broken"] == nlohmann::json::array({"shopify-section-gallery"}), "broken: " + facts.dump());
    check(facts["liquid"].size() == 5 && facts["liquid"][4] == "Liquid error (line 5): missing",
          "liquid: " + facts["liquid"].dump());
    // The 160 characters after "error" include the colon and the space, which leaves 158 of the
    // 200 x's.
    check(facts["liquid"][0] == "Liquid syntax error: " + std::string(160 - 2, 'x'), "160 after error");
    check(jpeg_width(reading->pictures.at(0)) == 1024, "desktop JPEG width");

    // The view takes any width it is given, narrower than the page it showed
    // too: laid out and pictured 390 pixels wide, then wide again.
    for (const double width : {390.0, 1280.0}) {
      check(preview.set_preview_bounds({0, 0, width, 800}).has_value(), "set bounds");
      std::this_thread::sleep_for(300ms);
      const auto laid_out = preview.eval_preview_script("String(window.innerWidth)");
      check(laid_out == std::to_string(static_cast<int>(width)),
            "laid out at " + std::to_string(static_cast<int>(width)) + ": " + laid_out.value_or(laid_out.error()));
      // Uses the unscaled picture, because the JPEG of a 1280-pixel view comes out 1024 wide and
      // would not show the view's own width.
      check(decode(raw_snapshot()).width == static_cast<int>(width), "pictured at " + std::to_string(static_cast<int>(width)));
    }

    // The phone: 390 wide, its place and zoom given back.
    on_main([&] { shell.window("main")->child_webview("preview")->set_zoom(0.5); });
    // At half zoom a view 390 pixels wide would lay out 780 CSS pixels, so a reported 390 shows
    // that the zoom did not affect the reading.
    auto phone = read_page_facts(preview, true);
    check(phone && nlohmann::json::parse(phone->facts)["width"] == 390,
          "phone width 390 at any zoom: " + (phone ? phone->facts : phone.error()));
    check(phone && jpeg_width(phone->pictures.at(0)) == 390, "phone JPEG width");
    check(preview.preview_bounds() == agent::PreviewBounds{0, 0, 1280, 800}, "bounds given back");
    check(preview.preview_zoom() == 0.5, "zoom given back");
    // Back to full size, as the screen counts and widths below assume an unzoomed view.
    on_main([&] { shell.window("main")->child_webview("preview")->set_zoom(1); });

    // One view's picture, the scroll position given back.
    (void)preview.eval_preview_script("window.scrollTo(0, 40); ''");
    // The scroll starts at 40 and not 0, so a view left at the top would be noticed.
    auto view = preview_scroll(preview, std::string("shopify-section-errors"));
    check(view && jpeg_width(*view) == 800, "view JPEG width");
    check(preview.eval_preview_script("String(window.scrollY)") == "40", "scroll position given back");

    // Screens: 1, 3 and 4.
    for (const auto& [path, screens] : std::vector<std::pair<std::string, std::size_t>>{
             {"/short", 1}, {"/mid", 3}, {"/long", 4}}) {
      open_page(path);
      auto read = read_page_facts(preview, false);
      // In a view 800 pixels high, 250vh is 2000 pixels, or 2.5 screens, and gives 3 pictures.
      // 1000vh would be ten screens and is held at 4.
      check(read && read->pictures.size() == screens, path + " screens");
    }
    open_page("/narrow");
    auto narrow = read_page_facts(preview, false);
    check(narrow && nlohmann::json::parse(narrow->facts)["overflow"].empty(), "no wider than the view + 1");
    open_page("/seven");
    auto seven_read = read_page_facts(preview, false);
    check(seven_read && nlohmann::json::parse(seven_read->facts)["overflow"].size() == 6, "at most 6 ids");

    // The home screen's thumbnail: the page in view, stored as a JPEG 1024
    // pixels wide (800 tall at 1280 gives 640).
    open_page("/red");
    quillmere::testing::TempDir data;
    CommandServices services;
    // Points the thumbnail store at the temporary folder, so the test writes nothing to the user's
    // own data.
    services.app_data_folder = [&data] { return std::optional<std::filesystem::path>(data.path()); };
    auto saved = store_thumbnail_save(services, &preview, "shop-1");
    check(saved.has_value(), "thumbnail: " + (saved ? std::string() : saved.error()));
    std::ifstream file(data.path() / "thumbnails" / "shop-1.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const Decoded thumbnail = decode(jpeg);
    // The leading bytes are checked as well because decode() reads PNG too.
    check(jpeg.starts_with("\xFF\xD8\xFF") && thumbnail.width == 1024 && thumbnail.height == 640,
          "thumbnail JPEG 1024 by 640");
    // The page's red is 208,0,0; JPEG is lossy, so the colour is checked within limits and not for
    // equality.
    check(thumbnail.centre[0] > 180 && thumbnail.centre[1] < 60 && thumbnail.centre[2] < 60,
          "thumbnail shows the page");
  });

  // Joining first means the exit is posted however the checks end, early returns included;
  // otherwise run() would not return.
  std::thread ender([&] {
    checks.join();
    shell.post([&] { shell.exit(0); });
  });
  shell.run();
  // Joined before the locals that both threads use by reference go out of scope. After it no other
  // thread writes failure, so it is read without the lock.
  ender.join();
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace quillmere::desktop
