#pragma once
// Replacing a store file that the program rewrites whole (the project list, the
// notes): never over a file that exists but didn't read as valid data.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/files/files.h"
#include "strict_json.h"

namespace quillmere::workspace::detail {

namespace fs = std::filesystem;

enum class StoredState { Missing, Valid, Unreadable };

// Whether `path` exists at all (a dangling link or a folder counts as present).
bool path_present(const fs::path& path);

// The largest store file read whole (8 MiB); a larger one reads as unreadable.
inline constexpr std::size_t MAX_STORE_FILE_BYTES = 8388608;

// The project's own file `.quillmere/<name>`, unless the `.quillmere` folder
// is a link: what the program keeps for a project never comes from, or goes
// to, a place outside it.
std::optional<fs::path> project_data_file(const fs::path& project_folder, std::string_view name);

template <class T>
struct StoredList {
  StoredState state = StoredState::Missing;
  std::vector<T> list;  // empty unless the whole file is valid
};

// Reads a file holding a JSON array of records; one bad record makes the whole
// file unreadable. `convert` gives std::optional<T> for one element.
template <class T, class Convert>
StoredList<T> read_stored_list(const fs::path& path, text::JsonReadOptions options, Convert convert) {
  if (!path_present(path)) return {};
  // Never through a link or from a FIFO (which would block), and bounded.
  auto text = files::read_regular_file(path, MAX_STORE_FILE_BYTES);
  if (!text) return {StoredState::Unreadable, {}};
  auto parsed = parse_strict_json(*text, options);
  if (!parsed || !parsed->is_array()) return {StoredState::Unreadable, {}};
  StoredList<T> out{StoredState::Valid, {}};
  for (const auto& item : *parsed) {
    std::optional<T> record = convert(item);
    if (!record) return {StoredState::Unreadable, {}};
    out.list.push_back(std::move(*record));
  }
  return out;
}

// Creates the file's folder, moves an unreadable current file aside, then writes
// `bytes` through a temporary file and a rename. The caller holds the file's lock.
Status replace_store_file(const fs::path& path, std::string_view bytes, StoredState current);

}  // namespace quillmere::workspace::detail
