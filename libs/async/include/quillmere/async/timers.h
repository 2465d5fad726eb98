#pragma once
// Waits that hold no thread: one timer thread keeps every pending delay and
// hands each job to the task pool when its time comes, so a command that
// pauses between probes gives its thread back while it waits.
#include <chrono>
#include <functional>
#include <memory>

#include "quillmere/async/clock.h"

namespace quillmere::async {

// Runs `job` on the task pool once `delay` has passed. A job must not throw.
void after(std::chrono::nanoseconds delay, std::function<void()> job);

// How a piece of code pauses before going on: the real form is `after`; tests
// pass one that runs in virtual time.
using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> next)>;
Schedule timer_schedule();

// Asks `probe` (on the blocking pool) until it answers true or `limit` has
// passed on `clock`, pausing `gap` through `pause` between asks; then calls
// `done` with the last answer, on the blocking pool. A probe that throws
// answers false. Nothing waits on a thread between probes.
struct Poll {
  std::function<bool()> probe;
  std::shared_ptr<const Clock> clock;
  std::chrono::nanoseconds limit{0};
  std::chrono::milliseconds gap{0};
  Schedule pause;  // empty: timer_schedule()
};
void poll_until(Poll poll, std::function<void(bool satisfied)> done);

}  // namespace quillmere::async
