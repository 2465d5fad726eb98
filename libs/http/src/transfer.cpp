/*
 * Performs one hop: perform() builds the header lists, configure() sets the curl options, and
 * run() drives the transfer while libcurl calls on_header and on_write. Header lines gather in
 * pending_ until a blank line, where end_of_head() turns them into the reply's head and decides
 * whether the body goes to the sink or is discarded because a redirect will be followed. When a
 * sink refuses, its text is kept in abort_reason_ and becomes the request's error in place of
 * libcurl's own.
 */
#include "transfer.h"

#include <memory>

#include "quillmere/text/unicode.h"

namespace quillmere::http {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

Status MemorySink::on_data(std::string_view chunk) {
  // Checked before appending, so the body never grows past the cap: with a cap of 10 and 8 bytes
  // held, 2 more fit and 3 fail.
  if (body.size() + chunk.size() > cap_) {
    return fail("the reply is larger than the limit of " + std::to_string(cap_) + " bytes");
  }
  body.append(chunk);
  return {};
}

Status StreamSink::on_head(const ResponseHead& head) {
  // An unset callback counts as consent.
  if (handler_.on_head && !handler_.on_head(head)) return fail("the transfer was stopped");
  return {};
}

Status StreamSink::on_data(std::string_view chunk) {
  if (handler_.on_data && !handler_.on_data(chunk)) return fail("the transfer was stopped");
  return {};
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const std::size_t n = size * count;
  const std::string line = trim_line(std::string_view(data, n));
  if (line.rfind("HTTP/", 0) == 0) {
    self->pending_.clear();  // a new status line: an interim reply came before
  } else if (line.empty()) {
    // Returning a count other than n makes libcurl abort the transfer; the blank line has n above
    // 0, so 0 does that.
    if (!self->end_of_head()) return 0;
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    self->pending_.emplace_back(line.substr(0, colon), std::string(text::trim(line.substr(colon + 1))));
  }
  return n;
}

bool Transfer::end_of_head() {
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  // 101 is let through as a final status, since no further head follows it.
  if (status >= 100 && status < 200 && status != 101) {
    pending_.clear();  // 100 Continue and its kind: the real head follows
    return true;
  }
  head_.status = status;
  head_.headers = std::move(pending_);
  pending_.clear();
  char* url = nullptr;
  curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url);
  head_.url = url ? url : "";
  head_done_ = true;
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  // Without permission to follow, or without a Location, a redirect goes to the sink like any
  // other reply.
  if (may_follow_ && redirect && head_.header("Location")) {
    discarding_ = true;
    return true;
  }
  if (auto ok = sink_.on_head(head_); !ok) {
    abort_reason_ = ok.error();
    return false;
  }
  return true;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const std::size_t n = size * count;
  // Claims the bytes as handled, so the transfer ends normally and its connection can be reused.
  if (self->discarding_) return n;
  if (auto ok = self->sink_.on_data(std::string_view(data, n)); !ok) {
    self->abort_reason_ = ok.error();
    return 0;
  }
  return n;
}

void Transfer::configure(const Request& request, std::chrono::milliseconds limit, curl_slist* headers,
                         curl_slist* connect_to) {
  curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
  // libcurl must not follow by itself, or the next address would skip the checks made between
  // hops.
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl reads 0 as "no time limit", hence the floor of 1.
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, limit.count())));
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // libcurl keeps only the pointer to this list, as it does for connect_to and the POST body, so
  // all three must live until run() returns.
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  if (options_.ca_file) curl_easy_setopt(handle_, CURLOPT_CAINFO, options_.ca_file->c_str());
  if (connect_to) curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connect_to);
  if (request.method == "GET") {
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The explicit size lets a body with zero bytes in it go out whole. POSTFIELDS makes the
    // request a POST; CUSTOMREQUEST above merely replaces the method word, as for PUT.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.body.c_str());
  }
}

// Drives the transfer through the multi interface rather than one blocking call, so that the
// sink's keep_going() is asked between steps.
CURLcode Transfer::run() {
  curl_multi_add_handle(multi_, handle_);
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // With nothing left running, the transfer's result waits in the multi's message queue.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle_) rc = msg->data.result;
      }
      break;
    }
    if (!sink_.keep_going()) {
      abort_reason_ = "the transfer was stopped";
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early when a socket has activity, so 50 ms is the longest wait between two
    // keep_going() questions, not a delay on data.
    curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
  }
  // Needed on every way out: the easy handle must be detached before it is reset, reused or freed.
  curl_multi_remove_handle(multi_, handle_);
  return rc;
}

Result<HopOutcome> Transfer::perform(const Request& request, const async::Deadline& deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining());
  if (left.count() <= 0) return fail("the request took longer than its time limit");
  // An "Expect:" without a value removes the header libcurl would add by itself for larger bodies,
  // which makes it wait for a 100 reply.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's form for a header with an empty value; "Name:" would remove the header
    // instead.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  for (const auto& entry : options_.connect_to)
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  configure(request, left, headers.get(), connect_to.get());
  const CURLcode rc = run();
  // The handle outlives this Transfer in the pool, so it must not keep pointing at error_.
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    if (!abort_reason_.empty()) return fail(abort_reason_);
    return fail(error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(rc)));
  }
  if (!head_done_) end_of_head();
  HopOutcome outcome{std::move(head_), {}};
  if (discarding_) {
    char* next = nullptr;
    // libcurl gives the Location already resolved to an absolute URL. The text belongs to the
    // handle, so it is copied before the handle is given back.
    curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &next);
    if (next) outcome.next_url = next;
  }
  return outcome;
}

}  // namespace quillmere::http
