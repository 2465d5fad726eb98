#pragma once
// File access with plain error texts, and whole-file replacement that never
// leaves a half-written file behind.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::files {

namespace fs = std::filesystem;

// The whole file's bytes; the error is the system's message.
Result<std::string> read_file(const fs::path& path);

// The file's bytes, for files a project holds: fails rather than read through
// a symbolic link at `path`, read anything but a regular file (a FIFO is
// refused at once, never waited on) or more than `limit` bytes.
Result<std::string> read_regular_file(const fs::path& path, std::size_t limit);

// Replaces the file's content with write_file_atomic, or creates it (mode
// 0644); an existing file keeps its mode. Refuses a link or anything but a
// regular file at `path`.
Status replace_regular_file(const fs::path& path, std::string_view bytes);

// Appends `bytes` to the file, creating it with mode 0644 when it is missing;
// refuses a link at `path` and anything but a regular file, without waiting.
Status append_regular_file(const fs::path& path, std::string_view bytes);

// How long a save's temporary file must have gone unchanged before a later
// save of the same file takes it for a leftover of a killed one.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

// Writes `bytes` to a new temporary file ".<name>.<random hex>.tmp" in the same
// folder (created exclusively with `mode`), flushes it to disk and renames it
// over `path`. Once saved, it removes the temporary files of earlier saves of
// `path` that were killed before their rename: regular files of exactly that
// form untouched for STALE_TEMPORARY_AGE or longer (a save still running
// elsewhere keeps its own).
Status write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms mode = fs::perms(0644));

// The same clean-up without a save: removes the temporary files of killed saves
// of `path` untouched for STALE_TEMPORARY_AGE or longer. Best effort.
void sweep_stale_temporaries(const fs::path& path);

// The name of the file whose write_file_atomic save `entry` is the temporary
// file of; nothing when `entry` isn't of that form.
std::optional<std::string_view> temporary_target(std::string_view entry);

// The clean-up for another naming: removes the regular files of `folder` whose
// names `is_leftover` accepts, under the same age rule. Best effort.
void sweep_stale_files(const fs::path& folder, const std::function<bool(std::string_view)>& is_leftover);

// Writes in place, creating or truncating the file.
Status write_file(const fs::path& path, std::string_view bytes);

// Writes in place like write_file, but fails rather than write through a
// symbolic link at `path`; a new file gets `mode` (under the umask).
Status write_file_no_follow(const fs::path& path, std::string_view bytes, fs::perms mode);

// Renames a file that exists but can't be used to "<name>.unreadable-<n>" beside
// it, so that a new file never silently replaces the merchant's data.
Result<fs::path> keep_aside(const fs::path& path);

// A process-wide lock per path, for one read-change-write of a file.
std::unique_lock<std::mutex> lock_path(const fs::path& path);

// The system's message for an errno value, in one line.
std::string system_message(int error_number);

}  // namespace quillmere::files
