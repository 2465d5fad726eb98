/*
 * Carries a pending update through to a restarted program, one stage at a time, each stage
 * stopping the install with a sentence for the user when it fails. The update is taken from its
 * slot, its file collected in memory by HTTP callbacks that also feed the progress messages, then
 * checked against the public key in the update's settings. The order matters: nothing touches the
 * disk until the check has passed, and the terminals keep running until the new file is in place.
 */
#include "quillmere/updater/install.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "quillmere/files/files.h"
#include "quillmere/http/status.h"
#include "quillmere/updater/minisign.h"

namespace quillmere::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

std::string other_signed_version(std::string_view signed_for, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_for) + " but the update endpoint announced version " +
         std::string(announced) +
         ". The endpoint response may have been tampered with to force installing a different release.";
}

// Content-Length as a whole number; none when missing or malformed.
std::optional<std::uint64_t> announced_length(const http::ResponseHead& head) {
  // from_chars takes no sign, leading space or overflowing number, and the end check turns away
  // trailing text such as "12x". Each of these counts as an unknown length, so the download still
  // goes ahead and on_data enforces the limit.
  auto value = head.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

struct Download {
  std::string bytes;
};

// The callbacks below return false to stop the transfer and note why in the locals they capture;
// after the stream ends those notes choose the error text.
Result<Download> download(const Update& update, DownloadProgress& progress, const InstallOptions& options) {
  // A slow link may take long for the whole installer; what fails the download
  // is a wait of `update.timeout` without a new byte (connecting included).
  http::ClientOptions client_options = options.http;
  client_options.https_only = true;
  client_options.timeout = DOWNLOAD_WHOLE_LIMIT;
  http::Client client(client_options);
  http::Request request;
  request.url = update.download_url;
  request.timeout = DOWNLOAD_WHOLE_LIMIT;
  request.headers = update.headers;
  if (!request.header("Accept")) request.set_header("Accept", "application/octet-stream");

  Download out;
  std::optional<std::uint64_t> total;
  std::optional<long> refused_status;
  std::optional<std::string> too_big;
  const auto limit_text = [&] {
    return "The update is larger than the limit of " + std::to_string(options.max_download_bytes) + " bytes.";
  };
  // Started before the request, so time spent connecting counts as waiting. The head and each
  // accepted piece reset it.
  auto last_progress = std::chrono::steady_clock::now();
  bool stalled = false;
  http::StreamHandler handler;
  handler.keep_going = [&] {
    stalled = std::chrono::steady_clock::now() - last_progress > update.timeout;
    return !stalled;
  };
  handler.on_head = [&](const http::ResponseHead& head) {
    last_progress = std::chrono::steady_clock::now();
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return false;
    }
    total = announced_length(head);
    // Checked before the reserve below, so an announced length can't make it allocate more than
    // the limit.
    if (total && *total > options.max_download_bytes) {
      too_big = limit_text();
      return false;
    }
    if (total) out.bytes.reserve(static_cast<std::size_t>(*total));
    return true;
  };
  handler.on_data = [&](std::string_view piece) {
    // Still needed after the head's check, as the length may be missing or wrong. With a limit of
    // 100 and 90 bytes held, a piece of 10 is kept and one of 11 ends the download.
    if (out.bytes.size() + piece.size() > options.max_download_bytes) {
      too_big = limit_text();
      return false;
    }
    out.bytes.append(piece);
    last_progress = std::chrono::steady_clock::now();
    progress.piece(piece.size(), total);
    return true;
  };
  auto head = client.stream(request, handler);
  // The callbacks' own reasons come before the client's error, so the user reads the actual cause
  // and not a general transfer failure.
  if (refused_status) return fail("Download request failed with status: " + http::describe_status(*refused_status));
  if (too_big) return fail(*too_big);
  if (stalled)
    return fail("Download request failed: the download stopped arriving. Check your internet connection and try "
                "again.");
  if (!head) return fail("Download request failed: " + head.error());
  return out;
}

// The version is read from the comment verify_minisign answers, never straight from the signature,
// so it has been authenticated first. It is compared as text, not by precedence: "1.2.3" and
// "1.2.3+b" don't match.
Status verify(const Update& update, std::string_view bytes) {
  auto key = read_public_key(update.settings.pubkey);
  if (!key) return fail(key.error());
  auto signature = read_signature(update.signature);
  if (!signature) return fail(signature.error());
  auto comment = verify_minisign(*key, *signature, bytes);
  if (!comment) return fail(comment.error());
  if (update.settings.require_signed_version) {
    auto version = signed_version(*comment);
    if (!version) return fail(kUnsignedVersion);
    if (*version != update.version) return fail(other_signed_version(*version, update.version));
  }
  return {};
}

Result<fs::path> resolve_executable(const InstallOptions& options) {
  std::error_code ec;
  fs::path path = options.executable ? *options.executable : fs::path("/proc/self/exe");
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail("Couldn't find the program's file to update: " + ec.message() + ".");
  if (!fs::is_regular_file(resolved, ec)) return fail("Couldn't find the program's file to update: it isn't a file.");
  return resolved;
}

}  // namespace

// Both message paths end here, so an exception from the sink can't unwind through the HTTP
// client's callback.
void DownloadProgress::send(const nlohmann::ordered_json& message) {
  try {
    sink_.send(message);
  } catch (...) {
    // The interface has gone away; the download goes on.
  }
}

void DownloadProgress::piece(std::uint64_t length, std::optional<std::uint64_t> total) {
  const nlohmann::ordered_json total_json = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  if (!started_) {
    started_ = true;
    nlohmann::ordered_json started;
    started["type"] = "started";
    started["total"] = total_json;
    send(started);
  }
  received_ += length;
  // With a total of 400000 and pieces of 100000, nothing is sent at 100000 or 200000, a message
  // goes out at 300000, and 400000 is reported for completing the total though just 100000 came
  // since.
  if (received_ - last_reported_ >= PROGRESS_STEP_BYTES || (total && received_ == *total)) {
    last_reported_ = received_;
    nlohmann::ordered_json progress;
    progress["type"] = "progress";
    progress["downloaded"] = received_;
    progress["total"] = total_json;
    send(progress);
  }
}

// Sent once the bytes are in but before they are verified, so a failure can still follow
// "installing".
void DownloadProgress::finished() { send(nlohmann::ordered_json{{"type", "installing"}}); }

Status update_install(PendingUpdate& pending, ProgressSink& sink, const InstallOptions& options) {
  // Taking empties the slot, so a second call running at the same time finds no update and can't
  // install the same one twice.
  std::optional<Update> update = pending.take();
  if (!update) return fail(NO_UPDATE_TO_INSTALL);

  DownloadProgress progress(sink);
  auto downloaded = download(*update, progress, options);
  if (!downloaded) return fail(downloaded.error());
  progress.finished();

  if (auto ok = verify(*update, downloaded->bytes); !ok) return ok;
  auto executable = resolve_executable(options);
  if (!executable) return fail(executable.error());
  // A new file renamed over the old one: the running program keeps its own
  // copy, and a failure part-way leaves the old file whole.
  if (auto ok = files::write_file_atomic(*executable, downloaded->bytes, fs::perms(0755)); !ok) {
    return fail("Couldn't install the update: " + ok.error() + ".");
  }

  // Done before the restart because a successful exec never comes back here, and after the write
  // so a failed install costs nobody a terminal.
  if (options.stop_all_terminals) options.stop_all_terminals();
  if (!options.restart) return {};
  // The new file is already in place here, so the message asks for a reopen, not another install.
  if (auto ok = options.restart(*executable); !ok) {
    return fail("The update was installed, but Quillmere couldn't restart (" + ok.error() +
                "). Quit and reopen Quillmere to finish.");
  }
  return {};
}

Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path resolved = fs::canonical("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return resolved;
}

Status restart_process(const fs::path& executable) {
  auto cmdline = files::read_file("/proc/self/cmdline");
  if (!cmdline) return fail("couldn't read this program's arguments: " + cmdline.error());
  std::vector<std::string> args;
  std::string_view rest = *cmdline;
  // Arguments in cmdline each end with a NUL: "app\0--x\0" gives "app" and "--x", and an empty
  // argument between two NULs is kept. Text without a final NUL is taken whole.
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (args.empty()) args.push_back(executable.string());
  // These pointers lead into the strings of `args`, which must not change or grow from here on.
  // execv needs the null at the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Buffered output would be lost in the exec, which replaces the process's memory without
  // flushing stdio.
  std::fflush(nullptr);
  // Marked rather than closed: if the exec fails, this program keeps working.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), argv.data());
  return fail(files::system_message(errno));
}

}  // namespace quillmere::updater
