#pragma once
// A plain-http storefront stand-in on 127.0.0.1 (an ephemeral port, or a
// fixed one such as the theme dev server's): each path answers as scripted,
// every request is recorded with its query.
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::workspace::testing {

struct StandInPage {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class PlainStandIn {
 public:
  explicit PlainStandIn(int port = 0) {
    server_.Get(".*", [this](const httplib::Request& in, httplib::Response& out) {
      StandInPage page{404, "not found", "text/plain", {}};
      {
        std::lock_guard lock(mutex_);
        const auto mark = in.target.find('?');
        requests_.push_back(in.target);
        auto found = pages_.find(mark == std::string::npos ? in.target : in.target.substr(0, mark));
        if (found != pages_.end()) page = found->second;
      }
      out.status = page.status;
      for (const auto& [name, value] : page.headers) out.set_header(name, value);
      out.set_content(page.body, page.content_type);
    });
    // Address reuse, as a real theme dev server binds: connections another
    // server on 9292 closed a moment ago don't keep the port for a minute.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("the stand-in couldn't bind its port");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PlainStandIn() {
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    listener_.join();
  }
  PlainStandIn(const PlainStandIn&) = delete;
  PlainStandIn& operator=(const PlainStandIn&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void page(const std::string& path, StandInPage page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
  }
  void json(const std::string& path, const std::string& body) { page(path, {200, body, "application/json", {}}); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread listener_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, StandInPage> pages_;
  std::vector<std::string> requests_;
};

}  // namespace quillmere::workspace::testing
