#pragma once
// The update install: downloads the pending update with progress messages,
// verifies its minisign signature and signed version, replaces the running
// executable atomically, stops the terminals and restarts. Blocking: run it on
// a task of the async runtime.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/http/client.h"
#include "quillmere/updater/updater.h"

namespace quillmere::updater {

// The download is held in memory until verified; larger ones are refused.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 256ull * 1024 * 1024;
// Progress messages are thinned to one per this many bytes received.
inline constexpr std::uint64_t PROGRESS_STEP_BYTES = 262144;
// The download fails after the update's `timeout` without a new byte; the
// whole transfer only has this outer bound, so a slow link still gets there.
inline constexpr std::chrono::hours DOWNLOAD_WHOLE_LIMIT{24};

inline constexpr const char* NO_UPDATE_TO_INSTALL = "No update to install — check again.";

// The channel `onEvent` of update_install. A message that can't be delivered
// is the sink's to drop; the install goes on.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void send(const nlohmann::ordered_json& message) = 0;
};

// UpdateProgress messages for one download: "started" {total} with the first
// piece, "progress" {downloaded, total} once at least PROGRESS_STEP_BYTES came
// since the last one or when all announced bytes are in, "installing" at the end.
class DownloadProgress {
 public:
  explicit DownloadProgress(ProgressSink& sink) : sink_(sink) {}
  void piece(std::uint64_t length, std::optional<std::uint64_t> total);
  void finished();
  std::uint64_t received() const { return received_; }

 private:
  void send(const nlohmann::ordered_json& message);
  ProgressSink& sink_;
  bool started_ = false;
  std::uint64_t received_ = 0;
  std::uint64_t last_reported_ = 0;
};

struct InstallOptions {
  // Authority and user agent (https only is enforced whatever is set here).
  http::ClientOptions http;
  // The program file to replace; none means the running one (/proc/self/exe).
  // A symbolic link is resolved, so its target is replaced.
  std::optional<std::filesystem::path> executable;
  // Stops every terminal still registered (the exit handler's routine).
  std::function<void()> stop_all_terminals;
  // Starts the installed program in place of this one; returns only on failure
  // (or in tests). Gets the resolved path of the replaced file.
  std::function<Status(const std::filesystem::path& executable)> restart;
  std::uint64_t max_download_bytes = MAX_DOWNLOAD_BYTES;
};

// The update_install command. Takes the pending update (NO_UPDATE_TO_INSTALL
// when there is none; it isn't put back after a failure), downloads it,
// verifies it, writes it over the executable (any failure before that leaves
// the file as it was and no temporary file), stops the terminals and restarts.
Status update_install(PendingUpdate& pending, ProgressSink& progress, const InstallOptions& options);

// The resolved path of the running executable.
Result<std::filesystem::path> running_executable();

// Re-executes `executable` with this process's arguments and environment.
// Every descriptor above standard error is marked close-on-exec first, so the
// new program starts without this one's sockets and files. Returns only when
// the exec failed.
Status restart_process(const std::filesystem::path& executable);

}  // namespace quillmere::updater
