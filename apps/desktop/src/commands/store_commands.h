#pragma once
// The store commands: connecting a project to its Shopify store through the
// Shopify CLI (store check, the store's themes, the sign-in terminal, the
// Shopify sign-in pages, the storefront password), store data access (the
// CLI's store authorization), the store summary, store ideas and store notes.
// Each body is a function of its inputs and the StoreSettings, so tests reach
// every seam: the CLI's search context, the folders, the opener and the limits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/shopify/search_path.h"
#include "quillmere/workspace/notes.h"
#include "quillmere/workspace/projects.h"
#include "quillmere/workspace/store_profile_builder.h"

namespace quillmere::client {
class SecretStore;
}
namespace quillmere::shell {
class App;
}

namespace quillmere::desktop {

class RunningTurns;

inline constexpr std::string_view STORE_DATA_SCOPES =
    "read_products,read_content,read_online_store_navigation,read_metaobjects,read_files,read_orders";

inline constexpr std::string_view STORE_CHECK_TIMED_OUT = "Shopify CLI timed out";
inline constexpr std::string_view SHOPIFY_CLI_NOT_FOUND = "Shopify CLI not found on PATH";
inline constexpr std::string_view NOT_A_SHOPIFY_PAGE = "That isn't a Shopify page.";
inline constexpr std::string_view STOREFRONT_PASSWORD_INVALID = "Enter the storefront password from your Shopify admin.";
inline constexpr std::string_view NO_STORE_CONNECTED = "This project has no store connected.";
inline constexpr std::string_view STORE_CONNECT_TIMED_OUT = "Shopify didn't hear back in time. Try connecting again.";
inline constexpr std::string_view STORE_CONNECT_UNFINISHED = "Connecting store data didn't finish. Try again.";
inline constexpr std::size_t STOREFRONT_PASSWORD_MAX_BYTES = 200;
inline constexpr std::size_t NOTE_TEXT_CHARS = 240;

// What the store commands reach outside themselves. Start-up needs nothing:
// without managed settings every command uses defaults().
struct StoreSettings {
  // Where the Shopify CLI is looked for; none: the process's own context.
  std::optional<shopify::SearchContext> cli_context;
  // The system's temporary folder when empty.
  std::filesystem::path temp_folder;
  // The user's home folder (the sign-in terminal's working folder).
  std::function<Result<std::filesystem::path>()> home_folder;
  // Opens an address in the default browser.
  std::function<Status(const std::string& url)> open_url;
  // Shopify's account sign-in host and its admin host.
  std::vector<std::string> login_hosts{"accounts.shopify.com", "admin.shopify.com"};
  std::chrono::nanoseconds store_check_limit = std::chrono::seconds(60);
  std::chrono::nanoseconds data_status_limit = std::chrono::seconds(30);
  std::chrono::nanoseconds data_connect_limit = std::chrono::seconds(600);
  // A time limit in place of the store theme list's own 60 seconds (tests).
  std::optional<std::chrono::nanoseconds> theme_list_limit;
  workspace::ProfileHttpOptions profile_http;
  // Whole seconds since the Unix epoch.
  std::function<std::uint64_t()> now;

  static StoreSettings defaults();
  shopify::SearchContext context() const;
  std::filesystem::path temp() const;
};

// store_normalize: the store's domain, or the store-address sentence.
Result<std::string> normalize_store(std::string_view input);

// store_check: null when the CLI lists the store's themes.
Status store_check(const StoreSettings& settings, std::string_view store);

// store_themes: the live theme, then the unpublished ones, each group by id
// from the largest; a failing secret store answers "secret store: …".
Result<nlohmann::ordered_json> store_themes(const StoreSettings& settings, client::SecretStore& secrets,
                                            std::string_view store);

// store_auth_spawn: the CLI's `theme list --store` in a terminal of its own in
// the home folder, its cursor queries answered; answers the terminal's id.
Result<std::uint32_t> spawn_store_auth(PtyManager& manager, const StoreSettings& settings, std::string_view store,
                                       std::uint16_t cols, std::uint16_t rows, PtyChannel on_event);

// open_shopify_login: opens the parsed address (never the raw text) when it is
// https on one of the two login hosts with no explicit port.
Status open_shopify_login(const StoreSettings& settings, std::string_view url);

// The storefront password trimmed, when it is 1 to 200 bytes without control
// characters; else STOREFRONT_PASSWORD_INVALID.
Result<std::string> checked_storefront_password(std::string_view password);

// storefront_password_save: checks the password before anything else, then
// keeps it trimmed under "storefront-password:" and the project's store.
Status storefront_password_save(const std::function<Result<workspace::Project>(const std::string&)>& find_project,
                                client::SecretStore& secrets, const std::string& project_id,
                                std::string_view password);

struct StoreDataStatus {
  bool connected = false;
  std::optional<std::string> by;

  bool operator==(const StoreDataStatus&) const = default;
  nlohmann::ordered_json to_json() const;
};

// The status that the CLI's session list (its whole standard output) gives
// for the store.
StoreDataStatus read_store_sessions(std::string_view output, std::string_view domain);

// store_data_status and store_data_connect.
Result<StoreDataStatus> store_data_status(const StoreSettings& settings, std::string_view store);
Result<StoreDataStatus> store_data_connect(const StoreSettings& settings, std::string_view store);

// The addresses in one line of the CLI's error output that store_data_connect
// opens: the store's authorize page and the CLI's own page on 127.0.0.1,
// each as the parser serialises it, in order, repeats kept.
std::vector<std::string> store_auth_addresses(std::string_view line, std::string_view domain);

// store_summary: builds the profile first (bases as the profile builder
// gives them, the dev server only when `own_dev_server` says the preview shows
// this project's), then {name, sells} from whatever profile is there, or null.
nlohmann::ordered_json store_summary(const StoreSettings& settings, const workspace::Project& project,
                                     bool own_dev_server);

// store_ideas: at most three ideas for the project's theme and profile.
nlohmann::ordered_json store_ideas(const std::filesystem::path& project_folder);

// The notes as the interface sends and receives them.
nlohmann::ordered_json store_notes_to_json(const workspace::StoreNotes& notes);
// A value the argument reader has already checked.
workspace::StoreNotes store_notes_from_json(const nlohmann::json& value);

// The saved list merged with the stored one: squashed, repeats and empty
// texts dropped, unknown kinds made "preference", unchanged notes kept with
// their own author and time, changed or new ones by "you" at `now`; pruned.
std::vector<workspace::Note> merge_saved_notes(const std::vector<workspace::Note>& stored,
                                               const std::vector<workspace::Note>& incoming, std::uint64_t now,
                                               const std::function<std::string()>& new_id);

// store_notes_save: refused while the project's agent turn (or a deploy, or
// another change) holds it, before anything is written; else it holds the
// project itself while outside changes become a checkpoint, the notes and
// brief are written and committed as "Updated store notes".
Result<workspace::StoreNotes> save_store_notes_and_brief(const StoreSettings& settings, RunningTurns& running,
                                                         const std::string& project_id,
                                                         const std::filesystem::path& project_folder,
                                                         const workspace::StoreNotes& incoming);

}  // namespace quillmere::desktop
