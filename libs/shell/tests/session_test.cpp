// The session client against a stand-in session manager on a private bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "quillmere/shell/session.h"

namespace quillmere::shell {
namespace {

using namespace std::chrono_literals;

// Runs a SessionClient against a Manager that exports the XML's two interfaces on a throwaway
// D-Bus daemon and logs each method call as a line of text. The Manager's handlers run only while
// the test turns the default main context, so tests alternate between acting on the client and
// calling spin_until or spin_a_while, then compare the log. Signals go the other way through emit.
// The fixture shares one daemon among its tests but builds a fresh Manager for each, so the log
// starts empty and cookies start at 40; the last test has a daemon with no manager at all.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

constexpr const char* kClientPath = "/org/gnome/SessionManager/Client7";

// The manager's side: what it was called with, in order.
struct Manager {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::vector<std::string> calls;
  guint next_cookie = 40;

  explicit Manager(const std::string& address) {
    // A connection of its own, not the process's shared one, so the manager is a separate peer on
    // the bus. The message-bus flag makes GLib say Hello to the daemon, without which the name
    // request below would be refused.
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Manager::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_connection_register_object(bus, kClientPath, info->interfaces[1], &vtable, this, nullptr, nullptr);
    // The name is claimed after both objects are exported, so whoever finds the name also finds
    // the objects. The call blocks until the daemon replies, so a client built after the
    // constructor can look the name up at once.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.gnome.SessionManager", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  // The daemon frees a name when its owner's connection ends, which lets the next test's Manager
  // claim it on the same bus.
  ~Manager() {
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  // Serves both registered objects. GDBus checks the method and its argument types against the XML
  // before calling, so the last branch can only be EndSessionResponse. Each branch must answer its
  // invocation, or the caller is left waiting for a reply.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Manager*>(data);
    const std::string name = method;
    if (name == "RegisterClient") {
      const gchar* app = nullptr;
      const gchar* startup = nullptr;
      // "&s" lends pointers into `parameters`, so the text is copied into the log entry before the
      // handler returns.
      g_variant_get(parameters, "(&s&s)", &app, &startup);
      self->calls.push_back("RegisterClient " + std::string(app));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
    } else if (name == "Inhibit") {
      const gchar* app = nullptr;
      const gchar* reason = nullptr;
      guint xid = 0, flags = 0;
      g_variant_get(parameters, "(&su&su)", &app, &xid, &reason, &flags);
      // The cookie is part of the log entry: the first Inhibit ends in "-> 40", the next in "->
      // 41", so a test can match an Uninhibit to its hold.
      const guint cookie = self->next_cookie++;
      self->calls.push_back("Inhibit " + std::to_string(flags) + " " + reason + " -> " + std::to_string(cookie));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (name == "Uninhibit") {
      guint cookie = 0;
      g_variant_get(parameters, "(u)", &cookie);
      self->calls.push_back("Uninhibit " + std::to_string(cookie));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      gboolean ok = FALSE;
      const gchar* reason = nullptr;
      g_variant_get(parameters, "(b&s)", &ok, &reason);
      self->calls.push_back(std::string("EndSessionResponse ") + (ok ? "true" : "false"));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // CancelEndSession and Stop carry no arguments; other signals get one zero u32. With no
  // destination the signal is a broadcast, so it reaches only connections whose match rule is
  // already in place.
  void emit(const char* signal) {
    GVariant* args =
        std::string(signal) == "CancelEndSession" || std::string(signal) == "Stop" ? nullptr : g_variant_new("(u)", 0u);
    g_dbus_connection_emit_signal(bus, nullptr, kClientPath, "org.gnome.SessionManager.ClientPrivate", signal, args,
                                  nullptr);
  }
};

// Runs the main loop until `ready` holds, for at most a bound an idle machine
// meets many times over.
bool spin_until(const std::function<bool()>& ready) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs the main loop a little so that whatever is on its way arrives.
void spin_a_while() {
  const auto until = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  static std::string address() { return g_test_dbus_get_bus_address(bus_); }
  bool has(const std::string& call) const {
    for (const auto& c : manager->calls)
      if (c == call) return true;
    return false;
  }

  static GTestDBus* bus_;
  // Built with the fixture object, so it owns the name before a test body creates its client, and
  // it outlives that client, which is local to the body.
  std::unique_ptr<Manager> manager = std::make_unique<Manager>(address());
};
GTestDBus* Session::bus_ = nullptr;

TEST_F(Session, HoldsTheLogoutWhileWorkRunsWithItsReasonAndLetsItGoAfter) {
  SessionClient client(
      "com.example.App", [](std::function<void()>) {}, address());
  client.hold_logout("A request is still running.");
  ASSERT_TRUE(spin_until([&] { return has("Inhibit 1 A request is still running. -> 40"); }));
  // Registration has to come before the first hold.
  EXPECT_EQ(manager->calls.front(), "RegisterClient com.example.App");
  // A new reason replaces the hold; letting go releases the last one.
  client.hold_logout("A theme is still on its way to Shopify.");
  client.hold_logout("");
  // Either cookie will do: the calls are asynchronous, so the empty reason may overtake the second
  // hold before it is sent or answered.
  ASSERT_TRUE(spin_until([&] { return has("Uninhibit 40") || has("Uninhibit 41"); }));
  spin_a_while();
  int held = 0;
  // Adds one per hold and takes one off per release: Inhibit 40, Inhibit 41, Uninhibit 40,
  // Uninhibit 41 gives 0, and so does a lone pair for 40. RegisterClient counts as 0.
  for (const auto& call : manager->calls)
    held += call.starts_with("Inhibit ") ? 1 : call.starts_with("Uninhibit ") ? -1 : 0;
  EXPECT_EQ(held, 0) << "every hold is released";
  EXPECT_FALSE(has("EndSessionResponse true")) << "nothing asked the program yet";
}

TEST_F(Session, TheSessionsEndIsAnsweredOnlyOnceTheWorkHasEnded) {
  // Declared before the client, whose callback refers to both variables, so they outlive it.
  // Keeping `done` instead of calling it lets the test decide when the work ends.
  std::function<void()> answer;
  int ends = 0;
  SessionClient client(
      "com.example.App",
      [&](std::function<void()> done) {
        ++ends;
        answer = std::move(done);
      },
      address());
  ASSERT_TRUE(spin_until([&] { return client.registered(); }));

  // Asked first: the program agrees at once; it is the hold that makes the session ask.
  // The client's match rule reaches the bus apart from its registration, so on
  // a busy machine the first question can pass before it: asked again each
  // second until answered, far beyond what an idle machine takes to answer.
  auto asked = std::chrono::steady_clock::time_point{};
  ASSERT_TRUE(spin_until([&] {
    if (has("EndSessionResponse true")) return true;
    if (std::chrono::steady_clock::now() - asked > 1s) {
      manager->emit("QueryEndSession");
      asked = std::chrono::steady_clock::now();
    }
    return false;
  }));
  EXPECT_EQ(ends, 0) << "a question isn't the end: the user may still cancel";
  spin_a_while();
  // Repeated questions may have brought several answers. They are given time to arrive and then
  // dropped, so an "EndSessionResponse true" found later can only belong to EndSession.
  manager->calls.clear();

  manager->emit("EndSession");
  ASSERT_TRUE(spin_until([&] { return ends == 1; }));
  spin_a_while();
  EXPECT_FALSE(has("EndSessionResponse true")) << "the manager must wait until the work has ended";
  answer();
  ASSERT_TRUE(spin_until([&] { return has("EndSessionResponse true"); }));
  // A Stop after the finished end must not start the callback a second time.
  manager->emit("Stop");
  spin_a_while();
  EXPECT_EQ(ends, 1) << "the end runs once";
}

// A plain TEST, since the fixture would put a Manager on the bus. Here nobody owns the session
// manager's name, so the hold has nowhere to go and the end callback must not run.
TEST(SessionWithoutManager, StaysIdle) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    // The inner scope destroys the client before its bus is shut down.
    SessionClient client(
        "com.example.App", [](std::function<void()>) { ADD_FAILURE(); }, g_test_dbus_get_bus_address(bus));
    client.hold_logout("A request is still running.");
    spin_a_while();
    EXPECT_FALSE(client.registered());
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace quillmere::shell
