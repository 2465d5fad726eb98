#pragma once
// Unpacking downloaded archives held in memory (the Node.js release, the Dawn
// theme). Every archive keeps its content under one top folder, which is
// dropped: "node-v22.23.3-linux-x64/bin/node" lands at "bin/node" in the
// target. libarchive only reads the formats; which entries are written, where,
// and how is decided here:
//   - names are checked by safe_archive_path, so nothing lands outside the target;
//   - folders and regular files are created; links (symbolic or hard) and
//     special files are never created or followed, and writing never follows a
//     link that already sits at the output path;
//   - no times or owners are set. Linux: a file whose archive mode has an
//     execute bit is created executable (0755), any other 0644 (both under the
//     umask), since Node.js and npm's scripts must run from the unpacked folder.
// A failure stops at that entry; what was written before stays (callers unpack
// into a fresh folder and remove it on failure).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/future.h"
#include "quillmere/async/result.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

// Where an entry goes, relative to the target: "/" and "\" both separate
// components; empty and "." components vanish (a leading "." and a leading
// "/" count as components); the first component is dropped, whatever it is.
// Nothing left: nothing (the entry is skipped). A ".." left anywhere: the error
// "unsafe path in archive: <name>". (Linux has no drive prefixes, so "C:" is a
// plain name here.)
Result<std::optional<fs::path>> safe_archive_path(std::string_view name);

// A zip archive, entries in central-directory order. A name holding "\" or
// ":" is refused; a symbolic link entry (Unix mode 0o120000) is skipped; a
// name ending in "/" is a folder.
Status extract_zip(std::string_view bytes, const fs::path& target);

// A gzip-compressed tar archive, entries in order. Folders and regular files
// are written; every other entry type is skipped.
Status extract_tar_gz(std::string_view bytes, const fs::path& target);

// extract_tar_gz on the blocking pool. The future's outer error is the job's
// own failure (an exception); the inner Status is the extraction's result.
async::Future<Status> spawn_extract_tar_gz(std::string bytes, fs::path target);

}  // namespace quillmere::shopify
