/*
 * Asks the update service for a newer release and holds the answer until an install takes it.
 * update_check fills the endpoint's placeholders, sends one request, has read_release_record
 * validate the body and compares the versions. The full Update goes into the PendingUpdate slot,
 * while the caller gets only the UpdateInfo meant for display. A completed check replaces the
 * slot's content, even with nothing, but a failed one returns before touching it. The slot's mutex
 * lets checks and installs run on different threads.
 */
#include "quillmere/updater/updater.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>

#include "quillmere/http/status.h"
#include "quillmere/http/url.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"

namespace quillmere::updater {
namespace {

// Both spellings of a placeholder: as written, and as the URL parser
// percent-encodes braces in a path.
void fill_placeholder(std::string& url, std::string_view name, std::string_view value) {
  // The value is encoded once, before the search, so that its characters can't be read as URL
  // syntax.
  const std::string filled = http::percent_encode_component(value);
  for (const std::string& form : {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
    // The search goes on behind the inserted text, so a value that itself contains the placeholder
    // can't keep the loop running.
    for (auto at = url.find(form); at != std::string::npos; at = url.find(form, at + filled.size())) {
      url.replace(at, form.size(), filled);
    }
  }
}

// A member that is absent, null or not a string gives nullopt in each case, so callers treat them
// alike.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string field_missing(std::string_view name) {
  return "the `" + std::string(name) + "` field was not set on the updater response";
}

}  // namespace

// Never fails: an entry or member of the wrong type leaves the default of UpdaterSettings in
// place.
UpdaterSettings read_updater_settings(const nlohmann::json& entry) {
  UpdaterSettings s;
  if (!entry.is_object()) return s;
  if (auto key = text_member(entry, "pubkey")) s.pubkey = std::string(text::trim(*key));
  if (auto it = entry.find("requireSignedVersion"); it != entry.end() && it->is_boolean()) {
    s.require_signed_version = it->get<bool>();
  }
  if (auto it = entry.find("windows"); it != entry.end() && it->is_object()) {
    if (auto mode = text_member(*it, "installMode")) s.install_mode = *mode;
  }
  return s;
}

UpdateInfo update_info(const Update& update) {
  UpdateInfo info;
  info.version = update.version;
  info.current_version = update.current_version;
  // Blank notes are left out, but notes with any text are passed on untrimmed, with their blank
  // lines.
  if (update.notes && !text::trim(*update.notes).empty()) info.notes = update.notes;
  if (update.date) info.date = format_release_date(*update.date);
  return info;
}

// No update becomes JSON null. For an update all four members are present, with null for missing
// notes or date, and ordered_json keeps them in the order written here.
nlohmann::ordered_json to_json(const std::optional<UpdateInfo>& info) {
  if (!info) return nullptr;
  nlohmann::ordered_json out;
  out["version"] = info->version;
  out["currentVersion"] = info->current_version;
  out["notes"] = info->notes ? nlohmann::ordered_json(*info->notes) : nlohmann::ordered_json(nullptr);
  out["date"] = info->date ? nlohmann::ordered_json(*info->date) : nlohmann::ordered_json(nullptr);
  return out;
}

void PendingUpdate::replace(std::optional<Update> update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

std::optional<Update> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  // exchange empties the slot under the same lock, so two callers can't both get the update.
  // Moving out of the optional alone would leave it holding a moved-from value.
  return std::exchange(update_, std::nullopt);
}

// Only a snapshot: another thread may fill or empty the slot as soon as the lock is released.
bool PendingUpdate::empty() const {
  std::lock_guard lock(mutex_);
  return !update_.has_value();
}

// A variable that is null or empty counts as not set.
bool package_identity_from(bool flatpak_info_exists, const char* snap_variable) {
  return flatpak_info_exists || (snap_variable && *snap_variable);
}

bool has_package_identity() {
  // Worked out once per process, on the first call; later changes to the environment aren't seen.
  // With `ec`, a failed file lookup counts as "not there" instead of throwing.
  static const bool packaged = [] {
    std::error_code ec;
    return package_identity_from(std::filesystem::exists("/.flatpak-info", ec), std::getenv("SNAP"));
  }();
  return packaged;
}

std::string machine_arch() {
  utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

// Gives the endpoint with its placeholders still unfilled. Slashes at the end of the base are cut
// so that the joined path doesn't double them. The parser turns `{{target}}` into
// `%7B%7Btarget%7D%7D`, which is why fill_placeholder looks for both forms.
Result<std::string> update_endpoint(std::string_view base_url) {
  std::string text(base_url);
  while (!text.empty() && text.back() == '/') text.pop_back();
  text += UPDATE_ENDPOINT_PATH;
  auto url = http::parse_url(text);
  if (!url) return fail("bad update endpoint: " + url.error());
  return url->href();
}

// Stops at the first field that is missing or malformed. The result holds only what the response
// says; update_check adds the running version, the settings and the timeout.
Result<Update> read_release_record(std::string_view body, std::string_view platform) {
  auto parsed = text::parse_json(body);
  if (!parsed) return fail("the updater response isn't valid JSON: " + parsed.error());
  const nlohmann::json& record = *parsed;
  if (!record.is_object()) return fail("the updater response isn't a JSON object");
  Update update;
  auto version = text_member(record, "version");
  if (!version) return fail(field_missing("version"));
  // update_check parses this string again and dereferences the result unchecked, so a version that
  // isn't valid must not get past here.
  if (auto ok = parse_semver(*version); !ok) return fail("the `version` field of the updater response: " + ok.error());
  update.version = *version;
  update.notes = text_member(record, "notes");
  // A date is optional, but one that is given and can't be read fails the whole record.
  if (auto date = text_member(record, "pub_date")) {
    auto parsed_date = parse_release_date(*date);
    if (!parsed_date) return fail("the `pub_date` field of the updater response: " + parsed_date.error());
    update.date = *parsed_date;
  }
  // A per-platform record carries the download of each platform; without one
  // the download is at the top level.
  const nlohmann::json* download = &record;
  // A null `platforms` counts as absent. Once it is an object, url and signature come from its
  // entry alone, with no fallback to the top level.
  if (auto platforms = record.find("platforms"); platforms != record.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("the `platforms` field of the updater response isn't an object");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
      return fail("the platform `" + std::string(platform) + "` was not found on the updater response");
    }
    download = &*entry;
  }
  auto url = text_member(*download, "url");
  if (!url) return fail(field_missing("url"));
  auto signature = text_member(*download, "signature");
  if (!signature) return fail(field_missing("signature"));
  auto parsed_url = http::parse_url(*url);
  if (!parsed_url || parsed_url->scheme() != "https") {
    return fail("the `url` field of the updater response isn't an https address");
  }
  update.download_url = parsed_url->href();
  update.signature = *signature;
  return update;
}

// Returns the update to show, or nullopt when there is none. `pending` changes only on the two
// successful returns, so an update found earlier survives a failed check.
Result<std::optional<UpdateInfo>> update_check(const CheckOptions& options, PendingUpdate& pending) {
  const bool packaged = options.packaged ? options.packaged() : has_package_identity();
  if (packaged) {
    // Empties the slot too, so that an install can't pick up an update left from before.
    pending.replace(std::nullopt);
    return std::optional<UpdateInfo>();
  }
  auto endpoint = update_endpoint(options.base_url);
  if (!endpoint) return fail(endpoint.error());
  if (auto scheme = http::url_scheme(*endpoint); !scheme || *scheme != "https") {
    return fail("the update endpoint must use https: " + http::url_without_query(*endpoint));
  }
  // Parsed before the request, so a running version that can't be compared fails without any
  // network traffic.
  auto current = parse_semver(options.current_version);
  if (!current) return fail("the running version: " + current.error());

  std::string url = *endpoint;
  fill_placeholder(url, "target", options.target);
  fill_placeholder(url, "arch", options.arch);
  fill_placeholder(url, "current_version", options.current_version);

  http::ClientOptions client_options = options.http;
  // These override whatever options.http carries for the same fields.
  client_options.https_only = true;
  client_options.timeout = options.timeout;
  client_options.max_body_bytes = MAX_RELEASE_RECORD_BYTES;
  http::Client client(client_options);
  http::Request request;
  request.url = url;
  request.timeout = options.timeout;
  request.set_header("Accept", "application/json");
  auto response = client.send(request);
  if (!response) return fail("Update check request failed: " + response.error());

  std::optional<Update> found;
  if (response->status == 204) {
    // No update.
  } else if (response->status < 200 || response->status > 299) {
    return fail("Update check request failed with status: " + http::describe_status(response->status));
  } else {
    // The platform key joins target and arch, such as "linux-x86_64".
    auto update = read_release_record(response->body, options.target + "-" + options.arch);
    if (!update) return fail(update.error());
    // Strictly newer only: an equal version, or one that differs just in build metadata, leaves
    // `found` empty.
    if (compare_precedence(*parse_semver(update->version), *current) > 0) {
      update->current_version = options.current_version;
      update->settings = options.settings;
      update->timeout = options.timeout;
      found = std::move(*update);
    }
  }
  // Built before `found` is moved into the slot, since it reads from it.
  std::optional<UpdateInfo> info;
  if (found) info = update_info(*found);
  pending.replace(std::move(found));
  return info;
}

}  // namespace quillmere::updater
