/*
 * Finds the variables of a coding-agent session and removes them from this process. A scan over
 * the environment block gives one matching name per call, and the cleaner gathers them all before
 * it removes the first. It changes process-wide state, so it has to run while no other thread
 * reads the environment.
 */
#include "app/env_cleanup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "quillmere/text/utf8.h"

extern char** environ;

namespace quillmere::desktop {

bool is_agent_env_var(std::string_view name) {
  static constexpr std::string_view exact[] = {"AI_AGENT", "CLAUDECODE", "CLAUDE_PID", "CLAUDE_EFFORT",
                                               "ANTHROPIC_BASE_URL"};
  static constexpr std::string_view prefixes[] = {"CLAUDE_CODE_", "CLAUDE_PREVIEW_", "CLAUDE_AGENT_SDK_"};
  for (auto candidate : exact)
    if (name == candidate) return true;
  for (auto prefix : prefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

std::optional<std::string> next_agent_env_var(EnvBlock& block) {
  if (!block.entries) return std::nullopt;
  while (const char* entry = block.entries[block.next]) {
    // The position moves on before the entry is judged, so the next call resumes after it whether
    // it was skipped or returned.
    ++block.next;
    std::string_view text(entry);
    // A name may not be empty, so an entry starting with "=" keeps its first "=" in the name.
    const auto equals = text.find('=', 1);
    const std::string_view name = text.substr(0, equals);
    if (!text::is_valid_utf8(name)) continue;
    if (is_agent_env_var(name)) return std::string(name);
  }
  return std::nullopt;
}

Result<std::optional<std::size_t>> clean_agent_environment(std::ostream& diagnostics) {
  if (std::getenv("CLAUDECODE") == nullptr) return std::nullopt;
  // The names are copied first because unsetenv changes the array being walked, and removing
  // during the scan could skip entries. A failure below stops the loop with the earlier names
  // already gone.
  std::vector<std::string> names;
  EnvBlock block{environ, 0};
  while (auto name = next_agent_env_var(block)) names.push_back(std::move(*name));
  for (const auto& name : names) {
    if (::unsetenv(name.c_str()) != 0)
      return fail("can't remove " + name + " from the environment: " + std::strerror(errno));
  }
  diagnostics << "[env] started from a Claude Code session; dropped " << names.size() << " inherited variables"
              << std::endl;
  return names.size();
}

}  // namespace quillmere::desktop
