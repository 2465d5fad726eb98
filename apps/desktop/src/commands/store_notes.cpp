// Store notes: what the merchant and the agent noted about the store, and
// the brief, saved as one checkpoint.
#include <algorithm>
#include <array>

#include "commands/agent_commands.h"
#include "commands/agent_state.h"
#include "commands/store_commands.h"
#include "quillmere/agent/checkpoints.h"
#include "quillmere/workspace/git.h"
#include "quillmere/workspace/store_profile.h"

namespace quillmere::desktop {

namespace fs = std::filesystem;

Json store_notes_to_json(const workspace::StoreNotes& notes) {
  Json out;
  out["brief"] = notes.brief;
  // Set to an array before the loop so that a store without notes answers [] and not null.
  out["notes"] = Json::array();
  for (const auto& note : notes.notes) out["notes"].push_back(workspace::note_to_json(note));
  return out;
}

// Relies on the argument reader's check: at() and get() throw on a missing key or a wrong type.
workspace::StoreNotes store_notes_from_json(const Json& value) {
  workspace::StoreNotes notes;
  notes.brief = value.at("brief").get<std::string>();
  for (const auto& item : value.at("notes")) {
    workspace::Note note;
    note.id = item.at("id").get<std::string>();
    note.text = item.at("text").get<std::string>();
    note.kind = item.at("kind").get<std::string>();
    note.by = item.at("by").get<std::string>();
    note.at = item.at("at").get<std::uint64_t>();
    notes.notes.push_back(std::move(note));
  }
  return notes;
}

// The result follows the incoming list and its order, so a stored note that is missing from it is
// thereby deleted. The author and time sent by the interface are ignored; they come from the
// stored note or from this save.
std::vector<workspace::Note> merge_saved_notes(const std::vector<workspace::Note>& stored,
                                               const std::vector<workspace::Note>& incoming, std::uint64_t now,
                                               const std::function<std::string()>& new_id) {
  static constexpr std::array<std::string_view, 3> kKinds = {"preference", "brand", "built"};
  std::vector<workspace::Note> merged;
  for (const auto& note : incoming) {
    // Squashed before any comparison, so a change of spacing alone doesn't count as an edit, and a
    // text of only white space is dropped as empty.
    std::string text = workspace::squash_whitespace(note.text, NOTE_TEXT_CHARS);
    if (text.empty()) continue;
    // The first of two notes with the same text wins, even when their ids or kinds differ.
    const bool repeated = std::any_of(merged.begin(), merged.end(), [&](const workspace::Note& kept) {
      return workspace::same_note_text(kept.text, text);
    });
    if (repeated) continue;
    const bool known_kind = std::find(kKinds.begin(), kKinds.end(), note.kind) != kKinds.end();
    std::string kind = known_kind ? note.kind : std::string("preference");
    auto same_id = std::find_if(stored.begin(), stored.end(),
                                [&](const workspace::Note& old) { return old.id == note.id; });
    // Saving a list with one edited note must not claim the others: a note stored at time 100
    // keeps that time and its author, while the edited one becomes "you" at `now`. A changed kind
    // counts as an edit too.
    if (same_id != stored.end() && same_id->text == text && same_id->kind == kind) {
      merged.push_back(*same_id);
      continue;
    }
    // A note without an id is new and gets one; an edited note keeps its id, so the next save
    // still finds it.
    merged.push_back(workspace::Note{note.id.empty() ? new_id() : note.id, std::move(text), std::move(kind), "you", now});
  }
  // Pruned last, when repeats and empty texts no longer take up room.
  workspace::prune_notes(merged);
  return merged;
}

Result<workspace::StoreNotes> save_store_notes_and_brief(const CommandServices& services, RunningTurns& running,
                                                         const std::string& project_id, const fs::path& folder,
                                                         const workspace::StoreNotes& incoming) {
  // The turn's half-done edits and the notes it adds meanwhile are its own:
  // a save now would commit the first as outside changes and drop the second.
  // Held to the end, so that no turn or deploy starts halfway through either.
  ProjectHold hold(running, project_id, ProjectClaim::Change);
  // An unsuccessful hold names the claim that has the project, which picks the sentence shown.
  if (!hold) return fail(std::string(project_busy_text(*hold.holder())));
  // Waits for the checkpoint to finish. Committing outside changes first keeps them out of the
  // "Updated store notes" commit below.
  if (auto committed = agent::checkpoint_outside_changes(folder).get(); !committed) return fail(committed.error());
  // Read once, so all notes changed by this save carry the same time.
  const std::uint64_t now = services.now();
  // The merge runs inside the update, against the list just loaded from the folder, not against
  // what the interface last saw.
  auto saved = workspace::update_store_notes(folder, [&](std::vector<workspace::Note>& stored) {
    stored = merge_saved_notes(stored, incoming.notes, now, workspace::new_note_id);
    return true;
  });
  if (!saved) return fail(saved.error());
  if (auto brief = workspace::save_brief(folder, incoming.brief); !brief) return fail(brief.error());
  // Read back from the folder so that the answer shows the merged, pruned notes and the brief as
  // stored.
  auto answer = workspace::load_store_notes(folder);
  if (auto committed = workspace::commit_all(folder, "Updated store notes").get(); !committed) {
    return fail(committed.error());
  }
  return answer;
}

}  // namespace quillmere::desktop
