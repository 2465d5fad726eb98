#pragma once
// The search path (PATH) that every Node.js and Shopify CLI child gets. The
// application's own toolchain comes first once it is complete; otherwise the
// user's PATH and a few well-known install folders serve.
//
// Linux form: entries are separated by ":" and never quoted; an entry holding
// ":" can't be written, and a join that meets one fails.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/process/environment.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

// What the lookup reads. current() takes the process's environment and its
// start-up values; tests build their own.
struct SearchContext {
  process::Environment env;
  std::optional<fs::path> runtime_root;
  std::optional<std::string> captured_path;

  static SearchContext current();
};

// The folders tried after the user's PATH, in this order, each only when it
// exists: the user's npm global bin folder (from NPM_CONFIG_PREFIX or the
// prefix in ~/.npmrc), /usr/local/bin, and ~/.volta/bin. (On Windows these are
// %APPDATA%\npm, %ProgramFiles%\nodejs and %LOCALAPPDATA%\Volta\bin.)
std::vector<fs::path> fallback_folders(const process::Environment& env);

// The user's PATH entries (in order, duplicates kept) with each fallback folder
// appended unless already listed; "" when the join fails.
std::string collect_path_dirs(const process::Environment& env);
std::string collect_path_dirs();

// Path equality by components: repeated "/", "." and a trailing "/" don't
// count; ".." is not resolved; letters compare exactly.
bool contains_path(const std::vector<std::string>& list, const fs::path& candidate);

// The PATH of every child: the own toolchain's two folders first when it is
// ready, then the captured search path (or collect_path_dirs() until it is
// captured). Empty and relative entries are left out, so no child's own
// lookups search whatever folder it runs in.
std::string command_path(const SearchContext& context);
std::string command_path();

// The search path captured once per run; nothing before.
std::optional<std::string> captured_search_path();
// Stores the captured search path unless one is there; gives the stored one.
std::string store_captured_search_path(std::string value);

}  // namespace quillmere::shopify
