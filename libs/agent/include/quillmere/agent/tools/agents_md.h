#pragma once
// AGENTS.md: the guide a theme's author may keep in the project folder, beside
// the theme's own folders. The system prompt outlines it and read_file reads it.
#include <filesystem>
#include <optional>

namespace quillmere::agent::tools {

// The guide's path when the project folder holds an entry "AGENTS.md" that is
// a regular file itself: a folder or a symbolic link (even to a file) is no
// guide, so reading it never leaves the project folder.
std::optional<std::filesystem::path> find_agents_md(const std::filesystem::path& project_path);

}  // namespace quillmere::agent::tools
