/*
 * Runs an HTTP server on its own thread and answers from a State that the setters change while it
 * runs. A request passes through the same steps: wait if the mode is slow, answer with an error or
 * the content, then record itself. One mutex guards the mode, the content and the request list,
 * and each step takes it separately. The constructor binds the port before it starts the thread;
 * the destructor wakes waiting requests before it stops the server and joins.
 */
#include "quillmere/devserver/devserver.h"

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillmere::testing {

struct DevServer::State {
  httplib::Server server;
  std::thread listener;
  // Set before the listener thread starts and not changed afterwards, so it is read without the
  // mutex. The int leaves room for -1, a failed bind.
  int port = 0;
  mutable std::mutex mutex;
  // Signalled only at shutdown, to cut short the waits of slow requests.
  std::condition_variable stopping;
  bool stopped = false;
  DevServerMode mode = DevServerMode::Normal;
  std::chrono::milliseconds delay{9000};
  nlohmann::json products = nlohmann::json::array({{{"id", 1}, {"title", "Leather bag"}, {"handle", "bag"}}});
  nlohmann::json collections = nlohmann::json::array(
      {{{"id", 10}, {"title", "Summer"}, {"handle", "summer"}}, {{"id", 11}, {"title", "Bags"}, {"handle", "bags"}}});
  std::map<std::string, std::string> pages;
  std::vector<DevServerRequest> requests;
};

namespace {

// Works character by character, so the ampersand of an entity it has just written isn't escaped
// again: a<b&c becomes a&lt;b&amp;c. Single quotes stay as they are; the page puts escaped values
// only in text and in double-quoted attributes.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Depends on its two arguments alone, so a test can build the expected page without a server. Only
// the path in the heading and the origin in the footer link vary.
std::string DevServer::storefront_page(const std::string& path, const std::string& foreign_origin) {
  const std::string shown = escape_html(path);
  return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quillmere test store</title>
<style>
body { margin: 0; font: 16px/1.5 sans-serif; }
.shopify-section { padding: 24px; }
.product-card { display: inline-block; width: 200px; height: 120px; background: #eee; }
img { display: block; width: 160px; height: 90px; background: #ccd; }
</style></head>
<body>
<div id="shopify-section-sections--1234__header" class="shopify-section shopify-section-group-header-group">
  <header><a href="/" class="header__logo">Test store</a> <a href="/collections/all">Shop</a></header>
</div>
<main>
<div id="shopify-section-template--123456__main" class="shopify-section">
  <h1 class="title">Page <span class="path">)" + shown + R"(</span></h1>
  <p class="intro">A page of the test store.</p>
  <a href="/products/bag?variant=1#reviews" class="link-other">Another page</a>
  <a href="/cart" class="button btn-primary">Checkout</a>
  <div class="product-card">Card</div>
  <img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="A leather bag">
  <svg width="24" height="24"><path d="M0 0h24v24H0z"/></svg>
</div>
</main>
<div id="shopify-section-sections--1234__footer" class="shopify-section shopify-section-group-footer-group">
  <footer><a href=")" + escape_html(foreign_origin) + R"(/elsewhere" class="foreign">Elsewhere</a></footer>
</div>
</body></html>
)";
}

DevServer::DevServer(std::uint16_t port) : state_(std::make_shared<State>()) {
  // The server's handlers live inside the state: they hold it by plain pointer.
  State* state = state_.get();
  // Waits for the mode's delay, or less when the server stops.
  auto wait = [state] {
    // wait_for gives the mutex up while it sleeps, so setters and other requests go on. Leaving
    // slow mode doesn't wake a request already waiting; it sleeps out its delay and is then
    // answered by the mode set by that time.
    std::unique_lock lock(state->mutex);
    if (state->mode != DevServerMode::Slow) return;
    state->stopping.wait_for(lock, state->delay, [&] { return state->stopped; });
  };
  auto record = [state](const httplib::Request& request, std::chrono::steady_clock::time_point started) {
    // The target is rebuilt from parsed parameters, so it holds decoded text: "?q=a%20b" is
    // recorded as "?q=a b", and a bare "?a" as "?a=".
    std::string target = request.path;
    if (!request.params.empty()) {
      std::string query;
      for (const auto& [key, value] : request.params) query += (query.empty() ? "" : "&") + key + "=" + value;
      target += "?" + query;
    }
    std::lock_guard lock(state->mutex);
    state->requests.push_back({target, started, std::chrono::steady_clock::now()});
  };
  // Answers true when it has filled in the error, and the caller must then leave the response
  // alone. It locks the mutex itself, as do `wait` and `record`; the mutex isn't recursive, so
  // none of them may be called with it held.
  auto bad = [state](httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    if (state->mode != DevServerMode::Error) return false;
    response.status = 500;
    response.set_content("<!doctype html><title>Error</title><h1>Internal error</h1>", "text/html");
    return true;
  };
  // Makes the handler for one JSON page. `key` is kept as a bare pointer, which works because both
  // callers pass string literals.
  auto json_page = [state, wait, record, bad](const char* key) {
    return [state, wait, record, bad, key](const httplib::Request& request, httplib::Response& response) {
      const auto started = std::chrono::steady_clock::now();
      wait();
      if (!bad(response)) {
        std::lock_guard lock(state->mutex);
        if (state->mode == DevServerMode::NotJson) {
          response.set_content("<!doctype html><p>Not here</p>", "text/html");
        } else {
          nlohmann::json body = nlohmann::json::object();
          body[key] = std::string(key) == "products" ? state->products : state->collections;
          response.set_content(body.dump(), "application/json");
        }
      }
      // Runs after the lock above has ended, and for error answers too. A request still waiting is
      // therefore missing from requests(), and the list is in order of completion, not arrival.
      record(request, started);
    };
  };
  state->server.Get("/products.json", json_page("products"));
  state->server.Get("/collections.json", json_page("collections"));
  // Registered last because the first matching pattern wins: placed earlier, it would swallow the
  // two JSON pages. For the same reason set_page has no effect on those two paths.
  state->server.Get(".*", [state, wait, record, bad](const httplib::Request& request, httplib::Response& response) {
    const auto started = std::chrono::steady_clock::now();
    wait();
    if (!bad(response)) {
      std::lock_guard lock(state->mutex);
      auto found = state->pages.find(request.path);
      // Same port but another host, which makes the footer link a foreign origin to a page loaded
      // from 127.0.0.1.
      const std::string foreign = "http://127.0.0.2:" + std::to_string(state->port);
      response.set_content(found != state->pages.end() ? found->second : storefront_page(request.path, foreign),
                           "text/html; charset=utf-8");
    }
    record(request, started);
  });
  // Like a real theme dev server: the address may be reused, the port may
  // not be shared. (SO_REUSEPORT would keep the closed connections on 9292
  // from being bound again by anything without it for a minute.)
  state->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    state->port = state->server.bind_to_any_port("127.0.0.1");
  } else {
    state->port = state->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Thrown before the thread exists: the destructor doesn't run for a failed constructor, and
  // destroying a joinable thread would end the program.
  if (state->port <= 0) throw std::runtime_error("the dev server stand-in can't listen on 127.0.0.1");
  state->listener = std::thread([state] { state->server.listen_after_bind(); });
  // Gives the server up to 500 x 2 ms, one second, to start running, then carries on without an
  // error.
  for (int i = 0; i < 500 && !state->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

DevServer::~DevServer() {
  {
    // Set under the mutex so that a request between checking `stopped` and going to sleep can't
    // miss the wake-up.
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stopping.notify_all();
  state_->server.stop();
  // Joined last. The listener finishes only when its running requests do, so without the wake-up
  // above a slow one could hold this for its whole delay.
  if (state_->listener.joinable()) state_->listener.join();
}

std::uint16_t DevServer::port() const { return static_cast<std::uint16_t>(state_->port); }

std::string DevServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void DevServer::set_mode(DevServerMode mode) {
  std::lock_guard lock(state_->mutex);
  state_->mode = mode;
}

// Used by requests that begin waiting from now on; a wait in progress keeps its old delay.
void DevServer::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

void DevServer::set_products(nlohmann::json products) {
  std::lock_guard lock(state_->mutex);
  state_->products = std::move(products);
}

void DevServer::set_collections(nlohmann::json collections) {
  std::lock_guard lock(state_->mutex);
  state_->collections = std::move(collections);
}

void DevServer::set_page(const std::string& path, std::string html) {
  std::lock_guard lock(state_->mutex);
  state_->pages[path] = std::move(html);
}

std::vector<DevServerRequest> DevServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace quillmere::testing
