#pragma once
// The theme map's reading of sections/: one record per section file with a
// valid name, its line for the map, and the small addable sections.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/theme/file_cache.h"

namespace quillmere::theme::detail {

struct SectionRecord {
  std::string name;
  std::shared_ptr<const ThemeFile> file;  // holds the text and the schema; null when unreadable
  std::string_view text;                  // empty when the file can't be read as UTF-8
  const nlohmann::json& schema;           // null when the file has no readable schema
};

struct Candidate {
  std::size_t lines = 0;
  std::string name;
};

struct SectionsScan {
  std::vector<SectionRecord> records;
  std::vector<std::string> lines;  // one per record, in record order
  std::vector<Candidate> candidates;
};

SectionsScan scan_sections(const std::filesystem::path& root, const nlohmann::json& locale);

}  // namespace quillmere::theme::detail
