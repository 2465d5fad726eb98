// Output flow control: deliveries joined while one waits for the window's
// thread, a reader held back while the interface is behind, and nothing lost
// on the way.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pty_test_support.h"
#include "quillmere/desktop/pty.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A stand-in for the window's thread: posted jobs wait until the test runs them.
struct PostedJobs {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;

  PtyFlow::Post post() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
      return true;
    };
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex);
    return jobs.size();
  }
  void run_all() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

// What the interface was sent: the messages, parsed.
struct Received {
  std::mutex mutex;
  std::vector<nlohmann::json> messages;
  std::string text;
  std::uint64_t units = 0;
  bool exited = false;

  PtyChannel channel() {
    return [this](const std::string& message) {
      auto value = nlohmann::json::parse(message);
      std::lock_guard lock(mutex);
      if (value["type"] == "data") {
        const auto& data = value["data"].get_ref<const std::string&>();
        EXPECT_FALSE(exited) << "data after the exit";
        text += data;
        units += utf16_length(data);
      } else {
        exited = true;
      }
      messages.push_back(std::move(value));
      return true;
    };
  }
  std::uint64_t units_now() {
    std::lock_guard lock(mutex);
    return units;
  }
  bool has_exited() {
    std::lock_guard lock(mutex);
    return exited;
  }
};

TEST(Utf16Length, CountsWhatAPageCounts) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("é€"), 2u);            // two and three bytes: one unit each
  EXPECT_EQ(utf16_length("😀x"), 3u);            // four bytes: a surrogate pair
  EXPECT_EQ(utf16_length("\xEF\xBF\xBD"), 1u);  // U+FFFD
}

TEST(PtyFlow, PiecesReadWhileADeliveryWaitsGoAsOneMessageAndTheExitLast) {
  PostedJobs main;
  Received got;
  auto flow = std::make_shared<PtyFlow>(got.channel(), main.post());
  flow->push(PtyData{"one "});
  flow->push(PtyData{"two "});
  flow->push(PtyData{"three"});
  EXPECT_EQ(main.waiting(), 1u) << "one delivery waits for the window's thread, however many pieces";
  flow->push(PtyExit{2u});
  main.run_all();
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(got.messages[0], nlohmann::json({{"type", "data"}, {"data", "one two three"}}));
  EXPECT_EQ(got.messages[1], nlohmann::json({{"type", "exit"}, {"code", 2}}));
  EXPECT_EQ(flow->unacknowledged(), 13u);
  flow->ack(13);
  EXPECT_EQ(flow->unacknowledged(), 0u);
  flow->ack(5);  // more than was sent changes nothing
  EXPECT_EQ(flow->unacknowledged(), 0u);
}

TEST(PtyFlow, LargeDeliveriesAreCutIntoMessagesOnCharacterStarts) {
  PostedJobs main;
  Received got;
  auto flow = std::make_shared<PtyFlow>(got.channel(), main.post());
  std::string text;
  while (text.size() < 3 * kPtyMessageBytes) text += "a€😀";  // 1, 3 and 4 bytes
  flow->push(PtyData{text});
  main.run_all();
  ASSERT_GE(got.messages.size(), 3u);
  for (const auto& message : got.messages) {
    EXPECT_LE(message["data"].get_ref<const std::string&>().size(), kPtyMessageBytes);
  }
  EXPECT_EQ(got.text, text) << "the pieces join to the whole, every character intact";
}

TEST(PtyFlow, FullAtTheWindowUntilAcknowledgedAndWakesTheReader) {
  PostedJobs main;
  Received got;
  auto flow = std::make_shared<PtyFlow>(got.channel(), main.post());
  int wakes = 0;
  flow->on_room([&] { ++wakes; });
  const std::string piece(kPtyReadSize, 'x');
  std::size_t pushed = 0;
  while (!flow->full()) {
    flow->push(PtyData{piece});
    pushed += piece.size();
    if (pushed % (8 * piece.size()) == 0) main.run_all();  // the page takes some now and then
  }
  EXPECT_GE(pushed, kPtyOutputWindow);
  EXPECT_LT(pushed, kPtyOutputWindow + piece.size());
  main.run_all();
  EXPECT_TRUE(flow->full()) << "delivered but unacknowledged output still counts";
  flow->ack(pushed / 2);
  EXPECT_FALSE(flow->full());
  EXPECT_EQ(wakes, 1);
}

TEST(PtyFlow, WithTheWindowsThreadGoneNothingIsHeld) {
  Received got;
  auto flow = std::make_shared<PtyFlow>(got.channel(), [](std::function<void()>) { return false; });
  for (int i = 0; i < 200; ++i) flow->push(PtyData{std::string(kPtyReadSize, 'y')});
  EXPECT_FALSE(flow->full()) << "a reader must never wait for an interface that can't be reached";
  EXPECT_EQ(flow->waiting_bytes(), 0u);
}

// A terminal whose output goes through a flow, with the window's thread run
// by the test.
struct FlowTerminal {
  PtyManager manager;
  PostedJobs main;
  Received got;
  std::shared_ptr<PtyFlow> flow = std::make_shared<PtyFlow>(got.channel(), main.post());
  std::uint32_t id = 0;

  void start(const std::string& script) {
    PtyCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    command.cwd = "/";
    auto started = start_pty_terminal(
        manager, command, 24, 80, [flow = flow](const PtyOutput& output) { flow->push(output); }, flow);
    ASSERT_TRUE(started) << started.error();
    id = *started;
  }
  // Runs the window's thread for a while; the units delivered so far.
  std::uint64_t settle(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      main.run_all();
      std::this_thread::sleep_for(5ms);
    }
    main.run_all();
    return got.units_now();
  }
};

TEST(PtyFlowTerminal, EndlessOutputStopsAtTheWindowUntilTheInterfaceCatchesUp) {
  FlowTerminal terminal;
  terminal.start("exec yes");
  ASSERT_TRUE(eventually([&] {
    terminal.main.run_all();
    return terminal.flow->full();
  })) << "the reader should fill the window";
  const auto held = terminal.settle(300ms);
  EXPECT_LE(held, kPtyOutputWindow + kPtyReadSize) << "nothing past one read beyond the window";
  EXPECT_EQ(terminal.settle(300ms), held) << "a reader the interface is behind should not read on";

  // The interface writes what it got: the reader reads on.
  pty_ack(terminal.manager, terminal.id, held);
  EXPECT_TRUE(eventually([&] {
    terminal.main.run_all();
    return terminal.got.units_now() > held;
  }));

  ASSERT_TRUE(pty_kill(terminal.manager, terminal.id));
  ASSERT_TRUE(eventually(
      [&] {
        terminal.main.run_all();
        return terminal.got.has_exited();
      },
      10s));
  EXPECT_EQ(terminal.got.messages.back(), nlohmann::json({{"type", "exit"}, {"code", 1}}));
}

TEST(PtyFlowTerminal, OutputLeftWhenTheChildEndsStillArrivesBeforeTheExit) {
  // A little more than the window, then the end: the last part (more than
  // the reader's one read past the window, less than the 12 KB or so that a
  // terminal holds, so the child can end) waits there while nothing is
  // acknowledged, and must not be lost when the terminal closes.
  FlowTerminal terminal;
  const std::size_t lines = (kPtyOutputWindow + 11000) / 51;
  terminal.start("i=0; while [ $i -lt " + std::to_string(lines) + " ]; do echo " + std::string(49, 'x') +
                 "; i=$((i+1)); done; echo END");
  ASSERT_TRUE(eventually(
      [&] {
        terminal.main.run_all();
        return terminal.got.has_exited();
      },
      30s))
      << "the terminal should end without any acknowledgement";
  EXPECT_NE(terminal.got.text.find("END\r\n"), std::string::npos);
  EXPECT_EQ(terminal.got.text.size(), lines * 51 + 5);
  EXPECT_EQ(terminal.got.messages.back()["type"], "exit");
}

TEST(PtyFlowTerminal, AcknowledgingAnUnknownTerminalIsNoError) {
  PtyManager manager;
  pty_ack(manager, 42, 1000);
  EXPECT_EQ(manager.size(), 0u);
}

}  // namespace
}  // namespace quillmere::desktop
