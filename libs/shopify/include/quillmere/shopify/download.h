#pragma once
// Downloads of pinned files (the Node.js release, the Dawn theme archive): the
// whole body is held in memory and answered only when its SHA-256 is the one
// the caller expects. Nothing is written to disk, so a corrupt or altered
// download never reaches a folder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

inline constexpr std::string_view DOWNLOAD_MISMATCH =
    "The download didn't match the expected file, so it wasn't used. Try again.";
inline constexpr std::string_view DOWNLOAD_UNREACHABLE =
    "Couldn't download: Quillmere couldn't reach the download server. Check your internet connection and try again.";
inline constexpr std::string_view DOWNLOAD_INTERRUPTED =
    "The download was interrupted. Check your internet connection and try again.";
// Redirects a download follows, each to an https address: release sites and
// source archives answer from mirrors. The digest decides whatever the hops were.
inline constexpr int MAX_DOWNLOAD_REDIRECTS = 10;

struct DownloadOptions {
  // Empty: the user agent recorded at start-up ("Quillmere" when none was).
  std::string user_agent;
  // For the whole request, body included.
  std::chrono::milliseconds limit{600'000};
  // The body is held in memory; a larger one is refused.
  std::size_t max_bytes = 512 * 1024 * 1024;
  // Trust this authority instead of the system's (tests).
  std::optional<fs::path> ca_file;
  // After each received chunk: the bytes so far and the declared length (0
  // when the reply declares none).
  std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
};

// GETs `address` (https only) and answers its body when the status is 2xx and
// the body's SHA-256, as lower-case hex, equals `expected_sha256` exactly.
// Failures, each a sentence for the merchant; a transfer's own error text
// (curl's, which may carry addresses) goes to standard error as a
// "[download]" line instead:
//   DOWNLOAD_UNREACHABLE                         no reply
//   "Couldn't download (<status and reason>)"   a status outside 2xx
//   DOWNLOAD_INTERRUPTED                         the body broke off
//   "The download was interrupted: the file is larger than the limit of <n> bytes"
//   DOWNLOAD_MISMATCH                            any other digest
Result<std::string> download_verified(std::string_view address, std::string_view expected_sha256,
                                      const DownloadOptions& options = {});

}  // namespace quillmere::shopify
