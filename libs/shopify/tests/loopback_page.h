#pragma once
// A stand-in for the theme dev server on 127.0.0.1 with an ephemeral port: each
// connection's request is read up to its blank line and then answered with the
// raw bytes the test chose, possibly held back or broken off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::shopify::test {

struct PageAnswer {
  std::string bytes;                 // status line, headers and body as sent
  bool hold = false;                 // send nothing until the server stops
  std::chrono::milliseconds gap{0};  // between pieces of 64 KiB
};

inline PageAnswer page(int status, const std::string& body) {
  return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
          false,
          {}};
}

// Announces `announced` bytes of body but sends only `body`, then closes.
inline PageAnswer broken_page(const std::string& body, std::size_t announced) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(announced) +
              "\r\nConnection: close\r\n\r\n" + body,
          false,
          {}};
}

class LoopbackPage {
 public:
  explicit LoopbackPage(PageAnswer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the loopback page can't listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPage() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_; }

  // An address on 127.0.0.1 where nothing listens.
  static std::string refused_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }

 private:
  void serve() {
    while (true) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      ++requests_;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      if (answer_.hold) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_; });
      } else {
        constexpr std::size_t piece = 64 * 1024;
        for (std::size_t at = 0; at < answer_.bytes.size(); at += piece) {
          const auto part = answer_.bytes.substr(at, piece);
          if (::send(client, part.data(), part.size(), MSG_NOSIGNAL) < 0) break;
          if (answer_.gap.count() > 0) std::this_thread::sleep_for(answer_.gap);
        }
      }
      ::shutdown(client, SHUT_RDWR);
      ::close(client);
    }
  }

  PageAnswer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace quillmere::shopify::test
