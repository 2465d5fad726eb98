#pragma once
// Short steps of a checkpoint spread over a few threads.
#include <cstddef>
#include <functional>

namespace quillmere::workspace::detail {

// Runs `work(i)` for every i below `count`, on a few threads when there are at
// least `per_thread` items for each. `work` must be safe on any thread, and
// must not itself call parallel_for.
void parallel_for(std::size_t count, std::size_t per_thread, const std::function<void(std::size_t)>& work);

// Runs `run` on the calling thread and on a few others as they come free;
// returns when every copy has returned. The copies share out the work
// themselves; any one of them alone must get all of it done.
void run_together(const std::function<void()>& run);

}  // namespace quillmere::workspace::detail
