#include "quillmere/agent/tools/agents_md.h"

namespace quillmere::agent::tools {

std::optional<std::filesystem::path> find_agents_md(const std::filesystem::path& project_path) {
  std::error_code ec;
  auto path = project_path / "AGENTS.md";
  // symlink_status: a link is judged as a link, never by what it points to.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  return path;
}

}  // namespace quillmere::agent::tools
