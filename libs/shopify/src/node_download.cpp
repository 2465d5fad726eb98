/*
 * Downloads the Node.js archive with the limits and expected digest from the toolchain settings,
 * reporting progress through the install channel. The callback may hold the channel by reference
 * because it is used only during the call below.
 */
#include "quillmere/shopify/download.h"
#include "toolchain_steps.h"

namespace quillmere::shopify::detail {

Result<std::string> download_node(const ToolchainSettings& settings, InstallChannel& channel) {
  DownloadOptions options;
  options.user_agent = settings.user_agent;
  options.limit = settings.download_limit;
  options.max_bytes = settings.max_archive_bytes;
  options.ca_file = settings.ca_file;
  options.on_progress = [&channel](std::uint64_t done, std::uint64_t total) {
    channel.send({InstallProgress::Step::Download, done, total});
  };
  return download_verified(node_download_url(settings.download_base), settings.archive_sha256, options);
}

}  // namespace quillmere::shopify::detail
