// The text rules of store notes: squashing, comparing, and turning the agent's
// closing summary into a "built" note.
#include <array>

#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/notes.h"

namespace quillmere::workspace {
namespace {

// Whether the character at `pos` is white space; `next` is set past it either way.
bool is_space_at(std::string_view s, std::size_t pos, std::size_t& next) {
  next = pos;
  auto c = text::decode_next(s, next);
  return c && text::is_white_space(*c);
}

// Step 1: the first line that has something left once trimmed and stripped of
// leading list, heading and quote marks.
std::string_view pick_line(std::string_view summary) {
  while (true) {
    const auto end = summary.find('\n');
    auto line = text::trim(summary.substr(0, end));
    const auto marks = line.find_first_not_of("#-*> ");
    if (marks != std::string_view::npos) return line.substr(marks);
    if (end == std::string_view::npos) return {};
    summary.remove_prefix(end + 1);
  }
}

std::string remove_all(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// Step 3: up to the first ".", "!" or "?" that ends the text or precedes white space.
std::string_view first_sentence(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '.' && text[i] != '!' && text[i] != '?') continue;
    std::size_t next;
    if (i + 1 == text.size() || is_space_at(text, i + 1, next)) return text.substr(0, i + 1);
  }
  return text;
}

bool is_phrase_separator(char32_t c) {
  return c == U' ' || c == U'.' || c == U'!' || c == U',' || c == U':' || c == U'\u2014' || c == U'\u2013' || c == U'-';
}

// Step 5: "Done — added the banner" becomes "Added the banner" when enough is left.
std::string drop_status_phrase(const std::string& text) {
  static constexpr std::array<std::string_view, 6> kPhrases{"all done", "done",       "all set",
                                                            "finished", "great news", "good news"};
  const auto lower = text::to_lower(text);
  for (auto phrase : kPhrases) {
    if (lower.size() <= phrase.size() || !lower.starts_with(phrase)) continue;
    std::size_t pos = phrase.size();
    auto after = text::decode_next(lower, pos);
    if (!after || !is_phrase_separator(*after)) continue;
    // The phrase is ASCII in the text itself too, so its length in bytes holds there.
    std::string_view rest(text);
    rest.remove_prefix(phrase.size());
    while (!rest.empty()) {
      std::size_t next = 0;
      auto c = text::decode_next(rest, next);
      if (!c || !is_phrase_separator(*c)) break;
      rest.remove_prefix(next);
    }
    if (text::char_count(rest) >= 8) return text::upper_first(rest);
    return text;
  }
  return text;
}

}  // namespace

std::string squash_whitespace(std::string_view text, std::size_t limit) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t next;
    if (is_space_at(text, pos, next)) {
      pending_space = !out.empty();
      pos = next;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(pos, next - pos));
    pos = next;
  }
  return std::string(text::take_chars(out, limit));
}

bool same_note_text(std::string_view a, std::string_view b) {
  auto letters_and_digits = [](std::string_view s) {
    const auto lower = text::to_lower(s);
    std::u32string out;
    for (std::size_t pos = 0; pos < lower.size();) {
      auto c = text::decode_next(lower, pos);
      if (c && (text::is_alphabetic(*c) || text::is_numeric(*c))) out += *c;
    }
    return out;
  };
  return letters_and_digits(a) == letters_and_digits(b);
}

std::optional<std::string> built_note_text(std::string_view summary) {
  auto text = remove_all(remove_all(std::string(pick_line(summary)), "**"), "`");
  text = squash_whitespace(first_sentence(text), kMaxBuiltNoteChars);
  text = drop_status_phrase(text);
  if (text::char_count(text) < 8) return std::nullopt;
  return text;
}

void record_built_note(const std::filesystem::path& project_folder, std::string_view summary, std::uint64_t at) {
  auto text = built_note_text(summary);
  if (!text) return;
  // The request's outcome never depends on this note: a failed save leaves no trace.
  (void)update_store_notes(project_folder, [&](std::vector<Note>& notes) {
    const std::size_t recent = notes.size() < 3 ? notes.size() : 3;
    for (auto it = notes.end() - static_cast<std::ptrdiff_t>(recent); it != notes.end(); ++it)
      if (it->kind == "built" && same_note_text(it->text, *text)) return false;
    notes.push_back(Note{new_note_id(), *text, "built", "ai", at});
    prune_notes(notes);
    return true;
  });
}

}  // namespace quillmere::workspace
