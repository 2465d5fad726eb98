#pragma once
// What the deploy commands do before and around their CLI runs, and the answer
// of `deploy_history`: plain functions the command handlers call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"
#include "quillmere/shopify/deploy/store_access.h"

namespace quillmere::client {
class SecretStore;
}
namespace quillmere::workspace {
struct Project;
}

namespace quillmere::shopify {

namespace fs = std::filesystem;

inline constexpr std::string_view NO_STORE_CONNECTED = "Connect a store to this project first.";
inline constexpr std::string_view THEME_ACCESS_SECRET_PREFIX = "theme-access:";

// `deploy_history` {projectId}: the project's records, newest first, as
// compact JSON ("[]" for a project without records or an unknown id). Fails
// only when the application data folder isn't known.
Result<std::string> deploy_history(const std::optional<fs::path>& app_data_folder, std::string_view project_id);

// A store (its domain already normalised) and its Theme Access password
// ("theme-access:" + domain) when one is stored; fails with "secret store: <why>".
Result<StoreAccess> store_access_for_domain(std::string domain, client::SecretStore& secrets);

// The project's store and its password as above; NO_STORE_CONNECTED without one.
Result<StoreAccess> project_store_access(const workspace::Project& project, client::SecretStore& secrets);

// Passes when `typed`, trimmed of white space, is the store handle exactly
// (case matters); else "Type <handle> to publish to the live store.".
Status check_publish_confirmation(const workspace::Project& project, const std::optional<std::string>& typed);

}  // namespace quillmere::shopify
