#pragma once
// Theme Check of the files a request changed: the errors Theme Check finds in
// them, or, when Theme Check can't run, the program's own checks of the
// changed theme data files.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/agent/turn/context.h"
#include "quillmere/shopify/theme_check.h"

namespace quillmere::agent::checks {

inline constexpr std::size_t MAX_THEME_CHECK_LINES = 30;

// Errors (not warnings, not known problems) in exactly the changed paths, in
// report order, at most 30: "path:line check: message". Falls back on
// local_data_file_problems when Theme Check can't run. None without a line.
std::optional<std::string> check_theme_of_changed_files(const TurnContext& turn,
                                                        const shopify::ThemeCheckOptions& options = {});

// "path: problem" for each problem of the changed theme data files, in path
// order, at most 30 over all files. A file that can't be read is checked as
// empty text.
std::vector<std::string> local_data_file_problems(const std::filesystem::path& project_folder,
                                                  const ChangedPaths& changed_paths);

}  // namespace quillmere::agent::checks
