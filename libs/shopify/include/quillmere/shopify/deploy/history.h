#pragma once
// Where each project's theme went on the store: "deploys.json" in the
// application data folder, one list per project, newest first.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

enum class DeployDestination {
  Unpublished,  // a new unpublished theme
  Share,        // a new unpublished theme whose preview link is shared
  Live,         // published as the store's live theme
  Existing,     // an unpublished theme of the store overwritten
};

// "unpublished", "share", "live", "existing".
std::string_view destination_name(DeployDestination destination);
// Exact and case-sensitive; nothing for any other text.
std::optional<DeployDestination> parse_destination(std::string_view name);

struct DeployRecord {
  DeployDestination destination = DeployDestination::Unpublished;
  std::uint64_t theme_id = 0;  // the store theme that received the files
  std::string theme_name;
  std::string sha;             // the project checkpoint deployed
  std::uint64_t at = 0;        // seconds since the Unix epoch

  bool operator==(const DeployRecord&) const = default;
};

// Project id to its records, newest first.
using DeployHistory = std::map<std::string, std::vector<DeployRecord>>;

inline constexpr std::size_t MAX_DEPLOYS_PER_PROJECT = 50;
inline constexpr std::string_view DEPLOYS_FILE_NAME = "deploys.json";
inline constexpr std::string_view APP_DATA_UNAVAILABLE = "The app's data folder isn't available";

// The application data folder joined with "deploys.json"; fails with
// APP_DATA_UNAVAILABLE while the folder isn't known.
Result<fs::path> deploys_file_path(const std::optional<fs::path>& app_data_folder);

// Never fails: a missing file, or one that isn't wholly the form record_deploy
// writes (a damaged record, an unknown destination, a member missing or given
// twice, a number that isn't a whole u64, text after the object, invalid
// UTF-8), gives an empty history. Members records don't know are skipped.
DeployHistory load_deploy_history(const fs::path& path);

// Puts the record first in the project's list, keeps its newest 50, and
// replaces the file (creating its folder). One read-change-write at a time in
// the process; a file whose content isn't a history is kept aside first, so its
// records are never silently lost, and a file that couldn't be read at all (an
// I/O error, too many open files, a folder in its place) refuses the record and
// stays as it is. The error is the system's message.
Status record_deploy(const fs::path& path, std::string_view project_id, DeployRecord record);

// The project's newest record with the destination Live.
std::optional<DeployRecord> latest_live_deploy(const DeployHistory& history, std::string_view project_id);

// {destination, themeId, themeName, sha, at} in that order.
nlohmann::ordered_json deploy_record_to_json(const DeployRecord& record);
nlohmann::ordered_json deploy_records_to_json(const std::vector<DeployRecord>& records);

// The file's text: two-space indentation, no final line feed.
std::string deploy_history_text(const DeployHistory& history);

}  // namespace quillmere::shopify
