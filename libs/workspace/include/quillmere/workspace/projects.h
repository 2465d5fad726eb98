#pragma once
// The project list: projects.json in the application data folder, one record per
// project folder. Callers pass the file's path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::workspace {

struct Project {
  std::string id;
  std::string name;
  std::string path;  // the project folder; records are matched by this text
  std::optional<std::string> store_domain;
  std::uint64_t created_at = 0;

  bool operator==(const Project&) const = default;
};

// The records in file order; a missing, unreadable or invalid file gives none.
std::vector<Project> load_projects(const std::filesystem::path& projects_json);

// Replaces the record with the same `path` (or adds one) and puts it last. Saves
// are serialised in the process; an unreadable file is kept aside, never erased.
Status save_project(const std::filesystem::path& projects_json, const Project& project);

}  // namespace quillmere::workspace
