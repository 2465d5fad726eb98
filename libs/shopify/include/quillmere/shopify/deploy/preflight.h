#pragma once
// What could stop or spoil a deploy, asked before the merchant sends the
// theme: one verdict per destination from the theme's health, the store's
// theme list, changes made in Shopify's theme editor and large files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/deploy/store_access.h"
#include "quillmere/shopify/deploy/store_themes.h"
#include "quillmere/shopify/setting_values.h"
#include "quillmere/shopify/theme_check.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

enum class PreflightStatus { Ok, Warn, Block };

// "ok", "warn", "block".
std::string_view preflight_status_name(PreflightStatus status);

struct PreflightItem {
  std::string id;  // "check", "store", "editor" or "asset"
  PreflightStatus status = PreflightStatus::Ok;
  std::string text;

  bool operator==(const PreflightItem&) const = default;
};

struct PreflightCheck {
  std::vector<PreflightItem> items;
  bool blocked = false;  // some item blocks

  bool operator==(const PreflightCheck&) const = default;
};

struct PreflightResult {
  PreflightCheck unpublished, share, live, existing;
  std::vector<StoreTheme> themes;  // the unpublished ones, highest id first
  std::uint32_t files = 0;
  std::optional<StoreTheme> live_theme;
  std::vector<std::string> editor_changes;
  std::vector<std::string> editor_conflicts;
};

// {unpublished, share, live, existing, themes, files, liveTheme, editorChanges,
// editorConflicts}.
nlohmann::ordered_json preflight_to_json(const PreflightResult& result);

// What the theme editor changed since the publish, by what the project did
// with the same files.
struct EditorChanges {
  std::vector<std::string> changed;    // the project still has the published version: safe to bring in
  std::vector<std::string> conflicts;  // the project changed it too, differently: the merchant chooses
  bool operator==(const EditorChanges&) const = default;
};

// The theme editor comparison: none when it didn't run.
using EditorComparison = std::optional<Result<EditorChanges>>;

// What the verdicts are built from.
struct PreflightFacts {
  Result<ThemeCheckReport> check = fail("");
  std::vector<std::pair<std::string, std::uint64_t>> large_files;
  Result<std::vector<StoreTheme>> themes = fail("");
  std::optional<DeployRecord> latest_live;
  EditorComparison editor;
};

// The first listed theme whose role is exactly "live".
std::optional<StoreTheme> find_live_theme(const std::vector<StoreTheme>& themes);

// The items of one destination: "check", then "store" or "editor", then one
// "asset" per large file.
PreflightCheck preflight_summary(DeployDestination destination, const PreflightFacts& facts);

// "<n> MB": bytes over 1,048,576, rounded to the nearest, a half to even.
std::string whole_megabytes(std::uint64_t bytes);

// The editor-managed files of the downloaded folder whose store version
// differs, as JSON, both from the version at checkpoint `sha` and from the
// project's own: `changed` where the project's still equals the published
// one, `conflicts` where it doesn't. Unreadable versions count as empty. The
// published versions come from one reading of the checkpoint's tree.
EditorChanges compare_editor_files(const fs::path& downloaded, const fs::path& project_folder, const std::string& sha);

// Whether the store's live theme is still the one this project last
// published: only then do its theme editor changes count against the
// project's checkpoint.
bool live_theme_is_last_published(const std::optional<DeployRecord>& latest_live,
                                  const std::optional<StoreTheme>& live_theme);

// What a caller does with the download before it is removed, such as reading
// the changed files; its failure becomes the comparison's.
using EditorDownloadUse = std::function<Status(const fs::path& downloaded, const EditorChanges& changes)>;

// The theme editor changes on the record's theme since it was published: its
// editor files downloaded and compared (compare_editor_files), `use` given
// the download when set, the download removed; the download's failure text
// otherwise. The preflight's report and the pull both come from here.
Result<EditorChanges> find_editor_changes(const fs::path& project_folder, const DeployRecord& record,
                                          const StoreAccess& access, const DeployCliSettings& settings,
                                          const EditorDownloadUse& use = {});

struct PreflightSettings {
  DeployCliSettings cli;
  ThemeCheckOptions check;
};

// The preflight after its lookups: Theme Check and the theme list at once,
// the file count, the comparison when the live theme is the record's, the
// verdicts. Never fails: every problem becomes an item.
PreflightResult run_preflight(const fs::path& project_folder, const StoreAccess& access,
                              const std::optional<DeployRecord>& latest_live, const PreflightSettings& settings);

}  // namespace quillmere::shopify
