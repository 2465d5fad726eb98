#include "quillmere/agent/tools/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kSearchDescription = R"~(Find text in theme files (case-insensitive). Returns path:line: text.)~";
constexpr std::string_view kMoreMatches =
    "… (more matches: narrow the search with a longer phrase or a folder, or use find_setting for settings)\n";

// Reads the file into `bytes` (its buffer reused from file to file) when it
// is a regular file of at most MAX_READ_BYTES; a link put in its place since
// the walk looked is not followed.
bool read_bounded(const std::filesystem::path& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_READ_BYTES) {
    ::close(fd);
    return false;
  }
  // One byte more than the file holds, to see whether it grew meanwhile.
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), MAX_READ_BYTES) + 1;
  bool ok = true;
  bytes.resize_and_overwrite(room, [&](char* buffer, std::size_t size) {
    std::size_t have = 0;
    while (have < size) {
      const ssize_t n = ::read(fd, buffer + have, size - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    return have;
  });
  if (ok && bytes.size() == room) {
    // It grew: read on, up to one byte past the limit.
    char chunk[65536];
    while (ok && bytes.size() <= MAX_READ_BYTES) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok && bytes.size() <= MAX_READ_BYTES;
}

// Appends the file's matching lines; false once the search is full.
// `lowered` is the text's lower-case form.
bool search_text(std::string_view shown_path, std::string_view text, std::string_view lowered, std::string_view needle,
                 std::size_t& matches, std::string& out) {
  // `line_start`/`original_start` follow the same line in both texts, which
  // have their line breaks at the same lines.
  std::size_t line_number = 1;
  std::size_t line_start = 0;
  std::size_t original_start = 0;
  std::size_t from = 0;
  while (from < lowered.size()) {
    const std::size_t hit = lowered.find(needle, from);
    if (hit == std::string_view::npos) return true;
    // Move both texts to the line that holds the hit.
    for (;;) {
      const std::size_t end = lowered.find('\n', line_start);
      if (end == std::string_view::npos || end >= hit) break;
      line_start = end + 1;
      original_start = text.find('\n', original_start) + 1;
      ++line_number;
    }
    std::size_t line_end = lowered.find('\n', line_start);
    const std::size_t next_line = line_end == std::string_view::npos ? lowered.size() : line_end + 1;
    if (line_end == std::string_view::npos) {
      line_end = lowered.size();
    } else if (line_end > line_start && lowered[line_end - 1] == '\r') {
      --line_end;
    }
    if (hit + needle.size() > line_end) {
      // The hit runs over the line's end (a needle with a line break): not a
      // match of this line, but a later start may still be.
      from = hit + 1;
      continue;
    }
    std::size_t original_end = text.find('\n', original_start);
    if (original_end == std::string_view::npos) {
      original_end = text.size();
    } else if (original_end > original_start && text[original_end - 1] == '\r') {
      --original_end;
    }
    const std::string_view line = text.substr(original_start, original_end - original_start);
    out.append(shown_path).append(":").append(std::to_string(line_number)).append(": ");
    out.append(text::take_chars(text::trim(line), SEARCH_LINE_CHARS)).append("\n");
    if (++matches == SEARCH_MAX_MATCHES) {
      out.append(kMoreMatches);
      return false;
    }
    from = next_line;
  }
  return true;
}

}  // namespace

nlohmann::json search_tool() {
  return build_tool_schema(
      "search", kSearchDescription,
      Json::object({{"query", Json::object({{"type", "string"}})}, {"folder", Json::object({{"type", "string"}})}}),
      {"query"});
}

Result<ToolOutput> search(const std::filesystem::path& root, const nlohmann::json& arguments) {
  auto query = require_string_arg(arguments, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  const std::string needle = text::to_lower(*query);
  if (text::trim(needle).empty()) return fail("empty query");
  auto folders = resolve_theme_folders(arguments);
  if (!folders) return std::unexpected(std::move(folders.error()));

  std::string out;
  std::size_t matches = 0;
  std::string bytes;
  std::string lowered;
  walk_theme_files(root, *folders, [&](const WalkedFile& file) {
    if (file.size > MAX_READ_BYTES) return WalkStep::next;
    if (!read_bounded(file.full_path, bytes) || !lower_case_lines(bytes, lowered)) return WalkStep::next;
    return search_text(file.shown_path, bytes, lowered, needle, matches, out) ? WalkStep::next : WalkStep::stop;
  });
  if (matches == 0) return tool_output_text("No matches.");
  return tool_output_text(out);
}

}  // namespace quillmere::agent::tools
