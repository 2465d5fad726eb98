// The coding-agent variables: which names go, and the clean-up of the real
// process environment (each test case runs in a process of its own under CTest).
#include <gtest/gtest.h>

#include <sstream>

#include "app/env_cleanup.h"

namespace quillmere::desktop {
namespace {

TEST(AgentEnvVar, NamesAreMatchedExactlyOrByPrefixWithTheirCase) {
  const std::pair<const char*, bool> cases[] = {
      {"AI_AGENT", true},           {"CLAUDECODE", true},       {"CLAUDE_PID", true},
      {"CLAUDE_EFFORT", true},      {"ANTHROPIC_BASE_URL", true}, {"CLAUDE_CODE_", true},
      {"CLAUDE_PREVIEW_", true},    {"CLAUDE_AGENT_SDK_", true},  {"CLAUDE_CODE_ENTRYPOINT", true},
      {"CLAUDE_AGENT_SDK_VERSION", true}, {"CLAUDE_EFFORTS", false}, {"CLAUDE_PIDS", false},
      {"AI_AGENTS", false},         {"ANTHROPIC_API_KEY", false}, {"claude_code_x", false},
      {"claudecode", false},        {"CLAUDE_CODE", false},       {"XCLAUDECODE", false},
      {"", false},
  };
  for (const auto& [name, removed] : cases) EXPECT_EQ(is_agent_env_var(name), removed) << name;
}

TEST(AgentEnvVar, TheBlockIsWalkedInOrderSkippingNamesThatArentUnicode) {
  const char* entries[] = {"PATH=/bin",          "CLAUDECODE=1",  "CLAUDE_\xff_CODE=1", "CLAUDE_CODE_\xff=1",
                           "AI_AGENT=",          "=weird",        "CLAUDE_PID",         "ANTHROPIC_BASE_URL=x=y",
                           nullptr};
  EnvBlock block{entries, 0};
  std::vector<std::string> names;
  while (auto name = next_agent_env_var(block)) names.push_back(*name);
  EXPECT_EQ(names, (std::vector<std::string>{"CLAUDECODE", "AI_AGENT", "CLAUDE_PID", "ANTHROPIC_BASE_URL"}));
  EXPECT_FALSE(next_agent_env_var(block));
}

struct CleanupCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> set;
  std::optional<std::size_t> dropped;  // nothing: no clean-up, no line
  std::vector<const char*> stay;
};

void PrintTo(const CleanupCase& c, std::ostream* out) { *out << c.name; }

class Cleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(Cleanup, RemovesTheVariablesOnlyFromACodingAgentSession) {
  for (const char* name : {"CLAUDECODE", "claudecode", "ANTHROPIC_BASE_URL", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_PIDS"})
    ::unsetenv(name);
  for (const auto& [name, value] : GetParam().set) ::setenv(name, value, 1);
  std::ostringstream out;
  auto result = clean_agent_environment(out);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, GetParam().dropped);
  if (GetParam().dropped) {
    EXPECT_EQ(out.str(), "[env] started from a Claude Code session; dropped " + std::to_string(*GetParam().dropped) +
                             " inherited variables\n");
    for (const auto& [name, value] : GetParam().set) {
      const bool stays = std::find_if(GetParam().stay.begin(), GetParam().stay.end(),
                                      [&](const char* s) { return std::string(s) == name; }) != GetParam().stay.end();
      EXPECT_EQ(std::getenv(name) != nullptr, stays) << name;
    }
  } else {
    EXPECT_EQ(out.str(), "");
    for (const auto& [name, value] : GetParam().set) EXPECT_NE(std::getenv(name), nullptr) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cleanup,
    ::testing::Values(
        CleanupCase{"EmptyValueCounts", {{"CLAUDECODE", ""}}, 1, {}},
        CleanupCase{"ThreeGo",
                    {{"CLAUDECODE", "1"}, {"ANTHROPIC_BASE_URL", "http://x"}, {"CLAUDE_CODE_ENTRYPOINT", "cli"}},
                    3,
                    {}},
        CleanupCase{"LookalikesStay", {{"CLAUDECODE", "1"}, {"CLAUDE_PIDS", "2"}}, 1, {"CLAUDE_PIDS"}},
        CleanupCase{"NoSessionNoCleanup", {{"CLAUDE_CODE_ENTRYPOINT", "cli"}}, std::nullopt, {}},
        // Linux looks names up with their case: a lower-case name is another variable.
        CleanupCase{"LowerCaseTriggersNothing", {{"claudecode", "1"}}, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::desktop
