// The quick-check and payment windows in real GTK/WebKitGTK windows: the
// pages' own scripts drive them to their done addresses, whose results must
// reach the service and the interface while the done pages never load.
//
// The program runs the window event loop on the main thread and the tests on
// a thread of their own, as the application runs commands off the loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/desktop/account/commands.h"
#include "quillmere/desktop/account/payment.h"
#include "quillmere/desktop/account/shell_ports.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/shell/app.h"
#include "quillmere/shell/gtk_shell.h"
#include "quillmere/shell/secondary_windows.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

// main's setup sets both before the tests' thread starts, so the tests read them without a lock;
// g_host is released once that thread is joined.
std::shared_ptr<shell::SecondaryWindowHost> g_host;
shell::App* g_app = nullptr;

// The merchant's close button: GTK's close request for the window of that title.
void close_by_hand(const std::string& title) {
  // GTK must be used on the window loop, so the walk is posted there. The task borrows title and
  // done by reference, so this function has to wait until it has run. The window may still exist
  // afterwards, so callers poll for its end.
  std::promise<void> done;
  g_app->events()->post([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      const gchar* text = gtk_window_get_title(GTK_WINDOW(w->data));
      // An untitled window gives a null title, which must not be compared with a std::string.
      if (text && title == text) gtk_window_close(GTK_WINDOW(w->data));
    }
    g_list_free(windows);
    done.set_value();
  });
  done.get_future().wait();
}

// Keeps each event as {window label, event name, payload}. The lock lets events arrive on another
// thread than the one reading them.
class RecordedEvents final : public protocol::EventEmitter {
 public:
  void emit(const protocol::EventTarget& target, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({target.window_label, std::string(event), payload});
  }
  std::vector<std::vector<std::string>> named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> out;
    for (const auto& e : events_)
      if (e[1] == name) out.push_back(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> events_;
};

class NoOpener final : public Opener {
 public:
  Status open_url(const std::string&) override { return fail("no browser in this test"); }
  Status show_item(const std::filesystem::path&) override { return fail("no file manager in this test"); }
};

// Polls about every 20 ms on the calling thread, so a condition over data shared with the loop
// must take its own lock.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last look, as the condition may have come true during the final sleep.
  return condition();
}

struct RealWindows : ::testing::Test {
  std::shared_ptr<AccountContext> make_context() {
    client::AccountOptions options;
    options.base_url = service.base_url();
    options.ca_file = service.ca_file();
    auto context = std::make_shared<AccountContext>();
    context->account = client::new_account(std::make_shared<client::MemorySecretStore>(), options).value();
    context->events = events;
    // The window accepts the fake service's own certificate, as no browser would.
    context->windows = windows;
    context->opener = std::make_shared<NoOpener>();
    return context;
  }

  // Declared before windows, whose initialiser asks the service for its certificate file; members
  // are built in this order.
  testing::FakeService service;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<ShellSecondaryWindows> windows =
      std::make_shared<ShellSecondaryWindows>(g_host, service.cert_file());
};

TEST_F(RealWindows, TheCheckPageScriptReachesTheDonePageAndItsTokenReachesCodeStart) {
  testing::FakeAuth auth(service);
  // The page hands out the same token that code start demands, so a challenge shows that the token
  // made the whole way.
  auth.serve_check_page("token from the check page");
  auth.require_check_token("token from the check page");
  auto context = make_context();

  auto challenge = account_code_start(context, "  merchant@example.com ");

  ASSERT_TRUE(challenge) << challenge.error();
  EXPECT_TRUE(challenge->starts_with("ch-")) << *challenge;
  EXPECT_EQ(auth.check_tokens_received(), std::vector<std::string>{"token from the check page"});
  const auto starts = service.requests_to("/auth/code/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].json()["email"], "merchant@example.com");
  // The reachability check's HEAD, then the window's one load.
  const auto checks = service.requests_to("/login/app-check");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].method, "HEAD");
  EXPECT_EQ(checks[1].method, "GET");
  EXPECT_EQ(service.count("/login/app-check/done"), 0u);  // refused, never loaded
  EXPECT_TRUE(eventually([&] { return !windows->exists("app-check"); }));
}

TEST_F(RealWindows, ALoopbackPaymentPageLeadsToTheDoneAddressWithOneEventAndTheWindowCloses) {
  auto context = make_context();
  context->payment_domain = "localhost";  // the certificate names it; the service runs on 127.0.0.1
  const std::string done = service.base_url() + "/checkout/done?kind=credits";
  // The page waits 1.5 seconds before it moves on, so that the title can be read while the window
  // is still on localhost.
  service.reply("/pay", testing::Reply::text(200,
                                            "<!doctype html><title>Pay</title><p>Paying…</p><script>"
                                            "setTimeout(function(){location.href='" +
                                                done + "';},1500);</script>",
                                            "text/html; charset=utf-8"));

  ASSERT_TRUE(open_payment(context, "https://localhost:" + std::to_string(service.port()) + "/pay"));

  // The title follows the host of the page being opened.
  EXPECT_TRUE(eventually([&] { return g_host->title("payment") == "Quillmere: payment (localhost)"; }))
      << g_host->title("payment").value_or("(no window)");
  ASSERT_TRUE(eventually([&] { return !events->named("payment:done").empty(); }));
  EXPECT_TRUE(eventually([&] { return !windows->exists("payment"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a wrong second event
  const auto sent = events->named("payment:done");
  // An assert, since sent[0] is read next.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"main", "payment:done", R"({"kind":"credits","back":false})"}));
  EXPECT_EQ(service.count("/pay"), 1u);
  EXPECT_EQ(service.count("/checkout/done"), 0u);  // refused, never loaded
}

TEST_F(RealWindows, TheGuardIsAskedForFramesAndRedirectsAndNoNewWindowOpens) {
  // The frame and the popup are tried at once, the move to /hop only after 800 ms, so the frame
  // can be asked for before its page is replaced.
  service.reply("/start", testing::Reply::text(200,
                                               "<!doctype html><iframe src='/frame'></iframe><script>"
                                               "window.open('/popup');"
                                               "setTimeout(function(){location.href='/hop';},800);</script>",
                                               "text/html"));
  service.reply("/frame", testing::Reply::text(200, "<p>frame</p>", "text/html"));
  testing::Reply hop = testing::Reply::text(302, "", "text/html");
  hop.headers = {{"Location", "/landing"}};
  service.reply("/hop", hop);
  service.reply("/landing", testing::Reply::text(200, "<p>landing</p>", "text/html"));

  // The callbacks may run outside the tests' thread, so the mutex guards both lists. They refer to
  // these locals, so the window must be destroyed before the test returns.
  std::mutex mutex;
  std::vector<std::string> asked;
  std::vector<shell::SecondaryWindowEvent> heard;
  shell::SecondaryWindowOptions options;
  options.label = "guarded";
  options.title = "guarded";
  options.url = service.base_url() + "/start";
  options.trusted_certificate = service.cert_file();
  options.guard = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    asked.push_back(url.substr(service.base_url().size()));
    return url.find("/landing") == std::string::npos;  // the redirect's target is refused
  };
  options.on_event = [&](shell::SecondaryWindowEvent event) {
    std::lock_guard lock(mutex);
    heard.push_back(event);
  };
  ASSERT_TRUE(g_host->create(options));
  EXPECT_FALSE(g_host->create(options)) << "a second window took the same label";

  auto saw = [&](const std::string& path) {
    std::lock_guard lock(mutex);
    return std::find(asked.begin(), asked.end(), path) != asked.end();
  };
  EXPECT_TRUE(eventually([&] { return saw("/frame"); }));
  // Both must appear: /hop is allowed and answers 302, then its target is put to the guard as an
  // address of its own.
  EXPECT_TRUE(eventually([&] { return saw("/hop") && saw("/landing"); }));
  EXPECT_EQ(service.count("/landing"), 0u);  // refused at the redirect
  EXPECT_EQ(service.count("/popup"), 0u);
  EXPECT_FALSE(saw("/popup"));

  ASSERT_TRUE(g_host->destroy("guarded"));
  EXPECT_FALSE(g_host->exists("guarded"));
  std::lock_guard lock(mutex);
  // destroy() reports Destroyed alone; CloseRequested belongs to a close by the user, as the next
  // test shows.
  EXPECT_EQ(heard, std::vector<shell::SecondaryWindowEvent>{shell::SecondaryWindowEvent::Destroyed});
}

TEST_F(RealWindows, OnlyTheWindowGivenTheTestCertificateAcceptsItAndClosingByHandIsACloseRequest) {
  service.reply("/trusting", testing::Reply::text(200, "<p>trusting</p>", "text/html"));
  service.reply("/plain", testing::Reply::text(200, "<p>plain</p>", "text/html"));
  std::mutex mutex;
  std::vector<shell::SecondaryWindowEvent> heard;
  shell::SecondaryWindowOptions trusting;
  trusting.label = "trusting";
  trusting.title = "trusting";
  trusting.url = service.base_url() + "/trusting";
  trusting.trusted_certificate = service.cert_file();
  trusting.guard = [](const std::string&) { return true; };
  trusting.on_event = [&](shell::SecondaryWindowEvent event) {
    std::lock_guard lock(mutex);
    heard.push_back(event);
  };
  // Copied first, then changed: without a handler of its own, plain adds nothing to heard, and
  // since its guard admits any address too, the certificate is the difference that matters.
  shell::SecondaryWindowOptions plain = trusting;
  plain.label = plain.title = "plain";
  plain.url = service.base_url() + "/plain";
  plain.trusted_certificate.clear();
  plain.on_event = nullptr;
  ASSERT_TRUE(g_host->create(trusting));
  ASSERT_TRUE(g_host->create(plain));

  EXPECT_TRUE(eventually([&] { return service.count("/trusting") == 1; }));
  // An absence can't be polled for, so plain's load gets time to arrive before its zero count
  // means anything.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(service.count("/plain"), 0u);  // its handshake failed: the certificate isn't trusted there

  // This goes through GTK's close instead of destroy(), hence CloseRequested ahead of Destroyed.
  // The match is by title, so plain stays open.
  close_by_hand("trusting");
  EXPECT_TRUE(eventually([&] { return !g_host->exists("trusting"); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<shell::SecondaryWindowEvent>{shell::SecondaryWindowEvent::CloseRequested,
                                                               shell::SecondaryWindowEvent::Destroyed}));
  }
  EXPECT_TRUE(g_host->destroy("plain"));
  EXPECT_FALSE(g_host->destroy("plain"));
}

// A file manager on the private session bus that records what it was asked to show.
class FakeFileManager {
 public:
  // start() runs on the window loop because GDBus delivers method calls and name callbacks to the
  // main context of the thread that registered them. Waiting for its result settles started_
  // before the constructor returns.
  FakeFileManager() {
    std::promise<bool> ready;
    g_app->events()->post([&] { ready.set_value(start()); });
    started_ = ready.get_future().get();
  }
  // Undoes start() on the same loop: the name, the object, then the connection. A step is skipped
  // while its value is zero or null, as when no bus was reached. The wait keeps the object alive
  // until the task is done with it.
  ~FakeFileManager() {
    std::promise<void> done;
    g_app->events()->post([&] {
      if (owner_) g_bus_unown_name(owner_);
      if (object_) g_dbus_connection_unregister_object(bus_, object_);
      if (bus_) g_object_unref(bus_);
      done.set_value();
    });
    done.get_future().wait();
  }
  bool started() const { return started_; }
  bool owned() const { return owned_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Returns whether the object was registered; owning the name comes later and is told by owned_.
  bool start() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return false;
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeFileManager*>(data);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The array comes as an iterator that must be freed below; &s borrows its text from
          // parameters, so startup isn't freed.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          while (g_variant_iter_next(uris, "&s", &uri)) {
            std::lock_guard lock(self->mutex_);
            self->shown_.push_back(uri);
          }
          g_variant_iter_free(uris);
          // ShowItems has no out arguments, so a null value is the full reply. Without a reply the
          // caller would wait until its call timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the node can go.
    g_dbus_node_info_unref(node);
    // The name is requested asynchronously: owned_ turns true in the callback, on a later turn of
    // the loop, so the test polls for it.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeFileManager*>(data)->owned_ = true; },
        nullptr, this, nullptr);
    return object_ != 0;
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool started_ = false;
  std::atomic<bool> owned_{false};
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST(Opener, AFileIsShownSelectedThroughTheFileManagersShowItems) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  FakeFileManager manager;
  ASSERT_TRUE(manager.started());
  testing::TempDir folder;
  // The blanks and the # must be escaped in the uri, giving quillmere%20account%20%231.json; a
  // bare # would start a fragment.
  const auto file = folder.path() / "quillmere account #1.json";
  ShellOpener opener;
  // Before the name is owned the opener would open the folder instead.
  ASSERT_TRUE(eventually([&] { return manager.owned(); }));
  ASSERT_TRUE(opener.show_item(file));
  // No polling here: the handler notes the uri before it replies to the call.
  ASSERT_EQ(manager.shown().size(), 1u);
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(manager.shown().back(), uri);
  g_free(uri);
}

}  // namespace
}  // namespace quillmere::desktop

int main(int argc, char** argv) {
  using namespace quillmere;
  ::testing::InitGoogleTest(&argc, argv);
  // Where no GTK shell can be made, the program reports a skip and exits with 0 instead of
  // failing.
  auto made = shell::make_gtk_shell({});
  if (!made) {
    std::cout << "[  SKIPPED ] " << made.error() << std::endl;
    return 0;
  }
  std::thread tests;
  // Starts as a failure, which the return value of RUN_ALL_TESTS replaces.
  std::atomic<int> result{1};
  shell::Builder builder;
  // The globals are set before the thread that reads them starts. The tests need a thread of their
  // own because they block on work the loop must do; run here, they would hold it up.
  builder.setup([&](shell::App& app) -> Status {
    desktop::g_host = shell::make_secondary_window_host(app);
    desktop::g_app = &app;
    tests = std::thread([&app, &result] {
      result = RUN_ALL_TESTS();
      app.events()->post([&app] { app.exit(0); });
    });
    return {};
  });
  auto app = builder.build(std::move(*made), {});
  if (!app) {
    std::cerr << app.error() << std::endl;
    return 1;
  }
  (*app)->run(nullptr);
  // The tests use g_host until their thread ends, and result is final only then, so the join comes
  // before both.
  tests.join();
  // As a global, g_host would otherwise outlive app, which goes when main returns.
  desktop::g_host.reset();
  return result;
}
