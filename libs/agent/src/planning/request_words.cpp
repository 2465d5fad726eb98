/*
 * Reduces request text to comparable words and tests triggers against them, so that prompts and
 * triggers meet in the same form. request_words keeps the order for phrase triggers, and word_set
 * gives the lookup for the others. The remaining functions pick turn limits by keyword and turn
 * settings or ladder text into lists.
 */
#include "quillmere/agent/planning/request_words.h"

#include <algorithm>

#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::planning {
namespace {

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // U+00AA is the first letter and U+00B2 the first numeric character past ASCII, so lower code
  // points skip the lookup.
  return (c >= 0xAA && text::is_alphabetic(c)) || (c >= 0xB2 && text::is_numeric(c));
}

std::string word_form(std::string_view run) {
  auto word = text::to_lower(run);
  const auto n = word.size();
  // A crude plural cut: "icons" becomes "icon", while "class" and "usp" stay. Odd results such as
  // "thi" for "this" do no harm as long as both sides of a comparison come through here.
  if (n >= 4 && word[n - 1] == 's' && word[n - 2] != 's') word.pop_back();
  return word;
}

}  // namespace

Words request_words(std::string_view text) {
  Words words;
  std::size_t pos = 0;
  std::size_t run_start = 0;
  bool in_run = false;
  while (pos < text.size()) {
    const auto start = pos;
    const auto c = text::decode_next(text, pos);
    // Bytes that don't decode end a word just as punctuation does.
    const bool word = c && is_word_char(*c);
    if (word && !in_run) run_start = start;
    if (!word && in_run) words.push_back(word_form(text.substr(run_start, start - run_start)));
    in_run = word;
  }
  if (in_run) words.push_back(word_form(text.substr(run_start)));
  return words;
}

WordSet word_set(const Words& words) { return WordSet(words.begin(), words.end()); }

TriggerMatch trigger_matches(const Words& words, const WordSet& set, std::string_view trigger) {
  const bool phrase = trigger.starts_with('=');
  const auto wanted = request_words(phrase ? trigger.substr(1) : trigger);
  TriggerMatch match{false, wanted.size()};
  // Without this, a trigger with no words would match every request, since all_of is true for an
  // empty range.
  if (wanted.empty()) return match;
  if (phrase) {
    match.matched = std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end();
  } else {
    match.matched = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return set.contains(w); });
  }
  return match;
}

TurnLimits turn_limits(std::string_view prompt, bool force_big) {
  if (force_big) return BIG_TURN_LIMITS;
  const auto lower = text::to_lower(prompt);
  for (const auto keyword : BIG_REQUEST_KEYWORDS) {
    // This is a plain substring test, so a keyword inside a longer word counts too.
    if (lower.find(keyword) != std::string::npos) return BIG_TURN_LIMITS;
  }
  return NORMAL_TURN_LIMITS;
}

std::vector<std::string> setting_list(const nlohmann::json& settings) {
  std::vector<std::string> out;
  if (!settings.is_array()) return out;
  for (const auto& entry : settings) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    const auto type = entry.find("type");
    if (id == entry.end() || type == entry.end() || !id->is_string() || !type->is_string()) continue;
    out.push_back(id->get<std::string>() + " (" + type->get<std::string>() + ")");
  }
  return out;
}

std::vector<std::string> split_ladder(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto end = text.find('>');
    const auto piece = text::trim(text.substr(0, end));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace quillmere::agent::planning
