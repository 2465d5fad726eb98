/*
 * Splits and joins search paths, and walks one in order to find a program file.
 */
#include "quillmere/process/lookup.h"

#include <sys/stat.h>

namespace quillmere::process {

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> entries;
  for (;;) {
    const auto colon = value.find(':');
    // With no colon left, substr takes the whole rest, even when empty, so at least one entry is
    // returned.
    entries.emplace_back(value.substr(0, colon));
    if (colon == std::string_view::npos) return entries;
    value.remove_prefix(colon + 1);
  }
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) out += ':';
    out += entries[i];
  }
  return out;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<fs::path> find_executable(std::string_view name, std::string_view path_value) {
  // A name starting with "/" would replace the folder when joined, and the dot names are folders.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  for (const auto& entry : split_path_list(path_value)) {
    // For "/usr/bin::bin" only /usr/bin is tried.
    if (entry.empty() || entry.front() != '/') continue;
    fs::path candidate = fs::path(entry) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quillmere::process
