#pragma once
// How this theme's sections are usually built: the settings and snippets that
// many of them share, and which small sections follow that pattern best.
#include <cstddef>
#include <string>
#include <vector>

#include "map/sections.h"

namespace quillmere::theme::detail {

struct SectionPattern {
  std::vector<std::string> shared_settings;  // at most 6 ids
  std::vector<std::string> shared_snippets;  // at most 6 names
  std::string text;                          // the "How sections are built" block, or empty
};

// Sections with a schema object, section-group files left out.
bool is_pattern_section(const SectionRecord& record);

SectionPattern build_section_pattern(const std::vector<SectionRecord>& records);

// Shared settings the section defines plus shared snippets it renders.
std::size_t pattern_score(const std::vector<SectionRecord>& records, const SectionPattern& pattern,
                          const std::string& name);

// Candidates close to the best score first, then the shortest; stable.
void rank_candidates(std::vector<Candidate>& candidates, const std::vector<SectionRecord>& records,
                     const SectionPattern& pattern);

}  // namespace quillmere::theme::detail
