#pragma once
// The end of a request that has a reply for the merchant: the section
// template the request placed but never used is taken out again, one line of
// facts is appended to the project's request log (kept out of git), and
// `done` is sent. Nothing reads the log back; it is for whoever looks into a
// project by hand.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/agent/turn/context.h"

namespace quillmere::agent {

// Relative to the project folder; the one file of `.quillmere/` git ignores.
inline constexpr std::string_view REQUEST_LOG_FILE = ".quillmere/requests.jsonl";

// One line of the request log.
struct RequestLogLine {
  std::uint64_t at = 0;  // whole seconds since the Unix epoch
  bool big = false;
  std::size_t changed = 0;
  std::optional<double> credits;  // rounded to 3 places; none when not finite
  FixRounds fix_rounds;
  bool looked = false;
  std::string model;
  std::optional<std::size_t> parts;  // the three are set only with a plan
  std::optional<std::size_t> parts_blocked;
  std::optional<std::size_t> parts_done;
  bool paused = false;
  std::vector<std::string> refused_tools;  // sorted, so lines are reproducible
  std::uint32_t steps = 0;
};

// The line's facts from the request, its reply and its step count.
RequestLogLine request_log_line(const TurnContext& turn, std::string_view reply, std::uint32_t steps);

// The line as written: compact JSON, keys in byte order, without the line feed.
std::string to_json_line(const RequestLogLine& line);

// Whether the reply is a pause's: at least 6 bytes, beginning "Paused".
bool is_pause_reply(std::string_view reply);

// Whether the theme may still use the section `type`: a JSON template or
// section group (at any depth) quotes it, a `section` tag in the Liquid of
// layout/, templates/ or sections/ names it, or a folder or file that could
// have used it can't be read.
bool section_may_be_used(const std::filesystem::path& project_folder, std::string_view type);

// A section template the request placed but nothing uses goes again, unless
// the request paused: the continuing request is told it is installed. Every
// end of a request calls it, answered or not.
void remove_unused_template(const TurnContext& turn, bool paused);

// Adds ".quillmere/requests.jsonl" to `.git/info/exclude` unless a line
// already says so; only when the project has a `.git` folder. Errors are
// ignored.
void exclude_request_log(const std::filesystem::path& project_folder);

// Closes the request: never fails and always sends `done`.
void log_request(TurnContext& turn, std::string_view reply, std::uint32_t steps);

}  // namespace quillmere::agent
