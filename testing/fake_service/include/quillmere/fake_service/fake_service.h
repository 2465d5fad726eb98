#pragma once
// An HTTPS stand-in for the maker's service on 127.0.0.1 with an ephemeral port.
// Each path answers from its script (or a handler); every request is recorded.
// A path with nothing scripted answers 404 with the service's error object.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/fake_service/reply.h"

namespace quillmere::testing {

using FakeHandler = std::function<Reply(const RecordedRequest&)>;

class FakeService {
 public:
  FakeService();  // makes its certificates and starts listening
  // Its certificate also names these hosts, which a client sends to it with
  // CONNECT_TO entries such as connect_to("example.com").
  explicit FakeService(const std::vector<std::string>& extra_names);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const;
  // "HOST::127.0.0.1:<port>": libcurl's CONNECT_TO entry that sends `host` here.
  std::string connect_to(std::string_view host) const;
  // The authority that signed the server's certificate; clients trust it.
  const std::filesystem::path& ca_file() const;
  // The server's own certificate (for 127.0.0.1 and localhost), for a client
  // that accepts that one certificate rather than its authority.
  const std::filesystem::path& cert_file() const;

  // Every request to `path` gets this reply (any method).
  void reply(const std::string& path, Reply reply);
  // Requests to `path` get these replies in order; the last one then repeats.
  void script(const std::string& path, std::vector<Reply> replies);
  // Requests to `path` are answered by `handler`, called on a server thread.
  void handle(const std::string& path, FakeHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  void clear_requests();

  // Stops listening and wakes every delayed reply; the destructor calls it.
  void stop();

  // An https address on 127.0.0.1 where nothing listens: connecting is refused.
  static std::string refused_base_url();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::testing
