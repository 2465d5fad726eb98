#pragma once
// A small HTTP client over libcurl that knows nothing of the services it talks
// to. Every request has a time limit; redirects are followed only when the
// caller allows it, each hop checked; bodies held in memory have a size cap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::http {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Replaces the client's time limit for this request when set.
  std::optional<std::chrono::milliseconds> timeout;

  // The first header of that name (names compare without letter case).
  std::optional<std::string> header(std::string_view name) const;
  void set_header(std::string name, std::string value);
  void set_bearer(std::string_view token);
};

// The status line and headers of the final reply (after any followed redirect).
struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  std::string url;  // the address that answered
  std::optional<std::string> header(std::string_view name) const;
};

struct Response : ResponseHead {
  std::string body;
};

struct ClientOptions {
  std::string user_agent = "Quillmere";
  // For the whole request, from connecting until the body has been read.
  std::chrono::milliseconds timeout{15000};
  // Refuse every address (and every redirect target) that isn't https.
  bool https_only = true;
  // 0: a redirect reply is answered as it is.
  int max_redirects = 0;
  // Asked before each followed hop; an error stops the request with its text.
  std::function<Status(std::string_view next_url)> check_redirect;
  // Bodies read into memory fail beyond this size.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // Trust this PEM file instead of the system's authorities (tests).
  std::optional<std::filesystem::path> ca_file;
  // Connect elsewhere than the address's host names, in libcurl's CONNECT_TO
  // form "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" (an empty part matches any
  // port or keeps it), while TLS still checks the name (tests: a named host
  // served by a loopback server).
  std::vector<std::string> connect_to;
};

// Receives a streamed body. `on_head` comes once, before any data; returning
// false from any callback stops the transfer (the request then fails with
// "the transfer was stopped"). `keep_going` is asked about every 50 ms while
// the transfer waits, so a caller's stop takes effect without new data.
struct StreamHandler {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_data;
  std::function<bool()> keep_going;
};

// Shared by any number of threads; connections are reused between requests.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const;

  // Sends the request and reads the whole reply into memory. The error is the
  // transport's description (no reply, time limit, refused address, too big).
  Result<Response> send(const Request& request) const;

  // Sends the request and hands the body to `handler` as it arrives.
  Result<ResponseHead> stream(const Request& request, const StreamHandler& handler) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::http
