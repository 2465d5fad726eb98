#include "commands/merchant_text.h"

#include <regex>

namespace quillmere::desktop {
namespace {

// Loopback and numeric addresses (with or without a port), the HTTP library's
// own words and D-Bus names and object paths.
const std::regex& detail_pattern() {
  static const std::regex pattern(
      R"((\b(\d{1,3}\.){3}\d{1,3}(:\d+)?\b)|(\blocalhost(:\d+)?\b)|(\[::1?\])|(\b(lib)?curl\b)|)"
      R"((Could not resolve (host|proxy))|(Couldn't (connect to server|resolve host))|(Failed to connect to)|)"
      R"((Operation timed out after)|(Connection (refused|reset by peer|timed out))|(SSL certificate problem)|)"
      R"((Recv failure)|(Send failure)|(Empty reply from server)|(Failure when receiving data)|)"
      R"((GDBus\.Error)|(org\.freedesktop\.[A-Za-z.]+)|(/org/(freedesktop|gnome|kde)/\S*))",
      std::regex::icase | std::regex::optimize);
  return pattern;
}

bool has_detail(std::string_view text) { return std::regex_search(text.begin(), text.end(), detail_pattern()); }

std::string trimmed_end(std::string text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == ':' || text.back() == ',' || text.back() == ';' || text.back() == '-'))
    text.pop_back();
  return text;
}

// Drops every "(…)" group (outermost) that holds a detail.
std::string without_detailed_brackets(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '(') {
      out += text[i++];
      continue;
    }
    std::size_t depth = 0, end = i;
    for (; end < text.size(); ++end) {
      if (text[end] == '(') ++depth;
      if (text[end] == ')' && --depth == 0) break;
    }
    if (end == text.size()) {  // unbalanced: left as it is
      out += text.substr(i);
      break;
    }
    const std::string_view group = text.substr(i, end - i + 1);
    if (has_detail(group)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    } else {
      out += group;
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> without_technical_detail(std::string_view text) {
  if (!has_detail(text)) return std::nullopt;
  std::string kept = without_detailed_brackets(text);
  std::match_results<std::string::const_iterator> found;
  if (std::regex_search(kept.cbegin(), kept.cend(), found, detail_pattern())) {
    // The clause that holds the detail goes, and whatever follows it.
    const std::size_t at = static_cast<std::size_t>(found.position(0));
    // A clause ends at a ".", ":" or ";" that a space follows (not "http:").
    std::size_t clause = std::string::npos;
    for (std::size_t i = 0; i + 1 < at; ++i)
      if ((kept[i] == '.' || kept[i] == ':' || kept[i] == ';') && (kept[i + 1] == ' ' || kept[i + 1] == '\n'))
        clause = i;
    kept = clause == std::string::npos ? std::string() : kept.substr(0, clause + 1);
  }
  kept = trimmed_end(std::move(kept));
  if (kept.empty()) return std::string(kDetailOnlyError);
  if (kept.back() != '.' && kept.back() != '?' && kept.back() != '!') kept += '.';
  return kept;
}

}  // namespace quillmere::desktop
