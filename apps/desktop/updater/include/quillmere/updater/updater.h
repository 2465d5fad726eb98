#pragma once
// The update check: asks the maker's service whether a newer release is
// published, keeps what the install needs in PendingUpdate, and answers a short
// summary for the interface. Blocking: run it on a task of the async runtime.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/http/client.h"
#include "quillmere/updater/version.h"

namespace quillmere::updater {

// The check's whole request; for the download, the longest wait without a new byte.
inline constexpr std::chrono::milliseconds UPDATE_TIMEOUT{30000};
// Appended to the service base URL; the updater fills the placeholders in.
inline constexpr const char* UPDATE_ENDPOINT_PATH = "/updates/check/{{target}}/{{arch}}/{{current_version}}";
// The release record is a small JSON object.
inline constexpr std::size_t MAX_RELEASE_RECORD_BYTES = 1024 * 1024;

// The updater's settings from the embedded configuration (entry "updater").
struct UpdaterSettings {
  std::string pubkey;  // base64 of a minisign public key file
  bool require_signed_version = true;
  std::string install_mode = "passive";
};

// Reads the configuration's "updater" entry: `pubkey` trimmed (empty when
// missing or not text), `requireSignedVersion` (true unless it is false), and
// `windows.installMode`.
UpdaterSettings read_updater_settings(const nlohmann::json& entry);

// What a check found, with everything the install needs.
struct Update {
  std::string version;          // the release's
  std::string current_version;  // the running program's
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;
  std::string download_url;  // an https address, as the URL parser serialised it
  std::string signature;     // base64 of the minisign signature file
  std::vector<http::Header> headers;  // extra headers of the download request
  UpdaterSettings settings;
  std::chrono::milliseconds timeout = UPDATE_TIMEOUT;
};

// The answer of a check that found an update.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;  // none when empty or only white space
  std::optional<std::string> date;   // format_release_date's form
};

UpdateInfo update_info(const Update& update);
// {version, currentVersion, notes, date} in that order; null when none.
nlohmann::ordered_json to_json(const std::optional<UpdateInfo>& info);

// The managed slot holding the outcome of the last completed check until an
// install takes it. The lock is held for one exchange only.
class PendingUpdate {
 public:
  // Replaces what was held (the earlier update is dropped).
  void replace(std::optional<Update> update);
  // Takes the held update out, leaving the slot empty.
  std::optional<Update> take();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Update> update_;
};

// True inside a Flatpak (/.flatpak-info) or Snap ($SNAP) sandbox, which
// update the program themselves. Worked out once per process.
bool has_package_identity();
// The rule itself, for the two facts it reads.
bool package_identity_from(bool flatpak_info_exists, const char* snap_variable);

// The processor architecture as the update endpoint names it ("x86_64").
std::string machine_arch();

struct CheckOptions {
  std::string base_url;         // the service base URL
  std::string current_version;  // the running version
  UpdaterSettings settings;
  std::string target = "linux";
  std::string arch = machine_arch();
  std::chrono::milliseconds timeout = UPDATE_TIMEOUT;
  // Authority and user agent (https only is enforced whatever is set here).
  http::ClientOptions http;
  // Whether the program is packaged; defaults to has_package_identity.
  std::function<bool()> packaged;
};

// The endpoint with its placeholders, from the service base URL (every
// trailing "/" removed); "bad update endpoint: {}" when it isn't a URL.
Result<std::string> update_endpoint(std::string_view base_url);

// The update_check command: null when there is no newer release or the program
// is packaged (the slot is emptied then), else the summary; the slot keeps
// the outcome. A failure leaves the slot as it was.
Result<std::optional<UpdateInfo>> update_check(const CheckOptions& options, PendingUpdate& pending);

// Reads a release record (the JSON body of a successful check) for the
// platform key "<target>-<arch>"; exposed for the record's own tests.
Result<Update> read_release_record(std::string_view body, std::string_view platform);

}  // namespace quillmere::updater
