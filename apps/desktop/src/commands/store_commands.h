#pragma once
// The store commands: connecting a project to its Shopify store through the
// Shopify CLI (store check, the store's themes, the sign-in terminal, the
// Shopify sign-in pages, the storefront password), store data access (the
// CLI's store authorization), the store summary, store ideas and store notes.
// Each body is a function of its inputs and the command services, so tests
// reach every seam: the CLI's search context, the folders, the opener, the
// clock and the store limits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/services.h"
#include "quillmere/async/result.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/process/process.h"
#include "quillmere/shell/bridge.h"
#include "quillmere/workspace/notes.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::client {
class SecretStore;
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

using shell::Json;

// A run of the Shopify CLI for the store commands, with these arguments and
// time limit, and no credential.
process::ProcessSpec store_cli_command(const CommandServices& services, std::vector<std::string> args,
                                       std::chrono::nanoseconds limit);
// Runs it to its end: its output whatever its exit code, `timed_out` when the
// limit passed first, else the system's message.
Result<process::ProcessOutput> run_store_cli(const process::ProcessSpec& spec, std::string_view timed_out);

// store_normalize: the store's domain, or the store-address sentence.
Result<std::string> normalize_store(std::string_view input);

// store_check: null when the CLI lists the store's themes.
Status store_check(const CommandServices& services, std::string_view store);

// store_themes: the live theme, then the unpublished ones, each group by id
// from the largest, listed with the store's access; a failing secret store
// answers "secret store: …".
Result<Json> store_themes(const CommandServices& services, std::string_view store);

// store_auth_spawn: the CLI's `theme list --store` in a terminal of its own in
// the home folder, its cursor queries answered; answers the terminal's id.
Result<std::uint32_t> spawn_store_auth(PtyManager& manager, const CommandServices& services, std::string_view store,
                                       std::uint16_t cols, std::uint16_t rows, PtyChannel on_event);

// open_shopify_login: opens the parsed address (never the raw text) when it is
// https on one of the two login hosts with no explicit port.
Status open_shopify_login(const CommandServices& services, std::string_view url);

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
  Json to_json() const;
};

// The status that the CLI's session list (its whole standard output) gives
// for the store.
StoreDataStatus read_store_sessions(std::string_view output, std::string_view domain);

// store_data_status and store_data_connect.
Result<StoreDataStatus> store_data_status(const CommandServices& services, std::string_view store);
Result<StoreDataStatus> store_data_connect(const CommandServices& services, std::string_view store);

// The addresses in one line of the CLI's error output that store_data_connect
// opens: the store's authorize page and the CLI's own page on 127.0.0.1,
// each as the parser serialises it, in order, repeats kept.
std::vector<std::string> store_auth_addresses(std::string_view line, std::string_view domain);

// store_summary: builds the profile first (bases as the profile builder
// gives them, the dev server only when `own_dev_server` says the preview shows
// this project's), then {name, sells} from whatever profile is there, or null.
Json store_summary(const CommandServices& services, const workspace::Project& project, bool own_dev_server);

// store_ideas: at most three ideas for the project's theme and profile.
Json store_ideas(const std::filesystem::path& project_folder);

// The notes as the interface sends and receives them.
Json store_notes_to_json(const workspace::StoreNotes& notes);
// A value the argument reader has already checked.
workspace::StoreNotes store_notes_from_json(const Json& value);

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
Result<workspace::StoreNotes> save_store_notes_and_brief(const CommandServices& services, RunningTurns& running,
                                                         const std::string& project_id,
                                                         const std::filesystem::path& project_folder,
                                                         const workspace::StoreNotes& incoming);

}  // namespace quillmere::desktop
