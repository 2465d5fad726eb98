#pragma once
// One hop of a request on one libcurl handle, and the sinks that take the body.
#include <curl/curl.h>

#include "quillmere/async/clock.h"
#include "quillmere/http/client.h"

namespace quillmere::http {

class Sink {
 public:
  virtual ~Sink() = default;
  // Asked while the transfer waits; false stops it.
  virtual bool keep_going() { return true; }
  // An error stops the transfer and becomes the request's error.
  virtual Status on_head(const ResponseHead& head) = 0;
  virtual Status on_data(std::string_view chunk) = 0;
};

class MemorySink final : public Sink {
 public:
  explicit MemorySink(std::size_t cap) : cap_(cap) {}
  Status on_head(const ResponseHead&) override { return {}; }
  Status on_data(std::string_view chunk) override;
  std::string body;

 private:
  std::size_t cap_;
};

class StreamSink final : public Sink {
 public:
  explicit StreamSink(const StreamHandler& handler) : handler_(handler) {}
  Status on_head(const ResponseHead& head) override;
  Status on_data(std::string_view chunk) override;
  bool keep_going() override { return !handler_.keep_going || handler_.keep_going(); }

 private:
  const StreamHandler& handler_;
};

struct HopOutcome {
  ResponseHead head;
  std::string next_url;  // set when the reply is a redirect the caller may follow
};

// An easy handle with a multi handle of its own: the multi keeps the live
// connections between requests and lets a waiting transfer be stopped.
struct CurlHandle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

class Transfer {
 public:
  Transfer(CurlHandle handle, const ClientOptions& options, Sink& sink, bool may_follow)
      : handle_(handle.easy), multi_(handle.multi), options_(options), sink_(sink), may_follow_(may_follow) {}
  Result<HopOutcome> perform(const Request& request, const async::Deadline& deadline);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  bool end_of_head();
  void configure(const Request& request, std::chrono::milliseconds limit, curl_slist* headers, curl_slist* connect_to);
  CURLcode run();

  CURL* handle_;
  CURLM* multi_;
  const ClientOptions& options_;
  Sink& sink_;
  bool may_follow_;
  std::vector<Header> pending_;
  ResponseHead head_;
  bool head_done_ = false;
  bool discarding_ = false;  // the body of a redirect that will be followed
  std::string abort_reason_;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace quillmere::http
