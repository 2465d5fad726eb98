#pragma once
// Reading and replacing the files of a project (theme files and the agent's
// own files in `.quillmere/`). A path that is a symbolic link, a FIFO, a
// device or a folder is never read or written through: a FIFO would block
// the request for good, and a link could lead out of the project. Reads are
// bounded, and a replacement is written beside the file and renamed over it,
// so a write that fails half-way leaves the old file whole.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::agent {

// The largest project file read whole (8 MiB).
inline constexpr std::size_t MAX_PROJECT_FILE_BYTES = 8388608;

// The file's bytes. Fails with the system's message when there is nothing at
// the path (or it can't be opened), and when the path is a link, not a
// regular file, or larger than `limit` bytes.
Result<std::string> read_project_file(const std::filesystem::path& path,
                                      std::size_t limit = MAX_PROJECT_FILE_BYTES);

// Replaces the file's content, or creates it (mode 0644): the bytes go to a
// temporary file in the same folder, which is flushed and renamed over the
// path. An existing file keeps its mode. Refuses a link or anything but a
// regular file at the path.
Status replace_project_file(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to the file, creating it (mode 0644) when it is missing;
// refuses a link or anything but a regular file at the path.
Status append_project_file(const std::filesystem::path& path, std::string_view bytes);

// Whether anything is at the path, a link included; a look that fails for any
// other reason than absence counts as nothing there (the write that follows
// then fails with its own message).
bool exists_at(const std::filesystem::path& path);

}  // namespace quillmere::agent
