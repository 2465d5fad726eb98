#pragma once
// The layout of the application's own toolchain under its runtime folder:
//   node-<NODE_VERSION>/bin/node                        Node.js
//   shopify-cli-<SHOPIFY_CLI_VERSION>/                   the CLI's npm project
//     node_modules/.bin/shopify                         npm's link to the CLI script
//     .ready                                            written last by the install
#include <filesystem>
#include <string_view>

namespace quillmere::shopify {

namespace fs = std::filesystem;

inline constexpr std::string_view NODE_VERSION = "22.23.3";
// The newest published 4.x of @shopify/cli.
inline constexpr std::string_view SHOPIFY_CLI_VERSION = "4.8.2";

fs::path node_folder(const fs::path& root);
fs::path cli_folder(const fs::path& root);
// The folder of npm's command links inside the CLI's project.
fs::path cli_bin_folder(const fs::path& root);

// The Node.js program inside a Node.js folder (bin/node on Linux).
fs::path node_exe_path(const fs::path& node_dir);

// True when Node.js, the CLI's link and the ready marker are all in place.
bool runtime_ready(const fs::path& root);

}  // namespace quillmere::shopify
