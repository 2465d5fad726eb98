#pragma once
// The theme's design values: the CSS custom properties it defines and uses in
// many files, with scale steps (space-sm, space-md, ...) folded together.
#include <filesystem>
#include <string>
#include <vector>

#include "map/sections.h"

namespace quillmere::theme::detail {

// The "Design values" line, or empty when fewer than two variables qualify.
// `sections` are the section files already read, whose texts are reused.
std::string design_values_line(const std::filesystem::path& root, const std::vector<SectionRecord>& sections);

}  // namespace quillmere::theme::detail
