#pragma once
// Installing and reporting the application's own toolchain under its runtime
// folder: a pinned Node.js, downloaded, checked against its published digest
// and unpacked, and the pinned Shopify CLI, installed with that Node.js's own
// npm from the lock built into the program (resources.h).
//
// Linux: the Node.js archive is the Linux x64 tar.gz (Windows: the win-x64
// zip); its top folder holds bin/node and lib/node_modules/npm/bin/npm-cli.js,
// and npm runs as that node with npm-cli.js.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/process/environment.h"
#include "quillmere/shopify/download.h"
#include "quillmere/shopify/runtime_paths.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

inline constexpr std::string_view NODE_PLATFORM = "linux-x64";
inline constexpr std::string_view NODE_ARCHIVE_KIND = "tar.gz";
// The published SHA-256 of node-v22.23.3-linux-x64.tar.gz.
inline constexpr std::string_view NODE_ARCHIVE_SHA256 =
    "1084aa36196bba4c3a5e69a1ee388a6e4ff729dad09445fbcd434b28fe3c24af";
inline constexpr std::string_view NODE_DOWNLOAD_BASE = "https://nodejs.org";

// One message on the install's channel.
struct InstallProgress {
  enum class Step { Download, Install, Done };
  Step step = Step::Install;
  std::uint64_t done = 0;   // Download: bytes received so far
  std::uint64_t total = 0;  // Download: the declared length, 0 when none

  // {"step":"download","done":…,"total":…}, {"step":"install"} or {"step":"done"}.
  nlohmann::ordered_json to_json() const;
};

// Where the install's progress goes (the command's onEvent channel).
class InstallChannel {
 public:
  virtual ~InstallChannel() = default;
  // False when the message couldn't be delivered; the install goes on anyway.
  virtual bool send(const InstallProgress& message) = 0;
};

struct ToolchainSettings {
  // Nothing when the application data folder isn't known.
  std::optional<fs::path> runtime_root;
  std::string download_base{NODE_DOWNLOAD_BASE};
  std::string archive_sha256{NODE_ARCHIVE_SHA256};
  std::string user_agent = "Quillmere";
  // For the whole download, body included.
  std::chrono::milliseconds download_limit{600'000};
  std::chrono::milliseconds npm_limit{600'000};
  // The archive is held in memory; a larger body is refused.
  std::size_t max_archive_bytes = 512 * 1024 * 1024;
  // Trust this authority instead of the system's (tests).
  std::optional<fs::path> ca_file;
  // npm's environment before PATH and its own settings are set.
  process::Environment environment;
  // Moves the unpacked Node.js folder into place; empty: std::filesystem::rename.
  // Tests put a failing one here, since nothing else makes that rename fail.
  std::function<void(const fs::path& from, const fs::path& to, std::error_code& ec)> rename_folder;

  // The recorded runtime folder and user agent, the built-in download site
  // and digest, and this process's environment.
  static ToolchainSettings current();
};

// <base>/dist/v<NODE_VERSION>/node-v<NODE_VERSION>-<NODE_PLATFORM>.<NODE_ARCHIVE_KIND>
std::string node_download_url(std::string_view base);

// Makes the toolchain complete, skipping every step whose result is in place:
// download, check and unpack Node.js when bin/node is missing, then write the
// CLI's npm project and run `npm ci` unless the toolchain is ready. Progress:
// "download" for each received chunk, "install" once the archive is checked and
// again once Node.js is in place, "done" last. Installs into one runtime folder
// run one at a time; a later one then finds the earlier one's work in place.
// The error is the sentence for the merchant.
Status runtime_install(const ToolchainSettings& settings, InstallChannel& channel);

// The answer of the status command.
struct RuntimeStatus {
  bool ready = false;  // the runtime folder is known and the toolchain in it complete
  bool supported = true;
  std::string_view node_version = NODE_VERSION;
  std::string_view shopify_cli_version = SHOPIFY_CLI_VERSION;

  // {"ready", "supported", "nodeVersion", "shopifyCliVersion"}, in that order.
  nlohmann::ordered_json to_json() const;
};

// Never fails: a missing folder or missing files read as not ready.
RuntimeStatus runtime_status(const std::optional<fs::path>& root);
RuntimeStatus runtime_status();

}  // namespace quillmere::shopify
