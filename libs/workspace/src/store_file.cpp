/*
 * Locates a project's data files and replaces store files whole. The state given to
 * replace_store_file should come from a read under the same lock, since it decides whether the old
 * file is set aside.
 */
#include "store_file.h"

#include "quillmere/files/files.h"

namespace quillmere::workspace::detail {

bool path_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::optional<fs::path> project_data_file(const fs::path& project_folder, std::string_view name) {
  std::error_code ec;
  const auto folder = project_folder / ".quillmere";
  // Only `.quillmere` itself is checked. A folder that doesn't exist yet passes, and the writer
  // creates it later.
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return std::nullopt;
  return folder / name;
}

Status replace_store_file(const fs::path& path, std::string_view bytes, StoredState current) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // The merchant's data may still be in there: keep it rather than write over it.
  if (current == StoredState::Unreadable && path_present(path)) {
    auto aside = files::keep_aside(path);
    if (!aside) return fail("couldn't keep the unreadable " + path.filename().string() + " aside: " + aside.error());
  }
  return files::write_file_atomic(path, bytes);
}

}  // namespace quillmere::workspace::detail
