#pragma once
// Search path values and the lookup of a program on them. On Linux a search
// path is a ":"-separated list with no quoting.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::process {

namespace fs = std::filesystem;

// Every piece between ":" separators, empty pieces included ("" gives one
// empty entry, "a:" gives "a" and "").
std::vector<std::string> split_path_list(std::string_view value);

// The entries joined by ":"; nothing when an entry holds ":" (it can't be
// written in a search path without changing its meaning).
std::optional<std::string> join_path_list(const std::vector<std::string>& entries);

// A regular file (after following links) with an execute bit set.
bool is_executable_file(const fs::path& path);

// The first executable `name` in the folders of `path_value`. Empty and relative
// entries are skipped, so a program planted in whatever folder is current never
// runs. A name holding "/" or nothing at all is never looked up.
std::optional<fs::path> find_executable(std::string_view name, std::string_view path_value);

}  // namespace quillmere::process
