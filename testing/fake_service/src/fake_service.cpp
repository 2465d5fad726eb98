/*
 * Runs an HTTPS server on a loopback port that answers each path as a test has told it to and
 * records what it was asked. A request enters serve, which has choose record it and pick a reply,
 * waits out the reply's delay, then sends a whole body, a body cut short or a chunked stream.
 * Server threads and the test's own threads share the routes, the record and the stopping flag
 * under one mutex. The condition variable lets stop() wake the threads that are waiting out a
 * delay.
 */
#include "quillmere/fake_service/fake_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quillmere/fake_service/certificates.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::testing {
namespace {

// Holds either a handler or at least one reply: script() refuses an empty list, and handle()
// leaves `replies` empty. So choose() must test the handler before it indexes the list.
struct Route {
  std::vector<Reply> replies;  // served in order; the last one repeats
  std::size_t next = 0;
  FakeHandler handler;
};

}  // namespace

struct FakeService::Impl {
  TempDir folder;
  TestCertificates certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  int port = 0;

  // Guards `stopping`, `routes` and `recorded`. It isn't recursive, so code that holds it must not
  // call a member that locks it again.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, Route> routes;
  std::vector<RecordedRequest> recorded;

  // Sleeps unless the server stops first; false when it is stopping.
  bool pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return true;
    std::unique_lock lock(mutex);
    // wait_for gives the predicate's final value, true when stopping, hence the negation; a plain
    // timeout makes this return true.
    return !wake.wait_for(lock, delay, [&] { return stopping; });
  }

  // Like pause, but ends early once `ready` answers true.
  bool pause_until(std::chrono::milliseconds longest, const std::function<bool()>& ready) {
    if (!ready) return pause(longest);
    const auto end = std::chrono::steady_clock::now() + longest;
    std::unique_lock lock(mutex);
    // `ready` runs with the mutex held, so it must not call requests(), script() or other members
    // that lock it. Nothing signals `wake` when its answer changes, so it is asked again about
    // every 5 ms. Running out of time returns true, and the chunk is then sent anyway.
    while (!ready()) {
      if (stopping) return false;
      if (std::chrono::steady_clock::now() >= end) return true;
      wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return stopping; });
    }
    return !stopping;
  }

  Reply choose(const RecordedRequest& request) {
    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before the lookup, so requests answered with 404 are counted too.
      recorded.push_back(request);
      auto it = routes.find(request.path);
      if (it == routes.end()) {
        return Reply::error(404, "not_found", "The fake service has nothing at " + request.path + ".");
      }
      Route& route = it->second;
      if (!route.handler) {
        // With two replies the index goes 0, 1, 1 and so on: `next` stops at 2 and min(2, 1) keeps
        // picking the last. The reply is copied out before the lock is released, since script()
        // may replace the route afterwards.
        const Reply& r = route.replies[std::min(route.next, route.replies.size() - 1)];
        if (route.next < route.replies.size()) ++route.next;
        return r;
      }
      handler = route.handler;
    }
    // Called on a copy and without the lock, so a handler may use the service itself, and a slow
    // one doesn't hold up other requests.
    return handler(request);
  }

  void serve(const httplib::Request& in, httplib::Response& out) {
    RecordedRequest request{in.method, in.path, {}, in.body, {}};
    // The query as the client wrote it, from the request target.
    if (const auto mark = in.target.find('?'); mark != std::string::npos) request.query = in.target.substr(mark + 1);
    for (const auto& [key, value] : in.headers) request.headers.emplace_back(key, value);
    Reply reply = choose(request);
    if (!pause(reply.delay)) return;
    out.status = reply.status;
    for (const auto& [key, value] : reply.headers) out.set_header(key, value);
    // Chunks win over `cut_after`, which wins over a plain body.
    if (!reply.chunks.empty()) {
      stream(out, std::move(reply));
    } else if (reply.cut_after) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const std::size_t keep = std::min(*reply.cut_after, body->size());
      // Announces the full length but sends only `keep` bytes: a 10-byte body with cut_after 4
      // promises 10, sends 4 and closes. The provider runs after serve has returned, so it shares
      // ownership of the body.
      out.set_content_provider(body->size(), reply.content_type,
                               [body, keep](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 if (keep > 0) sink.write(body->data(), keep);
                                 return false;  // close before the rest
                               });
    } else {
      out.set_content(reply.body, reply.content_type);
    }
  }

  void stream(httplib::Response& out, Reply reply) {
    auto state = std::make_shared<Reply>(std::move(reply));
    auto next = std::make_shared<std::size_t>(0);
    // Called again and again after serve has returned, sending one chunk each time; the shared
    // `next` carries the position between calls.
    out.set_chunked_content_provider(state->content_type, [this, state, next](std::size_t, httplib::DataSink& sink) {
      if (*next >= state->chunks.size()) {
        // Returning false drops the connection without the terminating chunk that done() would
        // send, so the client sees a broken stream.
        if (state->cut_chunks) return false;
        sink.done();
        return true;
      }
      const Chunk& chunk = state->chunks[(*next)++];
      if (!pause_until(chunk.delay, chunk.until)) return false;
      return sink.write(chunk.data.data(), chunk.data.size());
    });
  }
};

FakeService::FakeService() : FakeService(std::vector<std::string>{}) {}

FakeService::FakeService(const std::vector<std::string>& extra_names) : impl_(std::make_unique<Impl>()) {
  impl_->certs = make_test_certificates(impl_->folder.path(), extra_names);
  impl_->server = std::make_unique<httplib::SSLServer>(impl_->certs.cert_file.c_str(), impl_->certs.key_file.c_str());
  auto& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("the fake service's TLS set-up failed");
  // A connection holds a pool thread even while its reply is delayed, so this bounds how many can
  // be served at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_timeout(1);
  auto handler = [impl = impl_.get()](const httplib::Request& in, httplib::Response& out) { impl->serve(in, out); };
  // Every path goes to serve, and choose() looks at the path alone, so a route answers these
  // methods alike.
  server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler).Patch(".*", handler);
  // Binding before the thread starts makes the port known, and a failure reportable, by the time
  // the constructor ends.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the fake service couldn't bind a port");
  impl_->listener = std::thread([&server] { server.listen_after_bind(); });
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the lock, so a waiter can't miss it between testing the flag and going to sleep.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // False on a second call, so the destructor can follow an explicit stop().
  if (impl_->listener.joinable()) {
    // listen_after_bind may not have started yet; stop() only acts on a running server.
    for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->server->stop();
    impl_->listener.join();
  }
}

std::string FakeService::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
int FakeService::port() const { return impl_->port; }
std::string FakeService::connect_to(std::string_view host) const {
  return std::string(host) + "::127.0.0.1:" + std::to_string(impl_->port);
}
const std::filesystem::path& FakeService::ca_file() const { return impl_->certs.ca_file; }
const std::filesystem::path& FakeService::cert_file() const { return impl_->certs.cert_file; }

void FakeService::reply(const std::string& path, Reply reply) { script(path, {std::move(reply)}); }

void FakeService::script(const std::string& path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("a script needs at least one reply");
  std::lock_guard lock(impl_->mutex);
  // Replaces the whole route, so the replies start from the first again and an earlier handler is
  // dropped.
  impl_->routes[path] = Route{std::move(replies), 0, {}};
}

void FakeService::handle(const std::string& path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = Route{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    // Moves out of the copy requests() returned; the record itself is untouched.
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::size_t FakeService::count(std::string_view path) const { return requests_to(path).size(); }

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  // Routes keep their place: a script half played goes on from there.
  impl_->recorded.clear();
}

std::string FakeService::refused_base_url() {
  // Bind an ephemeral port, then close it: nothing listens there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system for a free one, which getsockname reports; if a call fails,
  // the starting value of `port` is used.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 9;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return "https://127.0.0.1:" + std::to_string(port);
}

}  // namespace quillmere::testing
