#pragma once
// The steps of the toolchain install, each failing with the merchant's sentence.
#include <string>
#include <string_view>

#include "quillmere/shopify/toolchain.h"

namespace quillmere::shopify::detail {

// Downloads the Node.js archive into memory, reporting each chunk, and checks
// its digest.
Result<std::string> download_node(const ToolchainSettings& settings, InstallChannel& channel);

// Unpacks the archive into a fresh ".node-<token>" folder and renames it to
// the Node.js folder, which it replaces.
Status place_node(const ToolchainSettings& settings, const fs::path& root, std::string archive);

// Writes the CLI's npm project and runs `npm ci` in it unless the toolchain is
// ready; writes the ready marker after npm succeeded.
Status install_cli(const ToolchainSettings& settings, const fs::path& root);

// The last line of a child's standard error (invalid UTF-8 replaced, its line
// end removed), or "unknown error" when it holds no line.
std::string last_error_line(std::string_view stderr_bytes);

}  // namespace quillmere::shopify::detail
