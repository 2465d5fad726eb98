/*
 * Runs a request as a chain of single hops and returns the last reply. send() and stream() differ
 * only in the sink that takes the body; both go through Impl::run, which checks the address,
 * borrows a curl handle pair, performs one Transfer and decides whether the reply leads to another
 * hop. Threads share the idle list, which take() and give() change under the mutex; a borrowed
 * pair belongs to one request until it is given back.
 */
#include "quillmere/http/client.h"

#include <curl/curl.h>

#include <mutex>

#include "quillmere/async/clock.h"
#include "quillmere/http/url.h"
#include "quillmere/text/unicode.h"
#include "transfer.h"

namespace quillmere::http {
namespace {

constexpr std::size_t kMaxIdleHandles = 8;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The origin (scheme, host and port) of a URL, to tell when a hop leaves it.
std::string origin_of(std::string_view url) {
  auto resolved = resolve_url(url, "/");
  return resolved ? *resolved : std::string(url);
}

// The request for the next hop: 303, and 301/302 after a POST, turn into a GET
// without a body; credentials never travel to another origin.
Request next_hop(const Request& current, long status, std::string next_url) {
  Request next = current;
  next.url = std::move(next_url);
  // Other cases, such as 307, 308 or a 301 after PUT, repeat the method and body unchanged.
  if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
    next.method = "GET";
    next.body.clear();
    std::erase_if(next.headers, [](const Header& h) {
      const auto name = text::ascii_lower(h.first);
      return name == "content-type" || name == "content-length";
    });
  }
  if (origin_of(current.url) != origin_of(next.url)) {
    std::erase_if(next.headers, [](const Header& h) {
      const auto name = text::ascii_lower(h.first);
      return name == "authorization" || name == "cookie";
    });
  }
  return next;
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  std::mutex mutex;
  std::vector<CurlHandle> idle;

  explicit Impl(ClientOptions o) : options(std::move(o)) {
    // One global set-up serves every client in the process and comes before any handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  ~Impl() {
    for (CurlHandle h : idle) release(h);
  }

  static void release(CurlHandle h) {
    // Either half may be null: take() passes a half-made pair here when one of the two couldn't be
    // created.
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
  }

  // A pooled handle keeps its connections alive for the next request.
  CurlHandle take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CurlHandle h = idle.back();
        idle.pop_back();
        // The reset drops the last request's options, among them pointers into a Transfer that is
        // gone, but keeps open connections.
        curl_easy_reset(h.easy);
        return h;
      }
    }
    CurlHandle h{curl_easy_init(), curl_multi_init()};
    if (!h.easy || !h.multi) {
      release(h);
      return {};
    }
    return h;
  }

  void give(CurlHandle h) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(h);
    } else {
      release(h);
    }
  }

  Status check_address(std::string_view url) const {
    auto scheme = url_scheme(url);
    if (!scheme) return fail("the address isn't a valid URL (" + scheme.error() + ")");
    if (*scheme != "https" && (options.https_only || *scheme != "http")) {
      return fail("only " + std::string(options.https_only ? "https" : "http and https") +
                  " addresses are allowed, not " + *scheme);
    }
    return {};
  }

  Result<ResponseHead> run(const Request& request, Sink& sink) {
    // One deadline covers all hops, so a slow redirect leaves less time for the next.
    async::Deadline deadline(async::system_clock(), request.timeout.value_or(options.timeout));
    Request hop = request;
    for (int hops = 0;; ++hops) {
      if (auto ok = check_address(hop.url); !ok) return fail(ok.error());
      // With max_redirects 2, hops 0 and 1 may follow; hop 2 returns even a redirect as the final
      // reply.
      const bool may_follow = hops < options.max_redirects;
      CurlHandle handle = take();
      if (!handle.easy) return fail("out of memory");
      Transfer transfer(handle, options, sink, may_follow);
      auto outcome = transfer.perform(hop, deadline);
      // Given back before the outcome is examined, so a failed hop returns its handle too.
      give(handle);
      if (!outcome) return fail(outcome.error());
      if (!may_follow || !is_redirect(outcome->head.status) || outcome->next_url.empty()) return outcome->head;
      if (options.check_redirect) {
        if (auto ok = options.check_redirect(outcome->next_url); !ok) return fail(ok.error());
      }
      // Built from the last hop, not the first request, so credentials once dropped stay dropped
      // even if a later hop returns to the first origin.
      hop = next_hop(hop, outcome->head.status, outcome->next_url);
    }
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

Result<Response> Client::send(const Request& request) const {
  MemorySink sink(impl_->options.max_body_bytes);
  auto head = impl_->run(request, sink);
  if (!head) return fail(head.error());
  Response response;
  static_cast<ResponseHead&>(response) = std::move(*head);
  response.body = std::move(sink.body);
  return response;
}

Result<ResponseHead> Client::stream(const Request& request, const StreamHandler& handler) const {
  StreamSink sink(handler);
  return impl_->run(request, sink);
}

}  // namespace quillmere::http
