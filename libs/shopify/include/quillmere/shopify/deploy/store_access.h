#pragma once
// The store a deploy command talks to, and how its Shopify CLI runs are made.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/shopify/cli.h"
#include "quillmere/shopify/search_path.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

// Built once per command and lent to each of its CLI runs. The password goes
// nowhere but into the child's SHOPIFY_CLI_THEME_TOKEN.
struct StoreAccess {
  std::string store_domain;                // the normalised Shopify domain
  std::optional<std::string> theme_token;  // the store's Theme Access password
};

// Where the CLI is looked for (the process's own search context when unset),
// what stops a run early, the folder that holds download folders (the system's
// temporary folder when unset), and a time limit in place of each run's own
// (so that tests reach it in milliseconds).
struct DeployCliSettings {
  std::optional<SearchContext> context;
  std::stop_token stop;
  std::optional<fs::path> temp_root;
  std::optional<std::chrono::nanoseconds> limit;
};

// One deploy run of the CLI in `folder`, with the access's password, under
// `limit` unless the settings name another.
Result<CliOutput> run_deploy_cli(const StoreAccess& access, const fs::path& folder, std::vector<std::string> args,
                                 std::chrono::nanoseconds limit, const DeployCliSettings& settings);

}  // namespace quillmere::shopify
