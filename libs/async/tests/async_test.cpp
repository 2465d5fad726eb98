/*
 * Checks the pools, channels, clocks, timers, polling and call_and_wait by running jobs on real
 * threads and reading back what they answer. Most tests steer a job through a channel or a
 * one-shot pair, so its progress depends on a message and not on a guessed sleep. Deadlines and
 * polls run on a manual clock, where minutes pass at once. Counters and gates that a job may still
 * use after its test has moved on are held by shared pointers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quillmere/async/call_and_wait.h"
#include "quillmere/async/channel.h"
#include "quillmere/async/clock.h"
#include "quillmere/async/pool.h"
#include "quillmere/async/timers.h"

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
    // An empty answer shows the job is still held at the gate when the future goes away.
    EXPECT_FALSE(f.get_for(1ms).has_value());
  }  // the future is dropped here, before the job may finish
  gate->send(1);
  // Nobody holds the future any more, so the flag is polled, for about 5 s at the least before
  // giving up.
  for (int i = 0; i < 1000 && !done->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(done->load());
}

TEST(Pool, BlockingJobsRunConcurrently) {
  // Jobs that wait for each other deadlock on a pool that runs them one by one.
  auto [tx, rx] = oneshot<int>();
  // A posted job is stored in a std::function, which must be copyable, so each end of the pair is
  // captured through a shared pointer.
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

  // This sender stays alive, so the empty answer comes from the 5 ms running out and not from a
  // close.
  auto [tx3, rx3] = oneshot<int>();
  EXPECT_FALSE(rx3.recv_for(5ms).has_value());
  (void)tx3;
}

TEST(Channel, ManyProducersAllDeliveredThenClosed) {
  auto ch = Channel<int>::make();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([ch, p] {
      // Each producer has its own range (0 to 249, 1000 to 1249 and so on), so 4 * 250 sends make
      // 1000 distinct values and a lost one shows in the set's size.
      for (int i = 0; i < 250; ++i) ch->send(p * 1000 + i);
    });
  for (auto& t : producers) t.join();
  // Closed only after the joins, so no producer's send is refused; values already queued are still
  // received before recv() answers empty.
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
    // The count rises inside the callback, after the timer has marked itself fired, so cancel()
    // must answer false here.
    EXPECT_FALSE(t.cancel());
  }
  EXPECT_EQ(fired.load(), 1);
  // The cancelled job stays in the timer queue until its 10 s are over, longer than this test
  // runs, so it shares ownership of the counter.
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
  // The second may turn between the two readings, hence the allowance of one.
  EXPECT_LE(now, static_cast<std::uint64_t>(before) + 1);
}

TEST(Timers, JobsRunInTheOrderOfTheirTimesNotOfTheirCalls) {
  auto order = Channel<int>::make();
  // The times lie 30 ms apart because due jobs go to a pool of several threads, where two due
  // together could overtake each other.
  after(60ms, [order] { order->send(3); });
  after(0ms, [order] { order->send(1); });
  after(30ms, [order] { order->send(2); });
  EXPECT_EQ(order->recv(), 1);
  EXPECT_EQ(order->recv(), 2);
  EXPECT_EQ(order->recv(), 3);
}

TEST(Timers, PendingDelaysHoldNoTaskThread) {
  // Far more pending delays than task threads, and a short job still runs.
  for (std::size_t i = 0; i < task_pool().max_threads() * 4; ++i) after(1h, [] {});
  EXPECT_EQ(spawn([] { return 5; }).get().value(), 5);
}

// A pause that runs in virtual time: it moves the clock and goes on at once.
Schedule virtual_pause(std::shared_ptr<ManualClock> clock, std::shared_ptr<std::atomic<int>> pauses) {
  return [clock, pauses](std::chrono::milliseconds delay, std::function<void()> next) {
    ++*pauses;
    // Moved before the next ask is spawned, so that ask already sees the later time.
    clock->advance(delay);
    spawn(std::move(next));
  };
}

TEST(Timers, PollAsksUntilSatisfiedOrTheLimitPasses) {
  struct Case {
    int satisfied_at;  // the ask that answers true; 0: none does
    bool throws;
    bool expect;
    int expect_asks;
  };
  // 1 s limit, 300 ms gap: asks at 0, 300, 600, 900 and 1200 ms at most.
  const Case cases[] = {{1, false, true, 1}, {3, false, true, 3}, {0, false, false, 5}, {0, true, false, 5}};
  // With the answer at ask 3, the asks fall at 0, 300 and 600 ms with two pauses between them.
  // With no true answer, the ask at 900 ms is still under the limit and goes on, and the fifth at
  // 1200 ms ends the poll. A throwing probe counts as false and takes the same path.
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualClock>();
    auto pauses = std::make_shared<std::atomic<int>>(0);
    auto asks = std::make_shared<std::atomic<int>>(0);
    auto [tx, rx] = oneshot<bool>();
    auto sender = std::make_shared<OneShotSender<bool>>(std::move(tx));
    Poll poll;
    poll.probe = [asks, c] {
      const int ask = ++*asks;
      if (c.throws) throw std::runtime_error("probe failed");
      return ask == c.satisfied_at;
    };
    poll.clock = clock;
    poll.limit = 1s;
    poll.gap = 300ms;
    poll.pause = virtual_pause(clock, pauses);
    poll_until(std::move(poll), [sender](bool satisfied) { sender->send(satisfied); });
    // recv() returns once `done` has been called, after which neither counter changes.
    EXPECT_EQ(rx.recv(), c.expect) << c.satisfied_at;
    EXPECT_EQ(asks->load(), c.expect_asks) << c.satisfied_at;
    EXPECT_EQ(pauses->load(), c.expect_asks - 1) << c.satisfied_at;
  }
}

TEST(CallAndWait, AnswersTheJobsValueOrSaysWhyNot) {
  auto jobs = Channel<std::function<void()>>::make();
  // Stands in for a program's job loop: one thread runs the posted jobs in turn until the channel
  // is closed and empty.
  std::thread loop([jobs] {
    while (auto job = jobs->recv()) (*job)();
  });
  std::function<bool(std::function<void()>)> post = [jobs](std::function<void()> job) {
    return jobs->send(std::move(job));
  };
  // Answered inside the job, and answered later from another thread.
  EXPECT_EQ(call_and_wait<int>(post, [](std::function<void(int)> done) { done(7); }).value(), 7);
  EXPECT_EQ(call_and_wait<int>(post, [](std::function<void(int)> done) { after(5ms, [done] { done(8); }); }).value(),
            8);
  // Dropped unanswered, and never answered within the limit.
  EXPECT_EQ(call_and_wait<int>(post, [](std::function<void(int)>) {}).error(), CallFailure::Dropped);
  // Holding a copy of `done` keeps the call unanswered but not dropped, so it ends by the 20 ms
  // limit and not as Dropped.
  std::function<void(int)> kept;
  EXPECT_EQ(call_and_wait<int>(
                post, [&kept](std::function<void(int)> done) { kept = done; }, 20ms)
                .error(),
            CallFailure::TimedOut);
  kept(1);  // a late answer goes nowhere
  // Without the close the loop would wait in recv() and the join would never return; it also makes
  // `post` answer false for the last call.
  jobs->close();
  loop.join();
  // No loop to take the job.
  EXPECT_EQ(call_and_wait<int>(post, [](std::function<void(int)> done) { done(1); }).error(), CallFailure::NotTaken);
}

TEST(Pool, LongJobsLeaveTheTaskPoolFree) {
  // Every task thread's worth of long jobs, and then some, all waiting.
  auto gate = std::make_shared<Channel<int>>();
  std::vector<Future<void>> waiting;
  // With 4 task threads this makes 6 waiting jobs; on the task pool they would take every thread
  // and the short job below would never run.
  for (std::size_t i = 0; i < task_pool().max_threads() + 2; ++i)
    waiting.push_back(spawn_long([gate] { gate->recv(); }));
  EXPECT_EQ(spawn([] { return 6; }).get().value(), 6);
  // Closing wakes every waiting recv() with an empty answer, so the jobs end and the get() calls
  // below return.
  gate->close();
  for (auto& job : waiting) EXPECT_TRUE(job.get().has_value());
}
