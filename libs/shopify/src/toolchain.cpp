/*
 * Installs the Node.js runtime and the Shopify CLI below one root folder and reports on their
 * state. ToolchainSettings::current gathers the recorded root, user agent and environment;
 * runtime_install then downloads and places Node.js if needed and installs the CLI with it,
 * sending its progress through the channel.
 */
#include "quillmere/shopify/toolchain.h"

#include "quillmere/files/files.h"
#include "quillmere/shopify/runtime_paths.h"
#include "quillmere/shopify/startup.h"
#include "toolchain_steps.h"

namespace quillmere::shopify {

nlohmann::ordered_json InstallProgress::to_json() const {
  switch (step) {
    case Step::Download:
      return {{"step", "download"}, {"done", done}, {"total", total}};
    case Step::Install:
      return {{"step", "install"}};
    case Step::Done:
      break;
  }
  return {{"step", "done"}};
}

ToolchainSettings ToolchainSettings::current() {
  ToolchainSettings settings;
  settings.runtime_root = shopify::runtime_root();
  settings.user_agent = download_user_agent();
  settings.environment = process::Environment::current();
  return settings;
}

// For version V the path after base is /dist/vV/node-vV-, then the platform, a dot and the archive
// kind.
std::string node_download_url(std::string_view base) {
  const std::string version(NODE_VERSION);
  return std::string(base) + "/dist/v" + version + "/node-v" + version + "-" + std::string(NODE_PLATFORM) + "." +
         std::string(NODE_ARCHIVE_KIND);
}

// A failed step returns at once, so Done is sent only when both parts are in place.
Status runtime_install(const ToolchainSettings& settings, InstallChannel& channel) {
  if (!settings.runtime_root) return fail("The app's data folder isn't available");
  const fs::path& root = *settings.runtime_root;
  // One install at a time: a second one would delete the Node.js folder that
  // the first one's npm runs from. It waits, then finds the work in place.
  const auto guard = files::lock_path(root);

  std::error_code ec;
  // An existing node executable skips the download, so a retry after a failed CLI install picks up
  // at the second part.
  if (!fs::is_regular_file(node_exe_path(node_folder(root)), ec)) {
    auto archive = detail::download_node(settings, channel);
    if (!archive) return fail(archive.error());
    channel.send({InstallProgress::Step::Install});
    if (auto placed = detail::place_node(settings, root, std::move(*archive)); !placed) return placed;
  }
  channel.send({InstallProgress::Step::Install});
  if (auto installed = detail::install_cli(settings, root); !installed) return installed;
  channel.send({InstallProgress::Step::Done});
  return {};
}

nlohmann::ordered_json RuntimeStatus::to_json() const {
  return {{"ready", ready},
          {"supported", supported},
          {"nodeVersion", node_version},
          {"shopifyCliVersion", shopify_cli_version}};
}

// Without a root there is nowhere to look, and ready is false.
RuntimeStatus runtime_status(const std::optional<fs::path>& root) {
  RuntimeStatus status;
  status.ready = root && runtime_ready(*root);
  return status;
}

RuntimeStatus runtime_status() { return runtime_status(runtime_root()); }

}  // namespace quillmere::shopify
