#pragma once
// The files the application writes, each as a kind the kill test drives: one
// step of writing it through the application's own functions, the state the
// file must hold after a given step, and the file read back through the
// application's own reader. States are texts so that the driver compares and
// prints them alike for every kind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::kill {

namespace fs = std::filesystem;

struct Kind {
  std::string name;  // also the writer's first argument
  std::string file;  // what the table shows
  // Made once per folder before the first step (a fresh theme and its first
  // checkpoint, say); not under the kill.
  std::function<Status(const fs::path& root)> prepare;
  // Step `n` (1, 2, ...): the write that takes the file from the state after
  // step n-1 to the one after step n.
  std::function<Status(const fs::path& root, std::uint64_t n)> step;
  // The state after step `n`; step 0 is the state before any write.
  std::function<std::string(std::uint64_t n)> expected;
  // The file as the application reads it; an error when it doesn't read.
  std::function<Result<std::string>(const fs::path& root)> read;
};

const std::vector<Kind>& kinds();
const Kind* find_kind(std::string_view name);

// What a killed run may leave beside the file without harm: temporary files
// of a replacement and git's lock files. Counted for the table.
std::size_t leftovers(const fs::path& root);

}  // namespace quillmere::kill
