#pragma once
// Store notes and the brief of a project: .quillmere/notes.json (oldest first)
// and .quillmere/brief.md inside the project folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/workspace/random_token.h"

namespace quillmere::workspace {

inline constexpr std::size_t kMaxOtherNotes = 30;
inline constexpr std::size_t kMaxBuiltNotes = 12;
inline constexpr std::size_t kMaxBriefChars = 2000;
inline constexpr std::size_t kMaxBuiltNoteChars = 200;

struct Note {
  std::string id;
  std::string text;
  std::string kind;  // "preference", "brand" or "built"; only "built" is treated apart
  std::string by;    // "ai" or "you"
  std::uint64_t at = 0;

  bool operator==(const Note&) const = default;
};

struct StoreNotes {
  std::string brief;
  std::vector<Note> notes;
};

// The first 10 characters of a fresh random token.
std::string new_note_id();

// The words joined by single spaces, cut to `limit` characters.
std::string squash_whitespace(std::string_view text, std::size_t limit);

// Equal once lower-cased and stripped of everything but letters and digits.
bool same_note_text(std::string_view a, std::string_view b);

// Never fails: an unreadable notes file reads as no notes, an unreadable brief as
// the empty brief (trimmed, at most 2000 characters).
StoreNotes load_store_notes(const std::filesystem::path& project_folder);

// Replaces the notes file whole. An existing file that doesn't read as notes is
// kept aside first, so the merchant's notes are never silently erased.
Status save_store_notes(const std::filesystem::path& project_folder, const std::vector<Note>& notes);

// One read-change-write of the notes, serialised with every other writer of this
// project's notes in the process. `change` returns false to leave the file as is.
Status update_store_notes(const std::filesystem::path& project_folder,
                          const std::function<bool(std::vector<Note>&)>& change);

// Keeps the newest 30 notes that aren't "built" and the newest 12 "built" ones.
void prune_notes(std::vector<Note>& notes);

// The text of the "built" note that a request's closing summary gives, if any.
std::optional<std::string> built_note_text(std::string_view summary);

// Adds that note unless one of the three newest notes already says it. Never fails.
void record_built_note(const std::filesystem::path& project_folder, std::string_view summary, std::uint64_t at);

// Writes brief.md trimmed and cut to 2000 characters, without a final line
// break; an empty brief removes the file.
Status save_brief(const std::filesystem::path& project_folder, std::string_view brief);

nlohmann::ordered_json note_to_json(const Note& note);
// All five members with their types; other members are ignored.
std::optional<Note> note_from_json(const nlohmann::json& value);

}  // namespace quillmere::workspace
