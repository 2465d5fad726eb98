#pragma once
// Finding Node.js and the Shopify CLI on the search path and building the one
// kind of child process command that runs them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/process/process.h"
#include "quillmere/shopify/search_path.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

// The program to start and the arguments that go before the caller's own.
struct ResolvedCommand {
  fs::path program;
  std::vector<std::string> leading_args;
};

// The first executable file named exactly `name` (no endings are tried on
// Linux) in the absolute folders of command_path().
std::optional<fs::path> find_program(std::string_view name, const SearchContext& context);
std::optional<fs::path> find_program(std::string_view name);

// npm installs a command as a symbolic link in node_modules/.bin to a script
// whose first line runs node. Such a link resolves to Node.js (the one beside
// the link, else the one on the search path) with the script as its first
// argument, so the CLI never depends on how its shebang is read. Anything else
// found is started as it is; nothing found gives nothing.
std::optional<ResolvedCommand> resolve_npm_shim(std::string_view name, const SearchContext& context);
std::optional<ResolvedCommand> resolve_npm_shim(std::string_view name);

// The command for `name`: resolved as above, or the bare name (whose start then
// fails) when nothing is found. Its environment is the context's with PATH set
// to command_path(), CI=1 and NO_COLOR=1, and without SHOPIFY_CLI_THEME_TOKEN or
// SHOPIFY_FLAG_STORE_PASSWORD: a credential reaches a child only when its caller
// sets one. Standard input is /dev/null. The caller appends its arguments and
// sets the folder, the time limit and any further variables.
process::ProcessSpec build_command(std::string_view name, const SearchContext& context);
process::ProcessSpec build_command(std::string_view name);

// Removes SHOPIFY_CLI_THEME_TOKEN and SHOPIFY_FLAG_STORE_PASSWORD: a store
// credential the application was started with reaches no child it starts.
void withhold_store_credentials(process::Environment& env);

}  // namespace quillmere::shopify
