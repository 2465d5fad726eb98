/*
 * Closes a request on disk and then sends done. log_request drives it: it builds the record from
 * the turn, drops a section template the request placed but nothing uses, makes git ignore the
 * log, appends the record as one JSON line, and sends done last. The record comes first because
 * its paused flag decides whether the template may go. Filesystem trouble along the way skips the
 * step it hits instead of stopping the request's end. The template search leans towards keeping: a
 * folder or file it can't read counts as a possible use.
 */
#include "quillmere/agent/turn/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/files/files.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PAUSED_PREFIX = "Paused";

// Half away from zero, at 3 places.
std::optional<double> round_credits(double credits) {
  // JSON has no NaN or infinity, so such a sum becomes no value, which is written as null.
  if (!std::isfinite(credits)) return std::nullopt;
  // 1.2346 becomes 1234.6, then 1235, then 1.235.
  const double rounded = std::round(credits * 1000.0) / 1000.0;
  // Multiplying a huge sum by 1000 can overflow to infinity; the unrounded value is kept then.
  return std::isfinite(rounded) ? rounded : credits;
}

// Whether `text` holds `{% section 'type' %}` with either quote and either
// trimming form.
bool has_section_tag(std::string_view text, std::string_view type) {
  // A tag that fails any test below only moves the search on, past its own opening, so a later tag
  // in the same text can still match. For type hero, {%- section "hero" -%} passes every step.
  for (auto open = text.find("{%"); open != std::string_view::npos; open = text.find("{%", open + 2)) {
    auto rest = text.substr(open + 2);
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    if (!rest.starts_with("section")) continue;
    rest.remove_prefix(7);
    // Without a space after the word this is another tag, such as sections.
    if (rest.empty() || !is_ascii_space(rest.front())) continue;
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) continue;
    const char quote = rest.front();
    rest.remove_prefix(1);
    if (!rest.starts_with(type)) continue;
    rest.remove_prefix(type.size());
    // The same quote must follow the type at once, so hero doesn't match 'hero-banner'.
    if (rest.empty() || rest.front() != quote) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    if (rest.starts_with("%}")) return true;
  }
  return false;
}

// unreadable is kept apart from not_found so that a failed search is never taken as proof that the
// type is unused.
enum class Search { not_found, found, unreadable };

// Looks through every file of `folder` (at any depth) with the extension
// `.json` for the quoted type and, when `liquid` is set, every `.liquid` file
// for a section tag. A folder that doesn't exist holds nothing.
Search search_folder(const fs::path& folder, std::string_view type, bool json, bool liquid) {
  std::error_code ec;
  // The status is that of the folder entry itself: a link in its place is not a directory and ends
  // as unreadable below, so the search doesn't leave the project through it.
  const auto status = fs::symlink_status(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Search::unreadable;
  if (!fs::exists(status)) return Search::not_found;
  if (!fs::is_directory(status)) return Search::unreadable;
  // The quotes are part of the needle, so hero isn't found inside "hero-banner". The JSON isn't
  // parsed: the quoted type counts wherever it stands, as a key or a value.
  const std::string needle = "\"" + std::string(type) + "\"";
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return Search::unreadable;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Search::unreadable;
    const auto& path = it->path();
    const auto extension = path.extension();
    const bool is_json = json && extension == ".json";
    const bool is_liquid = liquid && extension == ".liquid";
    if (!is_json && !is_liquid) continue;
    std::error_code type_ec;
    // A directory can be named like x.json; it isn't read as a file, but the iterator still goes
    // down into it.
    if (it->is_directory(type_ec)) continue;
    auto text = read_project_file(path);
    if (!text) return Search::unreadable;
    if (is_json && text->find(needle) != std::string::npos) return Search::found;
    if (is_liquid && has_section_tag(*text, type)) return Search::found;
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it runs. Without this check a half-searched folder would pass for one without the
  // type.
  if (ec) return Search::unreadable;
  return Search::not_found;
}

}  // namespace

// A paused request keeps its template, since a later "continue" may still put it to use.
void remove_unused_template(const TurnContext& turn, bool paused) {
  if (!turn.placed_section || paused) return;
  const auto& placed = *turn.placed_section;
  // An empty path would make the removal below point at the project folder itself, and an empty
  // type would search for a bare pair of quotes.
  if (placed.path.empty() || placed.section_type.empty()) return;
  if (section_may_be_used(turn.project_folder, placed.section_type)) return;
  std::error_code ec;
  // The error code form doesn't throw; a template that can't be removed just stays.
  fs::remove(turn.project_folder / placed.path, ec);
}

namespace {

// One write per line. A process killed in the middle of an append leaves a
// line without its line feed; it is cut off before the next append, or the
// next line would run into it and neither would read.
void append_line(const fs::path& project_folder, const std::string& line) {
  // Not through a linked .quillmere folder either.
  const auto file = tools::unlinked_theme_path(project_folder, REQUEST_LOG_FILE);
  if (!file) return;
  // Never through a link (it could lead out of the project), and only into
  // a regular file: a FIFO in its place would block the request's end.
  const int fd = ::open(file->c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return;
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the one written to even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      // Back to just after the last whole line.
      off_t end = st.st_size;
      // Stays 0 when the file holds no line feed at all: its one broken line is then cut away
      // whole.
      off_t keep = 0;
      char chunk[4096];
      while (end > 0 && keep == 0) {
        // Reads backwards in blocks of up to 4096 bytes. A file of 10000 bytes is read from 5904
        // first, then from 1808, then from 0, stopping at the block that holds a line feed.
        const off_t start = end > static_cast<off_t>(sizeof chunk) ? end - static_cast<off_t>(sizeof chunk) : 0;
        const ssize_t n = ::pread(fd, chunk, static_cast<std::size_t>(end - start), start);
        if (n <= 0) break;
        for (ssize_t i = n; i > 0 && keep == 0; --i) {
          // i is one past the line feed, so keep is the length up to and including it: a line feed
          // at offset 6 of the first block gives 7.
          if (chunk[i - 1] == '\n') keep = start + i;
        }
        end = start;
      }
      // If the broken tail can't be cut off, the new line is given up rather than joined to it.
      if (::ftruncate(fd, keep) != 0) {
        ::close(fd);
        return;
      }
    }
  }
  const std::string bytes = line + '\n';
  (void)::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

}  // namespace

// Goes by the first six bytes, case included: "paused" doesn't count. The turn's end uses the same
// test when it decides whether an unfinished plan gets its pause note.
bool is_pause_reply(std::string_view reply) { return reply.size() >= 6 && reply.starts_with(PAUSED_PREFIX); }

RequestLogLine request_log_line(const TurnContext& turn, std::string_view reply, std::uint32_t steps) {
  RequestLogLine line;
  line.at = turn.clock->unix_seconds();
  line.big = turn.limits.big_request;
  line.changed = turn.changed_paths.size();
  line.credits = round_credits(turn.credits_used);
  line.fix_rounds = turn.fix_rounds;
  line.looked = turn.looked;
  line.model = turn.requested_spec;
  // Without a plan the three counts stay unset and are written as null, which differs from a plan
  // with 0 parts done.
  if (turn.plan) {
    std::size_t done = 0;
    std::size_t blocked = 0;
    for (const auto& item : *turn.plan) {
      if (item.status == planning::STATUS_DONE) {
        ++done;
      } else if (item.status != planning::STATUS_OPEN) {
        // Any status besides done and open counts as blocked. Of five items with two done and one
        // open, parts is 5, parts_done 2 and parts_blocked 2; the open ones are what remains.
        ++blocked;
      }
    }
    line.parts = turn.plan->size();
    line.parts_done = done;
    line.parts_blocked = blocked;
  }
  line.paused = is_pause_reply(reply);
  line.refused_tools.assign(turn.unavailable_tools.begin(), turn.unavailable_tools.end());
  line.steps = steps;
  return line;
}

std::string to_json_line(const RequestLogLine& line) {
  // A fixed record: members in their declared order, which is byte order.
  nlohmann::ordered_json out;
  const auto count_or_null = [](const std::optional<std::size_t>& n) {
    return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
  };
  out["at"] = line.at;
  out["big"] = line.big;
  out["changed"] = line.changed;
  out["credits"] = line.credits ? nlohmann::ordered_json(*line.credits) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json fix;
  fix["page"] = line.fix_rounds.page;
  fix["plan"] = line.fix_rounds.plan;
  fix["themeCheck"] = line.fix_rounds.theme_check;
  out["fixRounds"] = std::move(fix);
  out["looked"] = line.looked;
  out["model"] = line.model;
  out["parts"] = count_or_null(line.parts);
  out["partsBlocked"] = count_or_null(line.parts_blocked);
  out["partsDone"] = count_or_null(line.parts_done);
  out["paused"] = line.paused;
  out["refusedTools"] = line.refused_tools;
  out["steps"] = line.steps;
  // No indent keeps the record on one line, and line feeds inside strings are escaped, so
  // append_line can take a line feed as the end of a record. Bytes that aren't valid UTF-8 are
  // replaced; the default handler would throw and the record would be lost.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool section_may_be_used(const fs::path& project_folder, std::string_view type) {
  struct Where {
    const char* folder;
    bool json;
  };
  // JSON templates and section groups quote the type; any Liquid may carry a tag.
  for (const Where where : {Where{"templates", true}, Where{"sections", true}, Where{"layout", false}}) {
    const auto found = search_folder(project_folder / where.folder, type, where.json, true);
    // An unreadable folder counts as a use too, and the template stays.
    if (found != Search::not_found) return true;
  }
  return false;
}

void exclude_request_log(const fs::path& project_folder) {
  std::error_code ec;
  const auto git = project_folder / ".git";
  // Where .git is a file or a link instead of a directory, nothing is written.
  if (!fs::is_directory(fs::symlink_status(git, ec))) return;
  const auto exclude = git / "info" / "exclude";
  std::string old;
  const auto status = fs::symlink_status(exclude, ec);
  if (fs::exists(status)) {
    // An exclude file that is a link, or can't be read, is left alone: the write below replaces
    // the whole content, so the old text must be known first.
    if (!fs::is_regular_file(status)) return;
    auto text = read_project_file(exclude);
    if (!text) return;
    old = std::move(*text);
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    return;
  }
  std::string_view rest = old;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Already listed, spaces around it aside, so repeated requests add the entry once.
    if (trim_ascii_space(rest.substr(0, end)) == REQUEST_LOG_FILE) return;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  fs::create_directories(git / "info", ec);
  std::string text = old;
  // Ends an unfinished last line first, or the entry would become part of the pattern standing
  // there.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += REQUEST_LOG_FILE;
  text += '\n';
  (void)files::write_file_atomic(exclude, text);
}

void log_request(TurnContext& turn, std::string_view reply, std::uint32_t steps) {
  // Nothing here may keep `done` from being sent.
  try {
    const auto line = request_log_line(turn, reply, steps);
    remove_unused_template(turn, line.paused);
    std::error_code ec;
    // Opening the log can create the file but not the folder it lies in.
    fs::create_directories(turn.project_folder / ".quillmere", ec);
    exclude_request_log(turn.project_folder);
    append_line(turn.project_folder, to_json_line(line));
  } catch (const std::exception&) {
  }
  send_done(turn, reply, steps);
}

}  // namespace quillmere::agent
