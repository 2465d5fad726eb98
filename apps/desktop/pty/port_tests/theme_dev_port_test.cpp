// The theme dev server on its fixed port: the port wait against a real
// listener, and the fake CLI's server from its banner to its pages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "pty_test_support.h"
#include "quillmere/client/secrets.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/shopify/command.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Listens on 127.0.0.1:9292 until closed.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the bind succeed while connections of an earlier test's server on this fixed port still
    // linger in TIME_WAIT.
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go in network byte order: 9292 is 0x244C, stored as the bytes 24 4C.
    address.sin_port = htons(kThemeDevPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing ever calls accept: the kernel completes connections into the backlog of 16, which is
    // enough for a probe's connect to succeed. When bind fails, listen is skipped and ok() stays
    // false, which the tests assert first.
    ok_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
  }
  ~Listener() { close(); }
  bool ok() const { return ok_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the descriptor makes a second close harmless: the destructor runs after a test's
    // own close(), when the number may already belong to another open file.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The body of a plain GET to 127.0.0.1:9292.
std::string http_get(const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kThemeDevPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // The read loop below ignores any length header and ends only when the server closes the
    // connection, as HTTP/1.0 does by default after a reply.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:9292\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // The body starts after the first blank line: in "HTTP/1.0 200 OK\r\n\r\nhi" the match is at 15
  // and the body at 19. A failed connect leaves the response empty, so the answer is "" too.
  const auto body = response.find("\r\n\r\n");
  return body == std::string::npos ? "" : response.substr(body + 4);
}

TEST(ProbeLocalPort, SeesAListenerAndItsEnd) {
  Listener listener;
  ASSERT_TRUE(listener.ok()) << "port 9292 is taken by something else";
  EXPECT_TRUE(probe_local_port(kThemeDevPort));
  listener.close();
  EXPECT_FALSE(probe_local_port(kThemeDevPort));
}

class MemorySecrets final : public client::SecretStore {
 public:
  // The transparent std::less<> lets get() search with a string_view without building a string.
  std::map<std::string, std::string, std::less<>> values;
  client::SecretResult<std::optional<std::string>> get(std::string_view name) override {
    auto found = values.find(name);
    // An unknown name is a successful lookup with no value, not a secret store error.
    return found == values.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
  }
  client::SecretResult<void> set(std::string_view, std::string_view) override { return {}; }
  client::SecretResult<void> remove(std::string_view) override { return {}; }
  client::SecretResult<void> delete_prefixed(const std::vector<std::string>&) override { return {}; }
};

class ThemeDevServer : public ::testing::Test {
 protected:
  ThemeDevServer() : cli(box / "cli") {
    fs::create_directories(box / "project");
    // The fake CLI's folder comes first, so its command is found before an installed one.
    search.env.set("PATH", cli.bin_dir().string() + ":/usr/bin:/bin");
    // Must come before the assignments below, which replace single members; the port probe, clock
    // and timers stay the real ones.
    services = TerminalServices::with_defaults();
    services.find_project = [this](const std::string& id) -> Result<workspace::Project> {
      workspace::Project project;
      project.id = id;
      project.path = (box / "project").string();
      project.store_domain = "quill-test.myshopify.com";
      return project;
    };
    services.secrets = secrets;
    services.command_path = [this] { return shopify::command_path(search); };
    services.resolve_npm_shim = [this](std::string_view name) { return shopify::resolve_npm_shim(name, search); };
    // Runs on a terminal's reader thread while the test thread reads the list, hence the lock. The
    // ordered payload keeps its member order, so its dump can be compared as exact text.
    services.emit = [this](const std::string& event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload.dump());
      changed.notify_all();
    };
  }

  Result<std::uint32_t> spawn(testing::OutputRecorder& recorder) {
    PtySpawnArgs args;
    args.project_id = "p1";
    args.kind = PtyKind::ThemeDev;
    args.cols = 120;
    args.rows = 40;
    auto handler = recorder.handler();
    // Turns each PtyEvent message back into the PtyOutput the recorder takes. With no `post` set,
    // the terminal has no flow control and nothing needs acknowledging.
    args.on_event = [handler](const std::string& message) {
      auto event = nlohmann::json::parse(message);
      if (event["type"] == "data") handler(PtyData{event["data"].get<std::string>()});
      if (event["type"] == "exit") handler(PtyExit{event["code"].get<std::uint32_t>()});
      return true;
    };
    return pty_spawn(manager, services, std::move(args));
  }

  bool wait_for_event(const std::string& event, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex);
    // The list is checked before sleeping, so an event emitted before this call still counts.
    return changed.wait_for(lock, limit, [&] {
      for (const auto& e : events) {
        if (e.first == event) return true;
      }
      return false;
    });
  }

  // Declared before `cli`, whose initializer uses this folder.
  quillmere::testing::TempDir box;
  quillmere::testing::FakeShopifyCli cli;
  shopify::SearchContext search;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  TerminalServices services;
  PtyManager manager;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(ThemeDevServer, StartsWhenAnEarlierServerFreesThePort) {
  cli.answer("theme dev", {{"stdout", "started\n"}});
  Listener earlier;
  ASSERT_TRUE(earlier.ok()) << "port 9292 is taken by something else";
  const auto began = std::chrono::steady_clock::now();
  // The future is destroyed before `earlier` and its destructor waits for the task, so the
  // listener outlives the thread that closes it, also when an assertion returns early.
  auto freed = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(800ms);
    earlier.close();
  });
  testing::OutputRecorder recorder;
  auto id = spawn(recorder);
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(id) << id.error();
  // Probes come about 300 ms apart, so a port freed at 800 ms is noticed near 900 ms; 700 leaves
  // slack, and 15 s is kPortWaitLimit.
  EXPECT_GE(waited, 700ms);
  EXPECT_LT(waited, 15s);
  ASSERT_TRUE(recorder.wait_for_exit());
  EXPECT_EQ(cli.run_count(), 1u);
}

TEST_F(ThemeDevServer, AsksForThePasswordThenServesItsPagesUntilStopped) {
  cli.answer("theme dev", {{"serve", {{"password", "open sesame"}}}});
  testing::OutputRecorder recorder;
  auto id = spawn(recorder);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(wait_for_event("theme-dev:needs-password"));
  ASSERT_TRUE(pty_write(manager, *id, "wrong\r"));
  // Waiting for the refusal keeps the second password from being typed ahead of its prompt.
  ASSERT_TRUE(recorder.wait_for_text("Incorrect store password"));
  ASSERT_TRUE(pty_write(manager, *id, "open sesame\r"));
  ASSERT_TRUE(wait_for_event("theme-dev:ready"));
  {
    std::lock_guard lock(mutex);
    // The refusal also matches the prompt check ("store password" with "incorrect"), yet the
    // prompt event must appear only once.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"theme-dev:needs-password", R"({"projectId":"p1"})"},
        {"theme-dev:ready", R"({"projectId":"p1","url":"http://127.0.0.1:9292"})"}};
    EXPECT_EQ(events, expected);
  }
  EXPECT_NE(http_get("/").find("Fake store page"), std::string::npos);
  EXPECT_EQ(http_get("/products.json?limit=1"), R"({"products":[]})");
  ASSERT_TRUE(pty_kill(manager, *id));
  auto exit = recorder.wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1u);
  // Polled, since the port may close slightly after the exit is reported; the next test needs it
  // free.
  EXPECT_TRUE(testing::eventually([] { return !probe_local_port(kThemeDevPort); }));
}

TEST_F(ThemeDevServer, StoredStorefrontPasswordSkipsThePrompt) {
  // The key ends in the store_domain that the fixture's find_project answers.
  secrets->values = {{"storefront-password:quill-test.myshopify.com", "open sesame"}};
  cli.answer("theme dev", {{"serve", {{"password", "open sesame"}}}});
  testing::OutputRecorder recorder;
  auto id = spawn(recorder);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(wait_for_event("theme-dev:ready"));
  {
    std::lock_guard lock(mutex);
    // The ready event is the only one, so no password prompt was reported.
    EXPECT_EQ(events.size(), 1u);
  }
  stop_all_terminals(manager);
  ASSERT_TRUE(recorder.wait_for_exit());
  EXPECT_TRUE(testing::eventually([] { return !probe_local_port(kThemeDevPort); }));
}

}  // namespace
}  // namespace quillmere::desktop
