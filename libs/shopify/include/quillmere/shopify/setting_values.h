#pragma once
// What every Theme Check user receives: the CLI's findings plus the setting
// value problems Theme Check itself doesn't see, the problems the theme came
// with marked known, and the totals.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/theme/problems.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

struct ThemeCheckReport {
  std::vector<theme::Offense> offenses;
  std::uint32_t errors = 0;        // of severity error, not marked known
  std::uint32_t known_errors = 0;  // marked known
  std::uint32_t warnings = 0;
  std::uint32_t suggestions = 0;  // of severity info
  std::uint32_t files_checked = 0;
};

inline constexpr std::string_view SETTING_VALUE_CHECK = "SettingValue";

// Appends one error finding per problem in the setting values of the JSON
// templates directly in "templates" and the section groups directly in
// "sections" (in byte order of their paths), marks the findings that match the
// project's known problems, and counts. Reads files; never fails.
ThemeCheckReport check_setting_values(const fs::path& theme_folder, std::vector<theme::Offense> offenses);

// The line of the first "<id>" in `text` for the id a problem sentence names
// after "setting '"; 1 when it names none or no line holds it.
std::uint32_t setting_line(std::string_view sentence, std::string_view text);

// The JSON forms the interface receives, members in declared order.
nlohmann::ordered_json to_json(const theme::Offense& offense);
nlohmann::ordered_json to_json(const ThemeCheckReport& report);

}  // namespace quillmere::shopify
