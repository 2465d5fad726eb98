#pragma once
// The tool check: whether Node.js and the Shopify CLI can be found on the
// search path, in which versions, and whether those are new enough.
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/shopify/search_path.h"

namespace quillmere::shopify {

struct ToolVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const ToolVersion&) const = default;
};

struct Tool {
  std::string_view id;
  std::string_view name;
  std::string_view purpose;
  std::string_view program;
  std::string_view probe_arg;
  ToolVersion minimum;
};

// Node.js, then the Shopify CLI.
extern const std::vector<Tool> TOOLS;

struct ToolStatus {
  std::string id;
  std::string name;
  std::string purpose;
  std::string state;  // "ready", "missing" or "outdated"
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::string minimum;  // "22.12"
  std::vector<std::string> install;
};

// The members in their declared order, nulls for what is missing.
nlohmann::ordered_json to_json(const ToolStatus& status);
nlohmann::ordered_json to_json(const std::vector<ToolStatus>& statuses);

// A version that starts at a digit not glued to a word ("v22.12.0", "3.7",
// "build12 1.2.3" reads 1.2.3), with at least two numbers.
std::optional<ToolVersion> read_version(std::string_view line);

// From a probe's output: standard output unless it is empty, then its first
// line that isn't blank.
std::optional<ToolVersion> version_from_output(std::string_view out, std::string_view err);

// One tool: found on the search path and its version probed within `limit`. A
// tool whose version can't be read isn't ready: it is "outdated" when found.
ToolStatus probe_tool(const Tool& tool, const SearchContext& context, std::chrono::nanoseconds limit);

// Every tool of TOOLS, probed at the same time, in table order.
std::vector<ToolStatus> probe_tools(const SearchContext& context, std::chrono::nanoseconds limit);

class SharedCapture;

// How long the check may take as a whole. The login shell's capture (shared
// with start-up, never started twice) is waited for only `capture_wait`; when it
// hasn't answered by then the probes use the search path as it is now, and
// they get what is left of `limit`, so a slow shell profile never adds its own
// 20 seconds to the probes' 20.
struct EnvCheckLimits {
  std::chrono::nanoseconds limit = std::chrono::seconds(20);
  std::chrono::nanoseconds capture_wait = std::chrono::seconds(5);
};

// The check with its parts given: `context` is called once the wait for the
// capture is over.
std::vector<ToolStatus> env_check(SharedCapture& capture, const std::function<SearchContext()>& context,
                                  const EnvCheckLimits& limits);

// The command's body over the process's capture and search context. Never fails.
std::vector<ToolStatus> env_check();

}  // namespace quillmere::shopify
