#pragma once
// The access rules: which web view, on which page, may call which command.
// The application's permission manifest (allow-<name> and deny-<name> for each
// of its commands) and the two capabilities, "main" and "preview", are data;
// resolving them gives `AccessRules`, keyed by command, which the check only
// looks up. Keys of the shell's own commands are the bridge's keys
// ("plugin:event|listen", "plugin:window|close", ...).
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/shell/shell.h"

namespace quillmere::desktop {

// Where the calling page comes from: the embedded interface, or a remote page.
struct PageOrigin {
  bool local = false;
  std::string url;  // the page's address (remote pages)
};

struct CommandGrant {
  std::optional<std::string> remote;  // none: local pages; else a URL pattern
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool operator==(const CommandGrant&) const = default;
};

struct AccessRules {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Capability {
  std::string name;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// The 76 application commands of the manifest, in byte order.
std::span<const std::string_view> manifest_commands();
// allow-<name> and deny-<name> of each, "_" made "-".
std::vector<Permission> application_permissions();
// The shell's event and window permissions ("core:event:allow-listen", ...).
std::vector<Permission> shell_permissions();
std::vector<Capability> capabilities();

// The table from the manifests and capabilities; an unknown permission
// identifier in a capability is an error.
Result<AccessRules> resolve_access_rules(const std::vector<Permission>& permissions,
                                         const std::vector<Capability>& capabilities);
// The program's own table, resolved once.
const AccessRules& access_rules();

// "http://127.0.0.1:9292/*": scheme, host and port exactly, then any path,
// query and fragment ("/*"), or exactly the path given.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// The matching grants, or "Command {} not allowed by ACL".
Result<std::vector<CommandGrant>> check_command_access(const AccessRules& rules, std::string_view key,
                                                       std::string_view window_label, std::string_view webview_label,
                                                       const PageOrigin& origin);

// The shell's access check over `rules`. Pages the shell serves itself are
// local; in a development build, so are the development server's.
shell::AccessCheck command_access_check(const AccessRules& rules, std::optional<std::string> dev_server);

}  // namespace quillmere::desktop
