/*
 * Builds the argument lists of the CLI's theme commands, turns its mixed output into JSON or one
 * short failure sentence, and lists and compares a theme's JSON files. For a failure,
 * cli_failure_message prefers the message of a JSON error object and falls back to the plain lines
 * that extract_cli_message keeps. The functions share no state, and only list_editor_managed_files
 * reads the disk.
 */
#include "quillmere/shopify/deploy/cli_lines.h"

#include <algorithm>
#include <system_error>

#include "quillmere/shopify/cli_text.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/json/reader.h"

namespace quillmere::shopify {
namespace {

using json = nlohmann::json;

std::string path_text(const fs::path& folder) { return text::to_valid_utf8(folder.string()); }

// Reads one value from the start of `text`, ignoring what follows it.
std::optional<json> read_one_value(std::string_view text) {
  auto value = text::parse_json_prefix(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string_view skip_leading_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    auto c = text::decode_next(s, next);
    if (!c || !text::is_white_space(*c)) break;
    pos = next;
  }
  return s.substr(pos);
}

// The line without the CLI's frame characters (and white space) at either end.
std::string_view trim_decoration(std::string_view line) {
  // `first` at line.size() means that no text was met yet; `last` is the end of the latest text
  // character, so decoration between words stays. In "│ Not found │" the frame takes 3 bytes and
  // the space 1, so bytes 4 to 13 are returned.
  std::size_t first = line.size();
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t start = pos;
    auto c = text::decode_next(line, pos);
    if (c && is_cli_decoration(*c)) continue;
    if (first == line.size()) first = start;
    last = pos;
  }
  if (first == line.size()) return {};
  return line.substr(first, last - first);
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    auto c = text::decode_next(s, pos);
    if (c && text::is_white_space(*c)) {
      // A space is only noted here and written before the next character, so none is left at
      // either end: " a  b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

std::optional<std::string> json_error_message(std::string_view text) {
  // The search is for this exact spelling, without white space after the brace; an error object
  // written otherwise is left to the line by line reading.
  const auto at = text.find(R"({"error")");
  if (at == std::string_view::npos) return std::nullopt;
  auto value = parse_first_json(text.substr(at));
  if (!value || !value->is_object()) return std::nullopt;
  auto error = value->find("error");
  if (error == value->end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  std::string out = message->get<std::string>();
  auto steps = error->find("nextSteps");
  // Only the first next step is added, and only when it is a string: "Not found" with the steps
  // "Try again" and "Ask" gives "Not found Try again".
  if (steps != error->end() && steps->is_array() && !steps->empty() && steps->front().is_string()) {
    out += ' ';
    out += steps->front().get<std::string>();
  }
  return out;
}

bool ends_with_json(std::string_view name) { return name.size() >= 5 && name.substr(name.size() - 5) == ".json"; }

// Numbers are equal only within one kind: 1 and 1.0, or 1e2 and 100, differ.
bool same_value(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        // With equal sizes, finding each key of `a` in `b` proves that the key sets match, so the
        // order of keys doesn't count.
        auto other = b.find(it.key());
        if (other == b.end() || !same_value(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;  // same type: nlohmann compares by value
  }
}

}  // namespace

std::vector<std::string> theme_list_args(std::string_view store_domain) {
  return {"theme", "list", "--json", "--no-color", "--store", std::string(store_domain)};
}

std::vector<std::string> theme_push_args(const fs::path& folder, std::string_view store_domain, std::uint64_t theme_id,
                                         bool strict) {
  std::vector<std::string> args{"theme", "push"};
  if (strict) args.emplace_back("--strict");
  args.insert(args.end(), {"--json", "--no-color", "--path", path_text(folder), "--theme", std::to_string(theme_id),
                           "--store", std::string(store_domain)});
  return args;
}

std::vector<std::string> theme_push_new_args(const fs::path& folder, std::string_view store_domain,
                                             std::string_view name, bool strict) {
  std::vector<std::string> args{"theme", "push", "--unpublished"};
  if (strict) args.emplace_back("--strict");
  // The name is joined to its flag in one argument, so that a name starting with "-" can't be
  // taken for another option.
  args.insert(args.end(), {"--json", "--no-color", "--path", path_text(folder),
                           "--theme=" + std::string(text::trim(name)), "--store", std::string(store_domain)});
  return args;
}

std::optional<json> parse_first_json(std::string_view text) {
  // Text before the first brace or bracket is skipped, but only that one place is tried: "[note]
  // {}" gives nothing, since "[note]" isn't JSON.
  const auto at = text.find_first_of("{[");
  if (at == std::string_view::npos) return std::nullopt;
  return read_one_value(text.substr(at));
}

std::vector<std::string> extract_cli_message(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `<=` lets the empty piece after a final line break through, which is dropped below as blank;
  // start then stands past the end and the loop stops.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto piece = text.substr(start, end - start);
    start = end + 1;

    const auto rest = skip_leading_white_space(piece);
    // Drops lines that look like JSON or markup. This looks at the line before its frame is
    // removed, so a framed line whose text begins with a quote is kept.
    if (!rest.empty() && std::string_view("{[<\"}]").find(rest.front()) != std::string_view::npos) continue;
    const auto line = trim_decoration(piece);
    // The top of an error box, "╭─ error ─╮", comes out of the trimming as just "error" and says
    // nothing by itself.
    if (line.empty() || line == "error" || line.starts_with("To investigate")) continue;
    lines.emplace_back(line);
  }
  return lines;
}

std::string cli_failure_message(std::string_view text) {
  std::string message;
  if (auto from_json = json_error_message(text)) {
    message = std::move(*from_json);
  } else {
    for (const auto& line : extract_cli_message(text)) {
      if (!message.empty()) message += ' ';
      message += line;
    }
  }
  message = collapse_white_space(message);
  if (message.empty()) return std::string(CLI_FAILED_WITHOUT_MESSAGE);
  // Lower case makes the search blind to capitals, and the stem "authoriz" covers "Unauthorized"
  // as well as "authorization".
  const auto lower = text::to_lower(message);
  if (lower.find("authoriz") != std::string::npos || lower.find("log in") != std::string::npos ||
      lower.find("logged in") != std::string::npos) {
    message += CLI_SIGN_IN_HINT;
  }
  return std::string(text::take_chars(message, CLI_MESSAGE_MAX_CHARS));
}

std::string cli_failure_message(const CliOutput& output) {
  // Standard error goes first, so its lines lead the message; the line break keeps its last line
  // apart from the first of standard output.
  return cli_failure_message(output.stderr + "\n" + output.stdout);
}

std::string store_handle(std::string_view store_domain) {
  if (store_domain.ends_with(STORE_DOMAIN_ENDING)) {
    return std::string(store_domain.substr(0, store_domain.size() - STORE_DOMAIN_ENDING.size()));
  }
  return std::string(store_domain);
}

// Expects a path relative to the theme folder, with "/" between its parts. The folder must match
// in full: "templates/customers/login.json" is one of these files, "sections/header.liquid" and
// "config/settings_schema.json" aren't.
bool is_editor_managed_file(std::string_view path) {
  if (path == "config/settings_data.json") return true;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  const auto folder = path.substr(0, slash);
  const auto name = path.substr(slash + 1);
  if (folder != "templates" && folder != "templates/customers" && folder != "sections") return false;
  return ends_with_json(name);
}

std::vector<std::string> list_editor_managed_files(const fs::path& theme_folder) {
  std::vector<std::string> out;
  // The listing doesn't go into subfolders, so "templates/customers" has to be named itself. From
  // "config" only settings_data.json passes the check below.
  for (const char* folder : {"templates", "templates/customers", "sections", "config"}) {
    std::error_code ec;
    fs::directory_iterator it(theme_folder / folder, ec);
    // A folder that is missing or can't be opened adds nothing to the list and isn't an error.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const auto name = text::to_valid_utf8(it->path().filename().string());
      const std::string path = std::string(folder) + "/" + name;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || type_ec) continue;  // follows a link to what it points to
      if (is_editor_managed_file(path)) out.push_back(path);
    }
  }
  // Directory order is unspecified; sorting gives the same list for the same files.
  std::sort(out.begin(), out.end());
  return out;
}

bool json_equal(std::string_view a, std::string_view b) {
  auto left = theme::parse_theme_json(a);
  auto right = theme::parse_theme_json(b);
  // Without two readable JSON texts only identical bytes count as equal. Otherwise values are
  // compared, so {"a":1,"b":2} equals {"b":2, "a":1}, while {"a":1} and {"a":1.0} differ.
  if (!left || !right) return a == b;
  return same_value(*left, *right);
}

}  // namespace quillmere::shopify
