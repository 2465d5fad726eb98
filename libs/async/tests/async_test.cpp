#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quillmere/async/channel.h"
#include "quillmere/async/clock.h"
#include "quillmere/async/pool.h"

using namespace quillmere;
using namespace quillmere::async;
using namespace std::chrono_literals;

TEST(Pool, RunBlockingGivesValueOrErrorText) {
  EXPECT_EQ(run_blocking([] { return 41 + 1; }).get().value(), 42);
  auto failed = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  auto r = failed.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk on fire");
  auto passed = run_blocking([]() -> Result<int> { return fail("no commits yet"); }).get();
  EXPECT_EQ(passed.error(), "no commits yet");
  EXPECT_TRUE(spawn([] {}).get().has_value());
}

TEST(Pool, JobRunsToItsEndWhenNobodyWaits) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto gate = Channel<int>::make();
  {
    auto f = run_blocking([done, gate] {
      gate->recv();
      done->store(true);
    });
    EXPECT_FALSE(f.get_for(1ms).has_value());
  }  // the future is dropped here, before the job may finish
  gate->send(1);
  for (int i = 0; i < 1000 && !done->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(done->load());
}

TEST(Pool, BlockingJobsRunConcurrently) {
  // Jobs that wait for each other deadlock on a pool that runs them one by one.
  auto [tx, rx] = oneshot<int>();
  auto shared_rx = std::make_shared<OneShotReceiver<int>>(std::move(rx));
  auto waiter = run_blocking([shared_rx] { return shared_rx->recv().value_or(-1); });
  auto sender = run_blocking([tx = std::make_shared<OneShotSender<int>>(std::move(tx))] { tx->send(7); });
  EXPECT_EQ(waiter.get().value(), 7);
  EXPECT_TRUE(sender.get().has_value());
}

TEST(OneShot, DroppedSenderClosesAndFirstValueWins) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_TRUE(tx.send("allow"));
  EXPECT_FALSE(tx.send("deny"));
  EXPECT_EQ(rx.recv().value(), "allow");

  auto [tx2, rx2] = oneshot<std::string>();
  { auto gone = std::move(tx2); }
  EXPECT_FALSE(rx2.recv().has_value());

  auto [tx3, rx3] = oneshot<int>();
  EXPECT_FALSE(rx3.recv_for(5ms).has_value());
  (void)tx3;
}

TEST(Channel, ManyProducersAllDeliveredThenClosed) {
  auto ch = Channel<int>::make();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([ch, p] {
      for (int i = 0; i < 250; ++i) ch->send(p * 1000 + i);
    });
  for (auto& t : producers) t.join();
  ch->close();
  EXPECT_FALSE(ch->send(1));
  std::set<int> seen;
  while (auto v = ch->recv()) seen.insert(*v);
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_FALSE(ch->recv_for(1ms).has_value());
}

TEST(Clock, ManualClockDrivesDeadlines) {
  auto clock = std::make_shared<ManualClock>();
  Deadline d(clock, 600s);
  EXPECT_FALSE(d.expired());
  clock->advance(599s);
  EXPECT_EQ(d.remaining(), 1s);
  clock->advance(1s);
  EXPECT_TRUE(d.expired());
  EXPECT_EQ(d.remaining(), 0ns);
  clock->set_wall(std::chrono::system_clock::time_point{} - 5s);
  EXPECT_EQ(clock->unix_seconds(), 0u);
  clock->set_wall(std::chrono::system_clock::time_point{} + 1500ms);
  EXPECT_EQ(clock->unix_seconds(), 1u);
}

TEST(Timer, FiresOnceOrIsCancelled) {
  std::atomic<int> fired{0};
  {
    Timer t(1ms, [&] { ++fired; });
    for (int i = 0; i < 400 && fired.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(t.cancel());
  }
  EXPECT_EQ(fired.load(), 1);
  auto flag = std::make_shared<std::atomic<int>>(0);
  {
    Timer t(10s, [flag] { ++*flag; });
    EXPECT_TRUE(t.cancel());
  }
  EXPECT_EQ(flag->load(), 0);
}

TEST(Clock, UnixNowIsTheSystemTimeInWholeSeconds) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const auto now = unix_now();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(before) + 1);
}
