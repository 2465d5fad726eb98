#pragma once
// Start-up's first step: a program started from an AI coding-agent session
// inherits that session's variables; they are removed from the process
// environment before any thread starts, so no child process sees them.
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::desktop {

// The process environment block as the system hands it out: "NAME=value"
// entries up to a null entry (like `environ`), and a position in it.
struct EnvBlock {
  const char* const* entries = nullptr;
  std::size_t next = 0;
};

// Exactly AI_AGENT, CLAUDECODE, CLAUDE_PID, CLAUDE_EFFORT or ANTHROPIC_BASE_URL,
// or beginning with CLAUDE_CODE_, CLAUDE_PREVIEW_ or CLAUDE_AGENT_SDK_; byte for byte.
bool is_agent_env_var(std::string_view name);

// The next name in the block that the rule removes, or nothing at its end.
// Names that aren't valid UTF-8 are skipped.
std::optional<std::string> next_agent_env_var(EnvBlock& block);

// When CLAUDECODE is present (any value; the name compared with its case, as
// Linux does), removes every agent variable and writes the "[env]" line;
// answers how many went. Otherwise touches nothing and answers nothing.
Result<std::optional<std::size_t>> clean_agent_environment(std::ostream& diagnostics);

}  // namespace quillmere::desktop
