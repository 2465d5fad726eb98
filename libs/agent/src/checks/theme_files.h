#pragma once
// File reads shared by the checks: a theme file now, and as it was when the
// request started.
#include <filesystem>
#include <optional>
#include <string>

#include "quillmere/files/files.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/workspace/git.h"

namespace quillmere::agent::checks {

// The file's text in the project folder; empty when it can't be read.
inline std::string current_text(const std::filesystem::path& folder, const std::string& path) {
  auto text = read_project_file(folder / path);
  return text ? std::move(*text) : std::string();
}

// The file's text at `checkpoint`; none when it can't be read there (most
// often because the request created it).
inline std::optional<std::string> text_at(const std::filesystem::path& folder, const std::string& checkpoint,
                                          const std::string& path) {
  auto text = workspace::file_at_checkpoint_blocking(folder, checkpoint, path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace quillmere::agent::checks
