/*
 * Defines the tool with which a model restates a request as a brief, decides which prompts deserve
 * one, and turns the model's arguments into bounded, tidy fields. One splitter, each_piece, serves
 * both the word count in wants_brief and the white-space cleanup in clean_text. The same arguments
 * can be read two ways: brief_question looks for a question to ask first, and brief_from_arguments
 * for the brief itself.
 */
#include "quillmere/agent/planning/brief.h"

#include "quillmere/agent/arguments.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::planning {
namespace {

// Calls `piece` with each run of non-white-space characters, in order.
template <class F>
void each_piece(std::string_view s, F piece) {
  // start has meaning only while in_piece is true; it marks the first byte of the current run.
  std::size_t pos = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (pos < s.size()) {
    const auto at = pos;
    // decode_next moves pos past the character, while at keeps its first byte, so slices fall on
    // character boundaries. A character that doesn't decode counts as non-space and stays in its
    // piece.
    const auto c = text::decode_next(s, pos);
    const bool space = c && text::is_white_space(*c);
    if (!space && !in_piece) start = at;
    if (space && in_piece) piece(s.substr(start, at - start));
    in_piece = !space;
  }
  // The last run has no space after it to end it: in "make it", "make" is passed inside the loop
  // and "it" here.
  if (in_piece) piece(s.substr(start));
}

}  // namespace

nlohmann::json brief_tool() {
  const nlohmann::json option = {
      {"type", "object"},
      {"properties",
       {{"label", {{"type", "string"}, {"description", "A few words"}}},
        {"description", {{"type", "string"}, {"description", "What this choice means for the store, one sentence"}}}}},
      {"required", {"label", "description"}},
  };
  nlohmann::json properties = {
      {"kind",
       {{"type", "string"},
        {"enum", {"change", "question", "other"}},
        {"description",
         "change: they want the store changed; question: they ask something; other: not about their store"}}},
      {"goal",
       {{"type", "string"},
        {"description",
         "One specific sentence: what changes and roughly how, e.g. \"Make the header stay at the top of the screen "
         "while shoppers scroll\""}}},
      {"where",
       {{"type", "string"},
        {"description",
         "The page and the part of it, the way the merchant would say it, e.g. \"Home page, below the banner\""}}},
      {"done_when",
       {{"type", "array"},
        {"items", {{"type", "string"}}},
        {"maxItems", 4},
        {"description", "1-4 short things the merchant will see when it's done, on desktop and phone"}}},
      {"assumptions",
       {{"type", "array"},
        {"items", {{"type", "string"}}},
        {"description", "Choices you made that the merchant didn't specify"}}},
      {"ask",
       {{"type", "boolean"},
        {"description",
         "True only when the request leaves the direction open and nothing settles it: ask the merchant first"}}},
      {"question", {{"type", "string"}, {"description", "When ask is true: one short question in plain words"}}},
      {"options", {{"type", "array"}, {"minItems", 2}, {"maxItems", 4}, {"items", option}}},
  };
  return {
      {"type", "function"},
      {"function",
       {{"name", "write_brief"},
        {"description", "Restate the merchant's request as a short brief they can check before any work starts."},
        {"parameters", {{"type", "object"}, {"required", {"kind", "goal"}}, {"properties", std::move(properties)}}}}},
  };
}

// Fewer than three words never get a brief, nor do prompts that open with either Theme Check
// phrase. Sizes are in bytes: "Add a banner" has three words and 12 bytes, so it passes at the
// first size test.
bool wants_brief(std::string_view prompt, bool skip) {
  std::size_t words = 0;
  each_piece(prompt, [&](std::string_view) { ++words; });
  if (skip || words < 3) return false;
  // The shorter phrase below is exactly 20 bytes, so a prompt under that can't start with it.
  if (prompt.size() < 20) return true;
  if (prompt.starts_with("Fix this Theme Check")) return false;
  // The longer phrase needs 21 bytes, so 20 bytes can't hold it and the prompt qualifies.
  if (prompt.size() == 20) return true;
  return !prompt.starts_with("Fix these Theme Check");
}

// Joins the pieces with single spaces before cutting, so surplus white space doesn't use up the
// limit: "  Home \n page " becomes "Home page". Anything but a string gives empty text.
std::string clean_text(const nlohmann::json& value, std::size_t limit) {
  if (!value.is_string()) return {};
  std::string joined;
  each_piece(value.get_ref<const std::string&>(), [&](std::string_view piece) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  });
  return std::string(text::take_chars(joined, limit));
}

// Elements that aren't text or are blank are skipped without using a place, so later ones can
// still fill the list up to max_items.
std::vector<std::string> clean_text_list(const nlohmann::json& value, std::size_t max_items) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (out.size() >= max_items) break;
    auto text = clean_text(element, BRIEF_LIST_TEXT_CHARS);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// Only a real boolean true counts; the text "true" doesn't. A question that parse_ask_user rejects
// is dropped without an error.
std::optional<tools::AskQuestion> brief_question(const nlohmann::json& arguments) {
  const auto& ask = member_of(arguments, "ask");
  if (!ask.is_boolean() || !ask.get<bool>()) return std::nullopt;
  auto question = tools::parse_ask_user(arguments);
  if (!question) return std::nullopt;
  return std::move(*question);
}

std::optional<Brief> brief_from_arguments(const nlohmann::json& arguments) {
  const auto& kind = member_of(arguments, "kind");
  // A missing or non-text kind is let through, and the goal then decides. A textual "question" or
  // "other" ends here with no brief.
  if (kind.is_string() && kind != "change") return std::nullopt;
  Brief brief;
  brief.goal = clean_text(member_of(arguments, "goal"), BRIEF_GOAL_CHARS);
  // The goal is the one field a brief can't do without; the others may stay empty.
  if (brief.goal.empty()) return std::nullopt;
  brief.location = clean_text(member_of(arguments, "where"), BRIEF_LOCATION_CHARS);
  brief.done_when = clean_text_list(member_of(arguments, "done_when"), BRIEF_DONE_WHEN_ITEMS);
  brief.assumptions = clean_text_list(member_of(arguments, "assumptions"), BRIEF_ASSUMPTION_ITEMS);
  return brief;
}

}  // namespace quillmere::agent::planning
