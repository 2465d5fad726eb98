// The theme folder's fingerprint: one walk of the folder listings (lstat only,
// no file opened), the records sorted, then hashed as one byte stream.
#include "quillmere/shopify/fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "quillmere/text/utf8.h"

namespace quillmere::shopify {

namespace {

using Nanoseconds = unsigned __int128;

struct FileRecord {
  std::string path;  // relative, "/" between the parts, valid UTF-8
  std::uint64_t size = 0;
  Nanoseconds time = 0;  // since 1970; 0 for anything earlier
};

struct Folder {
  std::string absolute;
  std::string relative;  // "" for the top
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Compared only with entries of the top folder, so a "node_modules" deeper down is still walked.
constexpr std::array<std::string_view, 3> kSkippedAtTop = {".git", ".quillmere", "node_modules"};

// Counted in nanoseconds, 2 s and 5 ns giving 2'000'000'005; the seconds are widened to 128 bits
// before the product so it can't overflow.
Nanoseconds modification_time(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<Nanoseconds>(info.st_mtim.tv_sec) * 1'000'000'000u +
         static_cast<Nanoseconds>(info.st_mtim.tv_nsec);
}

bool is_dot_entry(std::string_view name) { return name == "." || name == ".."; }

// Lists one folder: sub-folders (never links to folders) go on the stack,
// everything else becomes a record of the entry itself.
void list_folder(const Folder& folder, std::vector<Folder>& stack, std::vector<FileRecord>& records) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.absolute.c_str()));
  if (!dir) return;
  const int dir_fd = dirfd(dir.get());
  const bool top = folder.relative.empty();
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (is_dot_entry(name)) continue;
    if (top && std::find(kSkippedAtTop.begin(), kSkippedAtTop.end(), name) != kSkippedAtTop.end()) continue;
    std::string relative = top ? std::string(name) : folder.relative + "/" + std::string(name);
    struct stat info {};
    // A folder the listing already names as such needs no lstat. Any other type, unknown included,
    // is looked up without following links, so a link counts with its own size and time; an entry
    // that vanished meanwhile is skipped.
    const bool known_folder = entry->d_type == DT_DIR;
    if (!known_folder && fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A folder itself makes no record, so an empty one doesn't change the fingerprint.
    if (known_folder || S_ISDIR(info.st_mode)) {
      stack.push_back({folder.absolute + "/" + std::string(name), std::move(relative)});
      continue;
    }
    records.push_back(
        {text::to_valid_utf8(relative), static_cast<std::uint64_t>(info.st_size), modification_time(info)});
  }
}

// Writes the low byte first whatever the machine's own byte order: 0x0102 in 2 bytes becomes 02
// 01.
template <class T>
void append_le(std::string& out, T value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xff)));
    value >>= 8;
  }
}

// Sorting makes the bytes independent of the order the folders were listed in; size and time
// decide between names that convert to the same UTF-8 text.
std::string hash_input(std::vector<FileRecord>& records) {
  std::sort(records.begin(), records.end(), [](const FileRecord& a, const FileRecord& b) {
    return std::tie(a.path, a.size, a.time) < std::tie(b.path, b.size, b.time);
  });
  std::string bytes;
  std::size_t total = 8;
  for (const auto& record : records) total += record.path.size() + 1 + 8 + 16;
  bytes.reserve(total);
  append_le(bytes, static_cast<std::uint64_t>(records.size()), 8);
  for (const auto& record : records) {
    bytes += record.path;
    // 0xff never occurs in valid UTF-8, so it marks the end of the path without doubt.
    bytes.push_back(static_cast<char>(0xff));
    append_le(bytes, record.size, 8);
    append_le(bytes, record.time, 16);
  }
  return bytes;
}

}  // namespace

std::uint64_t fingerprint_dir(const fs::path& folder) {
  std::vector<FileRecord> records;
  std::vector<Folder> stack = {{folder.native(), ""}};
  while (!stack.empty()) {
    // Moved out before the call, since list_folder pushes onto this same stack and may reallocate
    // it.
    const Folder next = std::move(stack.back());
    stack.pop_back();
    list_folder(next, stack, records);
  }
  return siphash13(hash_input(records));
}

}  // namespace quillmere::shopify
