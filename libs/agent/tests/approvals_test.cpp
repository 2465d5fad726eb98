/*
 * Checks how a call that needs consent waits for its answer and what releases it. ask_approval
 * registers a sender under a new request id, sends an ApprovalEvent to the sink and blocks;
 * whoever reads the event takes the sender by that id and sends a Decision. Only an allowing
 * decision gives true, while a denial, a typed answer or a dropped sender gives false. Tests with
 * several calls run each on its own thread and wait for its event before they answer.
 */
#include "quillmere/agent/approvals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/testing/recording_sink.h"

// A lock held across a wait would hang these tests; CTest's time limit, not a
// timing assertion, catches that.
namespace quillmere::agent {
namespace {

using protocol::ApprovalEvent;
using protocol::Decision;
using quillmere::testing::RecordingSink;

// Only the title varies. A test that needs a verdict sets it on the returned request.
ApprovalRequest change(std::string title) { return ApprovalRequest{"Edit", std::move(title), "a", "", "", {}}; }

// One call waiting for the merchant on its own thread.
struct Waiting {
  // Returns once the event is out, so request_id is set and the entry can be taken. The thread
  // holds a pointer to this object, which therefore must stay where it was built.
  Waiting(PendingApprovals& approvals, std::string project)
      : thread([this, &approvals, project] { allowed = ask_approval(approvals, project, sink, change(project)); }) {
    sink.wait_for(1);
    request_id = sink.of<ApprovalEvent>().at(0).request_id;
  }
  // Joins if result() wasn't called. The join ends only when the request has been answered or
  // dropped, so do one of these before the object goes out of scope.
  ~Waiting() {
    if (thread.joinable()) thread.join();
  }
  // Call it once, after the answer: a second join on the same thread would throw. Joining first
  // also makes it sound to read a value the other thread wrote.
  bool result() {
    thread.join();
    return *allowed;
  }
  RecordingSink sink;
  std::optional<bool> allowed;
  std::string request_id;
  // Must stay the last member. Members are built in the order they are declared, and the thread
  // uses sink and allowed as soon as it starts.
  std::thread thread;
};

TEST(PendingApprovals, EntriesComeAndGoWhileCallsWait) {
  PendingApprovals approvals;
  Waiting shop(approvals, "shop");
  ASSERT_TRUE(approvals.contains(shop.request_id));

  // Entries of another project are added and taken while the shop call is blocked, which works
  // only if its wait leaves the register usable.
  for (int i = 0; i < 50; ++i) {
    auto [sender, receiver] = async::oneshot<Decision>();
    approvals.insert("other-" + std::to_string(i), "other", std::move(sender));
    auto taken = approvals.take("other-" + std::to_string(i));
    ASSERT_TRUE(taken.has_value());
    taken->send(Decision::deny());
    EXPECT_EQ(receiver.recv(), Decision::deny());
  }
  auto [sender, receiver] = async::oneshot<Decision>();
  approvals.insert("dropped", "other", std::move(sender));
  approvals.drop_project("other");
  // Dropping the project destroys the sender, and a receiver whose sender is gone gets an empty
  // value instead of waiting on. The one entry left is the shop's.
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(approvals.size(), 1u);
  EXPECT_FALSE(approvals.take("missing").has_value());

  approvals.take(shop.request_id)->send(Decision::allow());
  EXPECT_TRUE(shop.result());
  EXPECT_EQ(approvals.size(), 0u);
}

TEST(PendingApprovals, TwoProjectsWaitAtOnceAndEachGetsItsOwnAnswerInEitherOrder) {
  for (const bool first_answers_first : {true, false}) {
    PendingApprovals approvals;
    Waiting first(approvals, "first");
    Waiting second(approvals, "second");
    ASSERT_NE(first.request_id, second.request_id);
    EXPECT_EQ(approvals.size(), 2u);
    // The call answered first is joined while the other is still waiting, so an answer that
    // reached the wrong call would show or hang here.
    if (first_answers_first) {
      approvals.take(first.request_id)->send(Decision::allow());
      EXPECT_TRUE(first.result());
      approvals.take(second.request_id)->send(Decision::deny());
      EXPECT_FALSE(second.result());
    } else {
      approvals.take(second.request_id)->send(Decision::deny());
      EXPECT_FALSE(second.result());
      approvals.take(first.request_id)->send(Decision::allow());
      EXPECT_TRUE(first.result());
    }
  }
}

TEST(PendingApprovals, DroppingOneProjectLeavesTheOtherWaiting) {
  PendingApprovals approvals;
  Waiting stopped(approvals, "stopped");
  Waiting going(approvals, "going");
  approvals.drop_project("stopped");
  // A dropped request counts as refused, never as consent.
  EXPECT_FALSE(stopped.result());
  ASSERT_TRUE(approvals.contains(going.request_id));
  approvals.take(going.request_id)->send(Decision::allow());
  EXPECT_TRUE(going.result());
}

TEST(PendingApprovals, DroppingAllReleasesEveryProject) {
  PendingApprovals approvals;
  Waiting a(approvals, "a");
  Waiting b(approvals, "b");
  approvals.drop_all();
  EXPECT_FALSE(a.result());
  EXPECT_FALSE(b.result());
  EXPECT_EQ(approvals.size(), 0u);
}

// The second insert replaces the first entry and so destroys its sender. The old receiver is
// released with an empty value, and the id now leads to the new one.
TEST(PendingApprovals, ASecondSenderUnderTheSameIdClosesTheFirst) {
  PendingApprovals approvals;
  auto [old_sender, old_receiver] = async::oneshot<Decision>();
  auto [new_sender, new_receiver] = async::oneshot<Decision>();
  approvals.insert("ai-x", "p", std::move(old_sender));
  approvals.insert("ai-x", "p", std::move(new_sender));
  EXPECT_EQ(old_receiver.recv(), std::nullopt);
  approvals.take("ai-x")->send(Decision::allow());
  EXPECT_EQ(new_receiver.recv(), Decision::allow());
}

TEST(AskApproval, AnAnswerGivenWhileTheEventIsOutIsServed) {
  PendingApprovals approvals;
  // Answers from inside the sink, before ask_approval starts to wait. The entry must therefore be
  // registered before the event is sent, or take would find nothing, and the channel must keep the
  // early answer.
  RecordingSink sink([&](const protocol::AgentEvent& event) {
    approvals.take(std::get<ApprovalEvent>(event).request_id)->send(Decision::allow());
  });
  EXPECT_TRUE(ask_approval(approvals, "p", sink, change("Change the Header section")));
  const auto event = sink.of<ApprovalEvent>().at(0);
  EXPECT_EQ(event.title, "Change the Header section");
  EXPECT_FALSE(event.risky);
}

TEST(AskApproval, AVerdictEndsTheTitleAndMarksItRisky) {
  PendingApprovals approvals;
  RecordingSink sink([&](const protocol::AgentEvent& event) {
    approvals.take(std::get<ApprovalEvent>(event).request_id)->send(Decision::typed("ok"));
  });
  // The verdict is joined to the title after "Check this first:", and having one is what sets the
  // risky flag.
  auto request = change("Install the Logo list section");
  request.verdict = "it adds code that loads from or sends data to evil.example";
  // A typed answer is no consent.
  EXPECT_FALSE(ask_approval(approvals, "p", sink, request));
  const auto event = sink.of<ApprovalEvent>().at(0);
  EXPECT_EQ(event.title,
            "Install the Logo list section. Check this first: it adds code that loads from or sends data to "
            "evil.example");
  EXPECT_TRUE(event.risky);
}

}  // namespace
}  // namespace quillmere::agent
