/*
 * Gives the agent's tools their read access to theme files: choosing folders, walking them,
 * refusing paths that lead through links, and preparing text for searching. The walk and the path
 * check examine entries with lstat, which reports a link itself and not its target, so neither
 * follows a link below the root. The text helpers work line by line, and lower-casing handles
 * ASCII eight bytes at a time before falling back to Unicode.
 */
#include "quillmere/agent/tools/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "quillmere/agent/policy.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/file_cache.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> all_theme_folders() { return {THEME_FOLDERS.begin(), THEME_FOLDERS.end()}; }

// One folder still to visit: its full path and its shown path.
struct Pending {
  fs::path full;
  std::string shown;
};

struct FolderEntry {
  std::string name;
  fs::path full;
};

// The top bit of each of the eight bytes. It is clear in ASCII, so one test tells whether a whole
// word is ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
// Multiplying this by a small number puts that number into each of the eight bytes.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHighBits) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

// Eight ASCII bytes at once: 0x20 added to each byte from 'A' to 'Z'.
std::uint64_t lower_ascii_word(std::uint64_t word) {
  // Adding 0x3F sets a byte's top bit from 'A' upwards, and adding 0x25 sets it from '[' upwards,
  // so only capitals have the first without the second. That 0x80 shifted right by two is 0x20,
  // the bit that makes a capital small: 0x41 becomes 0x61. The input must be ASCII, since larger
  // bytes could carry into their neighbour.
  const std::uint64_t at_least_a = word + kOnes * (0x80 - 'A');
  const std::uint64_t above_z = word + kOnes * (0x7F - 'Z');
  return word | (((at_least_a & ~above_z) & kHighBits) >> 2);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Lower-cases `s` into `out` while it is ASCII, eight bytes at a time; gives
// how many bytes were done (all of them, or up to the 8-byte word holding the
// first non-ASCII byte).
std::size_t lower_ascii_prefix(std::string_view s, char* out) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHighBits) return i;
    word = lower_ascii_word(word);
    std::memcpy(out + i, &word, 8);
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return i;
    out[i] = lower_ascii(s[i]);
  }
  return i;
}

}  // namespace

Result<std::vector<std::string_view>> resolve_theme_folders(const nlohmann::json& arguments) {
  // No folder, one that isn't a string and one that is blank or only slashes all mean the whole
  // theme. Only an unknown name is an error.
  if (!arguments.is_object()) return all_theme_folders();
  const auto it = arguments.find("folder");
  if (it == arguments.end() || !it->is_string()) return all_theme_folders();
  std::string_view folder = text::trim(it->get_ref<const std::string&>());
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return all_theme_folders();
  // Just the first component counts, so "/sections/old/" selects all of "sections". The name
  // returned is the one from the fixed list, not a view into the arguments.
  const std::string_view first = folder.substr(0, folder.find('/'));
  for (const auto name : THEME_FOLDERS) {
    if (name == first) return std::vector<std::string_view>{name};
  }
  return fail("\u201c" + std::string(folder) + "\u201d isn't a theme folder");
}

// Visits a folder's own files in name order, then its subfolders. These come off a stack, so with
// subfolders a and b, b is visited first. The visitor can end the whole walk, including the
// folders still to come, by returning stop.
void walk_theme_files(const fs::path& root, const std::vector<std::string_view>& folders,
                      const std::function<WalkStep(const WalkedFile&)>& visit) {
  std::vector<FolderEntry> entries;
  std::string shown;
  for (const auto folder : folders) {
    const fs::path top = root / folder;
    struct stat st {};
    // A theme folder that is a link is skipped; one that can't be looked at
    // simply lists nothing below.
    if (::lstat(top.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
    std::vector<Pending> stack;
    stack.push_back({top, std::string(folder)});
    while (!stack.empty()) {
      Pending current = std::move(stack.back());
      stack.pop_back();
      entries.clear();
      std::error_code ec;
      fs::directory_iterator it(current.full, ec);
      // A folder that can't be opened is passed over and the walk goes on with the rest.
      if (ec) continue;
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back({it->path().filename().string(), it->path()});
      }
      std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
      for (auto& entry : entries) {
        // An entry can vanish between the listing and this look, in which case it is skipped. As
        // links count neither as folders nor as files here, a link to a parent folder can't make
        // the walk run in circles.
        if (::lstat(entry.full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          stack.push_back({std::move(entry.full), current.shown + "/" + entry.name});
        } else if (S_ISREG(st.st_mode)) {
          shown.assign(current.shown).append("/").append(entry.name);
          const WalkedFile file{shown, entry.full, static_cast<std::uint64_t>(st.st_size)};
          if (visit(file) == WalkStep::stop) return;
        }
        // Links and special files are passed over.
      }
    }
  }
}

// Checks each step on the way, not just the last: for "templates/customers/a.json" that is the two
// folders and then the file. A step that doesn't exist passes, so a path returned may name
// nothing. The root itself isn't checked.
std::optional<fs::path> unlinked_theme_path(const fs::path& root, std::string_view relative) {
  fs::path path = root;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    path /= relative.substr(start, end - start);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
    start = end + 1;
  }
  return path;
}

std::shared_ptr<const nlohmann::json> read_theme_json(const fs::path& root, std::string_view relative) {
  const auto path = unlinked_theme_path(root, relative);
  if (!path) return nullptr;
  return theme::theme_json_file(*path);
}

// The lines are views into the text and live no longer than it does. A final newline doesn't add
// an empty line, and empty text has no lines. A '\r' is dropped only before a '\n': "a\r\nb\r"
// gives "a" and "b\r".
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t stop = end;
    if (end != text.size() && stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return lines;
}

// Returns false when the text isn't valid UTF-8, and then the contents of out mustn't be used.
// Lower-casing can change a character's length in bytes, so positions in out needn't match those
// in the text; match them up by line.
bool lower_case_lines(std::string_view text, std::string& out) {
  std::size_t done = 0;
  out.resize_and_overwrite(text.size(), [&](char* buffer, std::size_t size) {
    done = lower_ascii_prefix(text, buffer);
    return size;
  });
  if (done == text.size()) return true;
  // Beyond ASCII: keep the lines before the one holding the first such byte,
  // then take the rest line by line.
  if (!text::is_valid_utf8(text.substr(done))) return false;
  // In "AB\nCDÉ" the fast pass stops after 5 bytes. The last newline before that is at 2, so
  // "ab\n" is kept and the work starts again at 3 with the whole line. With no newline before it,
  // rfind gives npos, and adding one wraps round to 0.
  const std::size_t line_start = done == 0 ? 0 : text.rfind('\n', done - 1) + 1;
  out.resize(line_start);
  std::size_t start = line_start;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The newline stays part of the line, so the pieces join up again without adding any.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    if (is_ascii(line)) {
      const std::size_t at = out.size();
      out.append(line);
      for (std::size_t i = at; i < out.size(); ++i) out[i] = lower_ascii(out[i]);
    } else {
      out += text::to_lower(line);
    }
    start = end;
  }
  return true;
}

}  // namespace quillmere::agent::tools
