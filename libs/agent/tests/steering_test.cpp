/*
 * Checks the inbox that hands steering texts from one thread to another. Texts must come out in
 * the order they went in and once each, whether they are taken in a batch, taken while a writer is
 * still appending, or handed over by the close. The threaded tests compare the writer's texts with
 * the reader's, so a lost, doubled or swapped text shows as a mismatch.
 */
#include "quillmere/agent/turn/steering.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quillmere/testing/fake_host.h"

namespace quillmere::agent {
namespace {

TEST(SteeringInbox, ATakeGivesEveryTextInOrderOnce) {
  quillmere::testing::FakeHost host;
  host.inbox->append("Make it blue");
  host.inbox->append("and bigger");
  EXPECT_EQ(host.take_steering(), (std::vector<std::string>{"Make it blue", "and bigger"}));
  EXPECT_TRUE(host.take_steering().empty());
}

TEST(SteeringInbox, NothingIsLostWhileTextsArriveDuringTakes) {
  SteeringInbox inbox;
  constexpr int kTexts = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kTexts; ++i) inbox.append(std::to_string(i));
  });
  std::vector<std::string> taken;
  // A lost text would keep this loop from ending; a doubled one ends it early and fails the checks
  // below.
  while (taken.size() < kTexts) {
    for (auto& text : inbox.take_all()) taken.push_back(std::move(text));
  }
  writer.join();
  EXPECT_TRUE(inbox.take_all().empty());
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(taken[i], std::to_string(i));
}

// Closing hands over what is still there in the same step: every text is
// either appended before the close (and handed over) or refused after it.
TEST(SteeringInbox, ClosingHandsOverEveryTextAcceptedBeforeIt) {
  SteeringInbox inbox;
  std::vector<std::string> accepted;
  std::thread writer([&] {
    for (int i = 0; i < 100000; ++i) {
      if (!inbox.append(std::to_string(i))) break;
      // Only the writer touches this list until the join.
      accepted.push_back(std::to_string(i));
    }
  });
  std::vector<std::string> taken;
  for (int i = 0; i < 50; ++i) {
    for (auto& text : inbox.take_all()) taken.push_back(std::move(text));
  }
  for (auto& text : inbox.close()) taken.push_back(std::move(text));
  writer.join();
  EXPECT_EQ(taken, accepted);
  EXPECT_FALSE(inbox.append("late"));
  EXPECT_TRUE(inbox.close().empty());
}

}  // namespace
}  // namespace quillmere::agent
