/*
 * Keeps a project's notes and its brief as two files in the project's `.quillmere` folder. Note
 * changes all pass through update_store_notes, which locks the list file, reads it, lets a
 * callback edit the list in memory and rewrites the whole file only when the callback returns
 * true. Loading takes no lock and turns a missing or invalid file into empty values.
 */
#include "quillmere/workspace/notes.h"

#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "store_file.h"

namespace quillmere::workspace {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kLinkedFolder = "the project's .quillmere folder is a link; links aren't followed.";

std::optional<fs::path> notes_file(const fs::path& project_folder) {
  return detail::project_data_file(project_folder, "notes.json");
}
std::optional<fs::path> brief_file(const fs::path& project_folder) {
  return detail::project_data_file(project_folder, "brief.md");
}

detail::StoredList<Note> read_notes(const fs::path& file) {
  return detail::read_stored_list<Note>(file, {.duplicates = text::Duplicates::Reject}, note_from_json);
}

std::string notes_text(const std::vector<Note>& notes) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& note : notes) all.push_back(note_to_json(note));
  return text::dump_indented(all, 2);
}

// The brief as the store keeps it: trimmed, then cut to its first 2000 characters.
std::string brief_cut(std::string_view brief) {
  return std::string(text::take_chars(text::trim(brief), kMaxBriefChars));
}

}  // namespace

// Each base64 character carries 6 bits, so 10 of them give an id 60 random bits. It isn't compared
// with the ids already in the list.
std::string new_note_id() { return random_token().substr(0, 10); }

nlohmann::ordered_json note_to_json(const Note& note) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = note.id;
  out["text"] = note.text;
  out["kind"] = note.kind;
  out["by"] = note.by;
  out["at"] = note.at;
  return out;
}

// One missing or mistyped field rejects the note, and read_stored_list then calls the whole file
// unreadable. Extra keys are accepted but not kept, so the next rewrite drops them.
std::optional<Note> note_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Note note;
  for (auto [key, field] : {std::pair{"id", &note.id}, {"text", &note.text}, {"kind", &note.kind}, {"by", &note.by}}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  auto at = value.find("at");
  if (at == value.end()) return std::nullopt;
  auto seconds = text::as_u64(*at);
  if (!seconds) return std::nullopt;
  note.at = *seconds;
  return note;
}

StoreNotes load_store_notes(const fs::path& project_folder) {
  StoreNotes out;
  const auto notes = notes_file(project_folder);
  const auto brief_path = brief_file(project_folder);
  // Both paths depend on the same folder check, so a linked folder gives neither notes nor brief.
  if (!notes || !brief_path) return out;
  out.notes = read_notes(*notes).list;
  auto brief = files::read_regular_file(*brief_path, detail::MAX_STORE_FILE_BYTES);
  if (brief && text::is_valid_utf8(*brief)) out.brief = brief_cut(*brief);
  return out;
}

Status save_store_notes(const fs::path& project_folder, const std::vector<Note>& notes) {
  // The given list replaces the stored one without merging or pruning. To keep what other writers
  // added, edit through update_store_notes instead.
  return update_store_notes(project_folder, [&](std::vector<Note>& stored) {
    stored = notes;
    return true;
  });
}

Status update_store_notes(const fs::path& project_folder, const std::function<bool(std::vector<Note>&)>& change) {
  const auto file = notes_file(project_folder);
  if (!file) return fail(std::string(kLinkedFolder));
  // Taken before the read and held until the return, so two updates can't start from the same list
  // and lose one of the changes.
  auto lock = files::lock_path(*file);
  auto stored = read_notes(*file);
  // For a missing or unreadable file the callback sees an empty list; returning false leaves the
  // disk as it was.
  if (!change(stored.list)) return {};
  return detail::replace_store_file(*file, notes_text(stored.list), stored.state);
}

void prune_notes(std::vector<Note>& notes) {
  std::size_t built = 0;
  for (const auto& note : notes) built += note.kind == "built";
  std::size_t other = notes.size() - built;
  // Oldest first: drop while a kind is over its limit, so the newest survive.
  std::vector<Note> kept;
  kept.reserve(notes.size());
  // Age is the position in the list, not `at`. With built notes two over their limit, the first
  // two are skipped, the count then equals the limit, and the rest stay.
  for (auto& note : notes) {
    const bool is_built = note.kind == "built";
    auto& count = is_built ? built : other;
    if (count > (is_built ? kMaxBuiltNotes : kMaxOtherNotes)) {
      --count;
      continue;
    }
    kept.push_back(std::move(note));
  }
  notes = std::move(kept);
}

Status save_brief(const fs::path& project_folder, std::string_view brief) {
  const auto file = brief_file(project_folder);
  if (!file) return fail(std::string(kLinkedFolder));
  const auto kept = brief_cut(brief);
  // A blank brief is stored as no file at all, which loads back as an empty brief.
  if (kept.empty()) {
    std::error_code ec;
    fs::remove(*file, ec);
    return {};
  }
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return fail(ec.message());
  return files::write_file_atomic(*file, kept);
}

}  // namespace quillmere::workspace
