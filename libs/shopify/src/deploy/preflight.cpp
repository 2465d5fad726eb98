/*
 * Gathers what is known about a theme project and its store before a deploy and turns it into
 * short items marked ok, warn or block, one set per destination. run_preflight does the slow work
 * once: theme check, theme list, file snapshot and, only if the live theme is the one last
 * recorded as published, a download to compare with. It keeps the outcomes, failures included, in
 * PreflightFacts, and preflight_summary derives the four checks from them without further calls. A
 * single blocking item blocks that destination.
 */
#include "quillmere/shopify/deploy/preflight.h"

#include <algorithm>
#include <system_error>

#include "quillmere/files/files.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/deploy/support.h"
#include "quillmere/workspace/git.h"

namespace quillmere::shopify {
namespace {

constexpr std::uint64_t MEBIBYTE = 1'048'576;
// Equals 20 * MEBIBYTE. asset_item compares with >, so a file of exactly this size gets a warning
// and isn't blocked.
constexpr std::uint64_t SHOPIFY_FILE_LIMIT_BYTES = 20'971'520;

std::string plural(std::uint64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

std::string curly_quoted(std::string_view name) { return "\u201c" + std::string(name) + "\u201d"; }

// known_errors matters only when errors is 0, and it never blocks; a check that couldn't run does.
PreflightItem check_item(const Result<ThemeCheckReport>& check) {
  if (!check) return {"check", PreflightStatus::Block, "The theme couldn't be checked: " + check.error()};
  if (check->errors > 0)
    return {"check", PreflightStatus::Block,
            plural(check->errors, "theme problem") + " to fix first (see Theme health)"};
  if (check->known_errors > 0)
    return {"check", PreflightStatus::Ok,
            "Theme health: nothing new blocks publishing (" + plural(check->known_errors, "older problem") +
                " came with your theme)"};
  return {"check", PreflightStatus::Ok, "Theme health: nothing blocks publishing"};
}

// Gives no sign that paths were left out, so callers put the full count in front of the names.
std::string first_three(const std::vector<std::string>& paths) {
  std::string first;
  for (std::size_t i = 0; i < paths.size() && i < 3; ++i) first += (i ? ", " : "") + paths[i];
  return first;
}

// Files both sides changed: bringing them in would lose the project's version
// and sending would lose the editor's, so neither happens behind the merchant.
PreflightItem conflict_item(const std::vector<std::string>& conflicts) {
  return {"conflict", PreflightStatus::Warn,
          plural(conflicts.size(), "file") + " changed both here and in Shopify's theme editor (" +
              first_three(conflicts) +
              "). Bringing in the editor's changes leaves these as they are here; sending now replaces the editor's "
              "version"};
}

// Picks one item for the store side, trying the cases in order: no theme list, no live theme, a
// comparison with the last published theme, then wording by destination. The id matters to
// preflight_summary: editor means a conflict item may still have to be added, conflict means it is
// already there.
PreflightItem store_item(DeployDestination destination, const PreflightFacts& facts) {
  if (!facts.themes) return {"store", PreflightStatus::Block, "Couldn't reach the store: " + facts.themes.error()};
  const auto live = find_live_theme(*facts.themes);
  if (!live) return {"editor", PreflightStatus::Ok, "The store has no live theme yet"};
  // facts.editor is set only once a comparison was attempted, and holds either its result or its
  // error. A failed comparison warns but doesn't block.
  if (live_theme_is_last_published(facts.latest_live, live) && facts.editor) {
    const auto& compared = *facts.editor;
    if (!compared)
      return {"editor", PreflightStatus::Warn, "Couldn't compare theme editor changes: " + compared.error()};
    // Changed files come before conflicts. Having both yields this item plus a conflict item from
    // preflight_summary; having only conflicts yields the conflict item directly.
    if (!compared->changed.empty()) {
      return {"editor", PreflightStatus::Warn,
              plural(compared->changed.size(), "file") +
                  " changed in Shopify's theme editor that Quillmere doesn't have yet (" +
                  first_three(compared->changed) + "). Sending now replaces those changes"};
    }
    if (!compared->conflicts.empty()) return conflict_item(compared->conflicts);
    return {"editor", PreflightStatus::Ok, "No new theme editor changes on " + curly_quoted(live->name)};
  }
  if (destination == DeployDestination::Live)
    return {"editor", PreflightStatus::Warn,
            "Your live theme is " + curly_quoted(live->name) +
                ". Publishing replaces it for customers. It stays in your theme library, but changes made to it in the "
                "theme editor don't carry over"};
  return {"editor", PreflightStatus::Ok,
          "Your live theme " + curly_quoted(live->name) + " stays as it is; this saves a separate theme"};
}

PreflightItem asset_item(const std::string& path, std::uint64_t size) {
  std::string text = path + " is " + whole_megabytes(size);
  if (size > SHOPIFY_FILE_LIMIT_BYTES)
    return {"asset", PreflightStatus::Block, text + ", which is over Shopify's 20 MB limit"};
  // The match is case-sensitive, so a name ending in .MP4 gets the general text below.
  if (path.ends_with(".mp4") || path.ends_with(".webm") || path.ends_with(".mov"))
    return {"asset", PreflightStatus::Warn, text + ". Videos load faster from Shopify Files"};
  return {"asset", PreflightStatus::Warn, text + ", which can slow down your store"};
}

nlohmann::ordered_json check_to_json(const PreflightCheck& check) {
  auto items = nlohmann::ordered_json::array();
  for (const auto& item : check.items)
    items.push_back({{"id", item.id}, {"status", preflight_status_name(item.status)}, {"text", item.text}});
  return {{"items", std::move(items)}, {"blocked", check.blocked}};
}

// A file that is missing or can't be read counts as empty text, so compare_editor_files can handle
// a file that exists on one side only.
std::string read_or_empty(const fs::path& file) { return files::read_file(file).value_or(std::string()); }

}  // namespace

std::string_view preflight_status_name(PreflightStatus status) {
  switch (status) {
    case PreflightStatus::Ok:
      return "ok";
    case PreflightStatus::Warn:
      return "warn";
    case PreflightStatus::Block:
      return "block";
  }
  return "ok";
}

nlohmann::ordered_json preflight_to_json(const PreflightResult& result) {
  nlohmann::ordered_json out;
  out["unpublished"] = check_to_json(result.unpublished);
  out["share"] = check_to_json(result.share);
  out["live"] = check_to_json(result.live);
  out["existing"] = check_to_json(result.existing);
  out["themes"] = themes_to_json(result.themes);
  out["files"] = result.files;
  out["liveTheme"] = result.live_theme ? theme_to_json(*result.live_theme) : nlohmann::ordered_json(nullptr);
  out["editorChanges"] = result.editor_changes;
  out["editorConflicts"] = result.editor_conflicts;
  return out;
}

std::optional<StoreTheme> find_live_theme(const std::vector<StoreTheme>& themes) {
  for (const auto& theme : themes)
    if (theme.role == "live") return theme;
  return std::nullopt;
}

// Rounds to the nearest multiple of 1,048,576 bytes, with exact halves going to the even number:
// 2,621,440 bytes (2.5) gives 2 MB and 3,670,016 bytes (3.5) gives 4 MB.
std::string whole_megabytes(std::uint64_t bytes) {
  std::uint64_t whole = bytes / MEBIBYTE;
  const std::uint64_t rest = bytes % MEBIBYTE;
  if (rest * 2 > MEBIBYTE || (rest * 2 == MEBIBYTE && whole % 2 == 1)) ++whole;
  return std::to_string(whole) + " MB";
}

PreflightCheck preflight_summary(DeployDestination destination, const PreflightFacts& facts) {
  PreflightCheck check;
  check.items.push_back(check_item(facts.check));
  check.items.push_back(store_item(destination, facts));
  // store_item also uses the id editor when nothing was compared or the comparison failed, hence
  // the checks on facts.editor before it is read. Without changed files, store_item has already
  // returned the conflict item, and adding it here would show it twice.
  if (check.items.back().id == "editor" && facts.editor && *facts.editor && !(*facts.editor)->changed.empty() &&
      !(*facts.editor)->conflicts.empty())
    check.items.push_back(conflict_item((*facts.editor)->conflicts));
  for (const auto& [path, size] : facts.large_files) check.items.push_back(asset_item(path, size));
  check.blocked = std::any_of(check.items.begin(), check.items.end(),
                              [](const PreflightItem& item) { return item.status == PreflightStatus::Block; });
  return check;
}

// Compares three texts of each downloaded file: the store's, the one at checkpoint sha and the
// project's. If the published text was A and the store has B, a project still at A puts the path
// in changed, a project at C puts it in conflicts, and a project already at B skips it. Only paths
// from the download are visited, so a file found only in the project isn't reported.
EditorChanges compare_editor_files(const fs::path& downloaded, const fs::path& project_folder, const std::string& sha) {
  const auto paths = list_editor_managed_files(downloaded);
  auto published = workspace::files_at_checkpoint_blocking(project_folder, sha, paths);
  static const std::map<std::string, std::string> none;
  // If the checkpoint can't be read, each file's earlier text counts as empty, so a project file
  // with content that differs from the store's lands in conflicts rather than in changed.
  const auto& published_texts = published ? *published : none;
  EditorChanges out;
  for (const auto& path : paths) {
    const std::string store = read_or_empty(downloaded / path);
    auto at = published_texts.find(path);
    const std::string_view before = at == published_texts.end() ? std::string_view() : std::string_view(at->second);
    if (json_equal(store, before)) continue;
    const std::string mine = read_or_empty(project_folder / path);
    if (json_equal(store, mine)) continue;
    (json_equal(mine, before) ? out.changed : out.conflicts).push_back(path);
  }
  return out;
}

bool live_theme_is_last_published(const std::optional<DeployRecord>& latest_live,
                                  const std::optional<StoreTheme>& live_theme) {
  return latest_live && live_theme && live_theme->id == latest_live->theme_id;
}

// The downloaded folder is meant to last only for this call. use, when given, runs before cleanup
// goes out of scope, so it must take what it needs from the folder before returning; its error
// replaces the changes found.
Result<EditorChanges> find_editor_changes(const fs::path& project_folder, const DeployRecord& record,
                                          const StoreAccess& access, const DeployCliSettings& settings,
                                          const EditorDownloadUse& use) {
  auto folder = pull_editor_files(project_folder, record.theme_id, access, settings);
  if (!folder) return fail(folder.error());
  RemoveFolderAtEnd cleanup{*folder};
  auto changes = compare_editor_files(*folder, project_folder, record.sha);
  if (use) {
    if (auto used = use(*folder, changes); !used) return fail(used.error());
  }
  return changes;
}

PreflightResult run_preflight(const fs::path& project_folder, const StoreAccess& access,
                              const std::optional<DeployRecord>& latest_live, const PreflightSettings& settings) {
  PreflightFacts facts;
  facts.latest_live = latest_live;
  // Theme Check runs on the blocking pool while the theme list runs here.
  auto check = run_theme_check(project_folder, settings.check);
  facts.themes = list_store_themes(access, project_folder, settings.cli);
  facts.check = check.get();

  PreflightResult result;
  if (facts.themes) {
    result.live_theme = find_live_theme(*facts.themes);
    std::size_t position = 0;
    while (auto theme = find_unpublished_theme(*facts.themes, position)) result.themes.push_back(std::move(*theme));
    std::stable_sort(result.themes.begin(), result.themes.end(),
                     [](const StoreTheme& a, const StoreTheme& b) { return a.id > b.id; });
  }
  auto snapshot = snapshot_theme_files(project_folder);
  result.files = snapshot.file_count;
  facts.large_files = std::move(snapshot.large_files);

  // result.live_theme is empty when the theme list failed, so no download is tried then. If the
  // download itself fails, the two lists in result stay empty and the error shows up as a warning
  // from store_item.
  if (live_theme_is_last_published(latest_live, result.live_theme)) {
    facts.editor = find_editor_changes(project_folder, *latest_live, access, settings.cli);
    if (*facts.editor) {
      result.editor_changes = (*facts.editor)->changed;
      result.editor_conflicts = (*facts.editor)->conflicts;
    }
  }
  // All four share one set of facts; the destination matters only where store_item has a live
  // theme but no comparison to report.
  result.unpublished = preflight_summary(DeployDestination::Unpublished, facts);
  result.share = preflight_summary(DeployDestination::Share, facts);
  result.live = preflight_summary(DeployDestination::Live, facts);
  result.existing = preflight_summary(DeployDestination::Existing, facts);
  return result;
}

}  // namespace quillmere::shopify
