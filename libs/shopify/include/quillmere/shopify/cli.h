#pragma once
// One Shopify CLI command run to its end under a time limit.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/process/process.h"
#include "quillmere/shopify/search_path.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

struct CliOutput {
  std::string stdout;  // UTF-8; invalid sequences became U+FFFD
  std::string stderr;
  bool success = false;  // exit code 0
};

inline constexpr std::string_view CLI_TIMED_OUT = "The Shopify CLI timed out";

// The limits callers pass, by run.
namespace cli_limit {
using std::chrono::seconds;
inline constexpr seconds version_probe{20};
inline constexpr seconds store_auth_status{30};
inline constexpr seconds theme_list{60};
inline constexpr seconds store_check{60};
inline constexpr seconds store_data_query{60};
inline constexpr seconds theme_publish{120};
inline constexpr seconds theme_check{180};
inline constexpr seconds theme_pull_editor{300};
inline constexpr seconds npm_install{600};
inline constexpr seconds theme_push{900};
inline constexpr seconds theme_copy{900};
}  // namespace cli_limit

struct CliRun {
  fs::path folder;
  std::vector<std::string> args;  // --store and every other option included
  // The store's Theme Access password, given to the child as
  // SHOPIFY_CLI_THEME_TOKEN; without it the child has no such variable.
  std::optional<std::string> password;
  std::chrono::nanoseconds limit;
  std::stop_token stop;  // the owner going away kills the child
};

// Fails with "shopify: <system message>" when the CLI can't be started or
// watched, and with CLI_TIMED_OUT when the limit passes first (the child's
// whole process group is killed). A command that runs and fails is a CliOutput
// with success false.
Result<CliOutput> run_shopify_cli(const CliRun& run, const SearchContext& context);
Result<CliOutput> run_shopify_cli(const fs::path& folder, std::vector<std::string> args,
                                  std::optional<std::string> password, std::chrono::nanoseconds limit);

// Both streams decoded as UTF-8 with replacement.
CliOutput to_cli_output(process::ProcessOutput output);

}  // namespace quillmere::shopify
