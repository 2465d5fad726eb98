// Quitting, closing the main window, a termination signal and an update while
// a request or a deploy runs: the merchant is asked first, going ahead stops
// the request the way Stop does and waits for the work to end, and nothing new
// starts meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/quit.h"
#include "dispatch_fixture.h"
#include "quillmere/async/future.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;


// Sets up the quit guard and stands in for running work by calling begin_work and end_work by
// hand, so a test decides exactly when a request or deploy ends.
struct Quit : ::testing::Test {
  // Must stay the first member: the initializers below take their shared state from it.
  DispatchApp app;
  std::shared_ptr<QuitGuard> guard = app.app->state<QuitGuard>();
  std::shared_ptr<AiSessions> sessions = app.app->state<AiSessions>();
  std::shared_ptr<agent::PendingApprovals> approvals = app.app->state<agent::PendingApprovals>();
  // The tests watch this flag; start_request hands the same one to the sessions, so stopping the
  // request there is seen here.
  AiSessions::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<async::OneShotReceiver<protocol::Decision>> waiting_approval;

  // The assertion comes first because the tests go on to use the guard through its pointer.
  void SetUp() override {
    ASSERT_TRUE(guard) << "start-up must manage the quit guard";
    guard_quit(*app.app);
  }

  // A request of project "p1" that runs and waits for the merchant's approval.
  void start_request() {
    ASSERT_TRUE(guard->begin_work("agent_send"));
    // Held until the end of the method, while the flag is put where stopping a request looks for
    // it.
    std::lock_guard lock(sessions->stop_mutex);
    sessions->stop_flags["p1"] = stop;
    auto [sender, receiver] = async::oneshot<protocol::Decision>();
    approvals->insert("req-1", "p1", std::move(sender));
    // The receiving end is kept so that a test can see the approval being dropped: it becomes
    // ready when its sender goes away.
    waiting_approval.emplace(std::move(receiver));
  }

  void listen() { ASSERT_TRUE(app.call("plugin:event|listen", {{"event", "app:quit-requested"}, {"handler", 9}}).ok); }
  // Returns all questions so far, after delivering the queued ones. A count of one therefore also
  // means that nothing was asked twice.
  std::vector<shell::FakeDelivery> questions() {
    app.shell->drain();
    return app.main().events("app:quit-requested");
  }
  // The title bar's close button; a window that closes takes its answer along.
  void close_main() {
    (void)app.main().call("plugin:window|close");
    // Gives the loop time to handle the close, since no answer can be waited for when the window
    // goes away.
    app.shell->drain_for(20ms);
  }
  bool main_closed() { return app.shell->fake_window("main") == nullptr; }

  // Runs the loop until the application asked to exit, or 20 s went by.
  bool exits() {
    // Runs in slices of 10 ms, so an exit is noticed soon after it is requested and a program that
    // never exits fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!app.app->exit_requested() && std::chrono::steady_clock::now() < until) app.shell->drain_for(10ms);
    return app.app->exit_requested().has_value();
  }
};

TEST_F(Quit, WithNothingRunningTheWindowClosesWithoutAQuestion) {
  app.within([&] {
    listen();
    auto& page = app.main();  // kept by the fake shell after its window closes
    close_main();
    EXPECT_TRUE(main_closed()) << "with no work running the window must close at once";
    EXPECT_TRUE(page.events("app:quit-requested").empty());
  });
}

TEST_F(Quit, ARunningRequestIsAskedAboutAndKeepWorkingChangesNothing) {
  app.within([&] {
    listen();
    start_request();
    close_main();
    EXPECT_FALSE(main_closed()) << "closing during a request must ask first";
    auto asked = questions();
    // The question is the reason the window is still open, and there must be just one.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value["action"], "quit");
    EXPECT_EQ(asked[0].value["message"],
              "A request is still running. Quit anyway? Quillmere stops the request as Stop does and keeps what it "
              "did so far.");

    EXPECT_TRUE(app.call("app_quit", {{"proceed", false}}).ok);
    // Runs the loop a little longer, so that a stop set off by mistake would have time to show.
    app.shell->drain_for(50ms);
    EXPECT_FALSE(stop->load()) << "keeping on working must not stop the request";
    EXPECT_TRUE(approvals->contains("req-1"));
    EXPECT_FALSE(app.app->exit_requested());
    EXPECT_FALSE(guard->closing());
    // Balances the begin_work in start_request, so the guard isn't left with unfinished work when
    // the test ends.
    guard->end_work("agent_send");
  });
}

TEST_F(Quit, GoingAheadStopsTheRequestAsStopDoesAndExitsOnlyWhenItHasEnded) {
  app.within([&] {
    listen();
    start_request();
    close_main();
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_TRUE(app.call("app_quit", {{"proceed", true}}).ok);
    // At most 2000 rounds of 10 ms, about 20 seconds. The stop comes some time after the answer to
    // app_quit, so the flag has to be polled.
    for (int i = 0; i < 2000 && !stop->load(); ++i) app.shell->drain_for(10ms);
    EXPECT_TRUE(stop->load()) << "the request must be stopped the way Stop does";
    EXPECT_FALSE(approvals->contains("req-1")) << "its waiting approval must be released";
    EXPECT_TRUE(waiting_approval->ready()) << "the waiting call must see its approval dropped";

    // While the stopped request winds down (saving its history), nothing new starts.
    EXPECT_EQ(text_of(app.call("agent_send", {{"projectId", "p2"}, {"chatId", "c"}, {"prompt", "hi"}, {"onEvent", {{"__channel__", 3}}}})),
              std::string(kClosingRefusal));
    // Both refusals concern project p2, which has nothing running: closing blocks new work for the
    // whole program and not just for the project being stopped.
    EXPECT_EQ(text_of(app.call("deploy_publish", {{"projectId", "p2"}, {"themeId", 1}})), std::string(kClosingRefusal));
    EXPECT_TRUE(app.call("app_info").ok) << "other calls still answer";
    // The request has been stopped but not reported as ended, and it is the end that the exit
    // waits for.
    app.shell->drain_for(100ms);
    EXPECT_FALSE(app.app->exit_requested()) << "the program must wait for the request to end";

    guard->end_work("agent_send");
    EXPECT_TRUE(exits()) << "once the request has ended the program must quit";
    // A quit the merchant agreed to ends with code 0, unlike the one forced by a second signal.
    EXPECT_EQ(*app.app->exit_requested(), 0);
  });
}

TEST_F(Quit, ADeployIsWaitedForAndNamedInTheQuestion) {
  app.within([&] {
    listen();
    // No request runs here, so the question must speak of the theme alone and promise to wait
    // rather than to stop.
    ASSERT_TRUE(guard->begin_work("deploy_push"));
    close_main();
    auto asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value["message"],
              "A theme is still on its way to Shopify. Quit anyway? Quillmere waits until the theme has arrived and "
              "notes where it went.");
    EXPECT_TRUE(app.call("app_quit", {{"proceed", true}}).ok);
    app.shell->drain_for(100ms);
    EXPECT_FALSE(app.app->exit_requested()) << "a push in flight must end and be recorded before the program does";
    guard->end_work("deploy_push");
    EXPECT_TRUE(exits());
  });
}

TEST_F(Quit, ATerminationSignalTakesTheSameRoadWithoutAskingAndASecondOneEndsAtOnce) {
  app.within([&] {
    listen();
    start_request();
    // The first signal counts as a yes that was already given: the request is stopped, yet the
    // program still waits for it to end.
    on_termination_signal(*app.app);
    for (int i = 0; i < 2000 && !stop->load(); ++i) app.shell->drain_for(10ms);
    EXPECT_TRUE(stop->load()) << "SIGTERM must stop the request cleanly";
    EXPECT_TRUE(questions().empty()) << "nobody is there to answer a question";
    EXPECT_FALSE(app.app->exit_requested());
    on_termination_signal(*app.app);
    ASSERT_TRUE(app.app->exit_requested()) << "a second signal must not wait";
    // 143 is 128 + 15, the usual exit code of a process ended by SIGTERM.
    EXPECT_EQ(*app.app->exit_requested(), 143);
    guard->end_work("agent_send");
  });
}

TEST_F(Quit, TheSessionHoldsItsLogoutWhileWorkRunsAndItsEndTakesTheCleanRoad) {
  std::mutex mutex;
  std::vector<std::string> reasons;
  // The callback gets the current reason when the running work changes. The mutex allows it to
  // come from a thread other than the one reading the reasons.
  hold_logout_while_working(*app.app, [&](std::string reason) {
    std::lock_guard lock(mutex);
    reasons.push_back(std::move(reason));
  });
  auto last_reason = [&] {
    std::lock_guard lock(mutex);
    return reasons.empty() ? std::string("(none)") : reasons.back();
  };
  app.within([&] {
    listen();
    start_request();
    EXPECT_EQ(last_reason(), "A request is still running.");
    ASSERT_TRUE(guard->begin_work("deploy_push"));
    // The second piece of work doesn't replace the first reason; the two are joined in one
    // sentence, with the request named first.
    EXPECT_EQ(last_reason(), "A request is still running, and a theme is still on its way to Shopify.");

    std::atomic<bool> answered{false};
    // The callback tells the session that it may go on, so it must not run before both pieces of
    // work have ended.
    on_session_end(*app.app, [&] { answered = true; });
    for (int i = 0; i < 2000 && !stop->load(); ++i) app.shell->drain_for(10ms);
    EXPECT_TRUE(stop->load()) << "the session's end must stop the request as Stop does";
    EXPECT_TRUE(questions().empty()) << "nobody may be there to answer a question";
    // Only one of the two has ended now. The checks that follow show that the wait is for all work
    // and not just for the request that was stopped.
    guard->end_work("agent_send");
    app.shell->drain_for(100ms);
    EXPECT_FALSE(answered.load()) << "the session must wait while the push is still on its way";
    EXPECT_FALSE(app.app->exit_requested());

    guard->end_work("deploy_push");
    EXPECT_TRUE(exits());
    EXPECT_TRUE(answered.load()) << "the session is answered once the work has ended";
    // An empty reason is the sign that the logout no longer has to be held.
    EXPECT_EQ(last_reason(), "") << "the logout is let go once nothing runs";
  });
  // The callback refers to the mutex and the list, which are locals of this test, while the guard
  // lives on in the fixture. It must be taken off before they are destroyed.
  guard->on_change({});  // the reasons above go with this test
}

TEST_F(Quit, AnUpdateDuringARequestAsksAndKeepingOnWorkingLeavesTheUpdateForLater) {
  auto pending = app.app->state<updater::PendingUpdate>();
  updater::Update update;
  update.version = "9.9.9";
  update.download_url = "https://127.0.0.1:1/quillmere";  // nothing listens there
  // Bounds how long the download can hold up the test.
  update.timeout = 2s;
  pending->replace(update);
  app.within([&] {
    listen();
    start_request();
    // Sent without waiting, because the answer can't come before the merchant has replied to the
    // question. The id is kept, to collect the answer later.
    const auto call = app.main().call("update_install", {{"onEvent", {{"__channel__", 5}}}});
    std::vector<shell::FakeDelivery> asked;
    for (int i = 0; i < 2000 && asked.empty(); ++i) {
      app.shell->drain_for(10ms);
      asked = app.main().events("app:quit-requested");
    }
    ASSERT_EQ(asked.size(), 1u) << "an update during a request must ask first";
    EXPECT_EQ(asked[0].value["action"], "update");
    EXPECT_TRUE(asked[0].value["message"].get<std::string>().starts_with("A request is still running. Update now anyway?"));
    EXPECT_TRUE(app.call("app_quit", {{"proceed", false}}).ok);
    auto answer = app.wait(app.main(), call);
    EXPECT_FALSE(answer.ok);
    // Declining the update is an error answer with its own text, so the page learns that the
    // install was put off.
    EXPECT_EQ(text_of(answer), std::string(kUpdateWaits));
    EXPECT_FALSE(stop->load());
    EXPECT_FALSE(pending->empty()) << "the update stays for a later install";

    // Going ahead stops the request first; a failed download leaves the program working.
    const auto again = app.main().call("update_install", {{"onEvent", {{"__channel__", 6}}}});
    // Earlier questions stay in the list, so the second one is there when the count reaches two.
    for (int i = 0; i < 2000 && app.main().events("app:quit-requested").size() < 2; ++i) app.shell->drain_for(10ms);
    EXPECT_TRUE(app.call("app_quit", {{"proceed", true}}).ok);
    for (int i = 0; i < 2000 && !stop->load(); ++i) app.shell->drain_for(10ms);
    EXPECT_TRUE(stop->load());
    // The download begins only after the stopped request has ended, so this must come before
    // waiting for the answer.
    guard->end_work("agent_send");
    auto failed = app.wait(app.main(), again);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(text_of(failed).starts_with("Download request failed")) << text_of(failed);
    EXPECT_EQ(text_of(failed).find("127.0.0.1"), std::string::npos) << "the address is for the log, not the merchant";
    // The program was closing for the update; after the failure this must be taken back, or
    // agent_send and the deploy commands would stay refused.
    EXPECT_FALSE(guard->closing()) << "after a failed update the merchant must be able to work again";
  });
}

TEST(QuitQuestion, NamesWhatRunsAndWhatGoingAheadDoes) {
  // With both kinds of work running, the reasons share one sentence and the question follows. Then
  // comes one sentence for each kind on what going ahead does, the request before the theme.
  EXPECT_EQ(quit_question(QuitAction::Update, true, true),
            "A request is still running, and a theme is still on its way to Shopify. Update now anyway? Quillmere "
            "stops the request as Stop does and keeps what it did so far. Quillmere waits until the theme has arrived "
            "and notes where it went.");
}

}  // namespace
}  // namespace quillmere::desktop
