#include "quillmere/shopify/runtime_paths.h"

namespace quillmere::shopify {

fs::path node_folder(const fs::path& root) { return root / ("node-" + std::string(NODE_VERSION)); }

fs::path cli_folder(const fs::path& root) { return root / ("shopify-cli-" + std::string(SHOPIFY_CLI_VERSION)); }

fs::path cli_bin_folder(const fs::path& root) { return cli_folder(root) / "node_modules/.bin"; }

fs::path node_exe_path(const fs::path& node_dir) { return node_dir / "bin" / "node"; }

bool runtime_ready(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_regular_file(node_exe_path(node_folder(root)), ec)) return false;
  // Any kind of entry counts for the link, even one whose target is gone.
  if (!fs::exists(fs::symlink_status(cli_bin_folder(root) / "shopify", ec))) return false;
  return fs::is_regular_file(cli_folder(root) / ".ready", ec);
}

}  // namespace quillmere::shopify
