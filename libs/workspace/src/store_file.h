#pragma once
// Replacing a store file that the program rewrites whole (the project list, the
// notes): never over a file that exists but didn't read as valid data.
#include <filesystem>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::workspace::detail {

namespace fs = std::filesystem;

enum class StoredState { Missing, Valid, Unreadable };

// Whether `path` exists at all (a dangling link or a folder counts as present).
bool path_present(const fs::path& path);

// Creates the file's folder, moves an unreadable current file aside, then writes
// `bytes` through a temporary file and a rename. The caller holds the file's lock.
Status replace_store_file(const fs::path& path, std::string_view bytes, StoredState current);

}  // namespace quillmere::workspace::detail
