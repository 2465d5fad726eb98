/*
 * Passes project file reads, replacements and appends to the files library, and tests whether a
 * path is taken.
 */
#include "quillmere/agent/project_files.h"

#include <system_error>

#include "quillmere/files/files.h"

namespace quillmere::agent {

namespace fs = std::filesystem;

Result<std::string> read_project_file(const fs::path& path, std::size_t limit) {
  return files::read_regular_file(path, limit);
}

Status replace_project_file(const fs::path& path, std::string_view bytes) {
  return files::replace_regular_file(path, bytes);
}

Status append_project_file(const fs::path& path, std::string_view bytes) {
  return files::append_regular_file(path, bytes);
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling link still counts as existing; a failed lookup
  // counts as absent.
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace quillmere::agent
