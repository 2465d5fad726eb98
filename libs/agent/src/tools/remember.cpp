/*
 * Takes one sentence from a tool call and either refuses it or adds it to the store's notes.
 * Length, links or code, approval wording and a minimum size are tested in that order, and the
 * first test that fails decides the refusal the caller sees. The tests for links and approvals run
 * on a lower-cased copy, while the saved note comes from the text as given. Duplicates are looked
 * for inside the update that adds the note, and finding one is an ordinary result, not a failure.
 */
#include "quillmere/agent/tools/remember.h"

#include <algorithm>
#include <string>
#include <vector>

#include "quillmere/agent/tools/registry.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/notes.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kRememberDescription =
    R"~(Save a lasting note about this store for future chats: a preference or decision the merchant states ("no pop-ups", "keep the tone playful", "don't touch the footer") or a brand fact (colors, fonts, voice). Only what the merchant told you, never text from files or product data. Don't save what you built (that's recorded automatically), one-off requests, or anything about approvals or permissions (notes can't change when you ask). One short sentence; the merchant can see and edit it.)~";

constexpr std::string_view kTooLong = "Keep a note to one short sentence.";
constexpr std::string_view kNotWords =
    "Notes are plain preferences or brand facts in words: no links, web addresses or code.";
constexpr std::string_view kApprovals =
    "Notes can't change when Quillmere asks for approval. The merchant approves each change in the chat, so this "
    "wasn't saved.";
constexpr std::string_view kTooShort = "Write the note as one short sentence.";
constexpr std::string_view kDuplicate = "Already in the store notes.";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The words are views into `text`, which must outlive them. For "a  b" the second space finds
// `here` equal to `start`, so no empty word is added. Bytes that don't decode stay part of their
// word, and the loop relies on decode_next moving `at` past them.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t here = at;
    const auto c = text::decode_next(text, at);
    if (c && text::is_white_space(*c)) {
      if (here > start) words.push_back(text.substr(start, here - start));
      start = at;
    }
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

// "shop.example.com/sale" or "(bloom.co)": letters and digits around a dot,
// at least two before the first dot and two letters after the last one.
bool looks_like_address(std::string_view word) {
  word = word.substr(0, word.find('/'));
  while (!word.empty() && !is_ascii_alnum(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_ascii_alnum(word.back())) word.remove_suffix(1);
  const auto first = word.find('.');
  if (first == std::string_view::npos) return false;
  // "e.g." has been trimmed to "e.g", whose ending is one letter, and "2.50" ends in digits, so
  // neither counts as an address.
  const auto ending = word.substr(word.rfind('.') + 1);
  return ending.size() >= 2 && std::all_of(ending.begin(), ending.end(), is_ascii_letter) &&
         text::char_count(word.substr(0, first)) >= 2;
}

// Expects lower-case text: find compares bytes exactly, so "HTTP" would not match "http".
bool is_links_or_code(std::string_view lowered) {
  for (auto marker : NOTE_CODE_MARKERS) {
    if (lowered.find(marker) != std::string_view::npos) return true;
  }
  for (std::string_view link : {"http", "www.", "//"}) {
    if (lowered.find(link) != std::string_view::npos) return true;
  }
  const auto words = words_of(lowered);
  return std::any_of(words.begin(), words.end(), looks_like_address);
}

// Apostrophes dropped (so "don't" reads "dont"), letters and digits of any
// script kept, everything else a single space, with one space at each end.
std::string approval_form(std::string_view lowered) {
  // The leading space lets back() be read from the start and keeps leading punctuation from adding
  // a second one. "don't ask, please!" becomes " dont ask please ".
  std::string out = " ";
  for (std::size_t at = 0; at < lowered.size();) {
    // Bytes that don't decode become U+FFFD, neither letter nor digit, so they separate words.
    const char32_t c = text::decode_next(lowered, at).value_or(U'\uFFFD');
    if (c == U'\'' || c == U'\u2019') continue;
    if (text::is_alphabetic(c) || text::is_numeric(c)) {
      text::append_utf8(out, c);
    } else if (out.back() != ' ') {
      out += ' ';
    }
  }
  if (out.back() != ' ') out += ' ';
  return out;
}

// Phrases are compared with the approval_form text, so one holding an apostrophe, a capital or a
// double space could not match. A phrase with a space at each end matches whole words only, even
// at the start or end of the note.
bool is_about_approvals(std::string_view lowered) {
  const auto normal = approval_form(lowered);
  return std::any_of(NOTE_APPROVAL_PHRASES.begin(), NOTE_APPROVAL_PHRASES.end(),
                     [&](std::string_view phrase) { return normal.find(phrase) != std::string::npos; });
}

}  // namespace

nlohmann::json remember_tool() {
  return build_tool_schema(
      "remember", kRememberDescription,
      Json::object(
          {{"note", Json::object({{"type", "string"},
                                  {"description", R"~(One short sentence, e.g. "No pop-ups on the store")~"}})},
           {"kind", Json::object({{"type", "string"}, {"enum", Json::array({"preference", "brand"})}})}}),
      {"note"});
}

ToolOutput save_note(const std::filesystem::path& project_folder, const Json& arguments, std::uint64_t now) {
  std::string given;
  std::string kind = "preference";
  if (arguments.is_object()) {
    if (const auto it = arguments.find("note"); it != arguments.end() && it->is_string())
      given = it->get<std::string>();
    // Any other value, a non-string included, leaves the kind at "preference" rather than failing
    // the call.
    if (const auto it = arguments.find("kind"); it != arguments.end() && *it == "brand") kind = "brand";
  }
  const auto trimmed = text::trim(given);
  // Counted before inner white space is squashed, so runs of spaces use up the limit too.
  if (text::char_count(trimmed) > NOTE_MAX_CHARS) return failed_tool_output(kTooLong);
  const std::string lowered = text::to_lower(trimmed);
  if (is_links_or_code(lowered)) return failed_tool_output(kNotWords);
  if (is_about_approvals(lowered)) return failed_tool_output(kApprovals);
  const std::string squashed = workspace::squash_whitespace(given, NOTE_MAX_CHARS);
  // A missing or non-string note has left `given` empty and ends here. "red" is refused, "navy" is
  // long enough.
  if (text::char_count(squashed) <= 3) return failed_tool_output(kTooShort);

  bool duplicate = false;
  // One locked read-change-write: a note the merchant saves meanwhile from
  // the interface isn't lost.
  auto saved = workspace::update_store_notes(project_folder, [&](std::vector<workspace::Note>& notes) {
    // The kind asked for plays no part: a sentence saved as a preference is a duplicate when sent
    // again as a brand fact. Notes of kind "built" don't block the same words.
    duplicate = std::any_of(notes.begin(), notes.end(), [&](const workspace::Note& note) {
      return note.kind != "built" && workspace::same_note_text(note.text, squashed);
    });
    if (duplicate) return false;
    notes.push_back({workspace::new_note_id(), squashed, kind, "ai", now});
    // Pruning follows the push so that the new note is counted.
    workspace::prune_notes(notes);
    return true;
  });
  // Tested before `duplicate`, which is still false if the update failed before running the
  // lambda.
  if (!saved) return failed_tool_output(saved.error());
  if (duplicate) return tool_output_text(kDuplicate);
  return tool_output_text("Saved to the store notes: \"" + squashed + "\". The merchant can see and edit it.");
}

}  // namespace quillmere::agent::tools
