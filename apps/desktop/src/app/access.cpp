/*
 * Decides whether a page in a given window and web view may call a command. Constant command lists
 * are turned into named permissions, the capabilities pick permissions by name, and resolving them
 * yields lists of grants under each command's key. A check reads these lists only: a matching
 * denial wins, then at least one matching grant is needed, and a command without one is refused.
 * The program's table is built on first use and then shared, and the closure given to the shell
 * refers to it without copying.
 */
#include "app/access.h"

#include <algorithm>
#include <array>

#include "app/url_parts.h"
#include "quillmere/http/url.h"
#include "quillmere/shell/bridge.h"

namespace quillmere::desktop {

namespace {

// The size is part of the type: an entry too many does not compile, while one too few leaves an
// empty name at the end that would become the permission "allow-". A name added here also reaches
// the "main" capability, unless it is skipped there.
constexpr std::array<std::string_view, 76> kManifestCommands = {
    "account_buy_credits", "account_code_start", "account_code_verify", "account_delete", "account_export",
    "account_overview", "account_status", "agent_approve", "agent_interrupt", "agent_send", "agent_steer",
    "ai_credits", "ai_feedback", "ai_levels", "app_info", "app_quit", "chat_delete", "chat_list", "chat_load", "chat_rename",
    "chat_save_items", "checkpoint_undo", "deploy_history", "deploy_open", "deploy_preflight", "deploy_publish",
    "deploy_pull_editor", "deploy_push", "env_check", "frontend_log", "history_list", "inspector_cancel",
    "inspector_select", "open_portal", "open_shopify_login", "preview_close", "preview_history", "preview_inspect",
    "preview_mark", "preview_navigate", "preview_open", "preview_open_in_browser", "preview_pages",
    "preview_set_bounds", "project_create", "project_open_file", "project_set_store", "projects_list", "pty_ack",
    "pty_kill", "pty_resize", "pty_spawn", "pty_write", "runtime_install", "runtime_status", "section_templates_list",
    "sections_outline", "sign_in", "sign_out", "store_auth_spawn", "store_check", "store_data_connect",
    "store_data_status", "store_ideas", "store_normalize", "store_notes", "store_notes_save", "store_save_password",
    "store_summary", "store_themes", "store_thumbnail_save", "storefront_password_save", "stores_overview",
    "theme_check", "update_check", "update_install"};

// The shell's event and window commands, with their permission identifiers.
struct ShellCommand {
  // Capabilities refer to a command by `permission`, while a call is looked up by `key`; resolving
  // connects the two.
  std::string_view permission;
  std::string_view key;
};
constexpr std::array<ShellCommand, 9> kShellCommands = {{
    {"core:event:allow-emit", shell::kEventEmit},
    {"core:event:allow-emit-to", shell::kEventEmitTo},
    {"core:event:allow-listen", shell::kEventListen},
    {"core:event:allow-unlisten", shell::kEventUnlisten},
    {"core:window:allow-close", shell::kWindowClose},
    {"core:window:allow-minimize", shell::kWindowMinimize},
    {"core:window:allow-toggle-maximize", shell::kWindowToggleMaximize},
    {"core:window:allow-internal-toggle-maximize", shell::kWindowInternalToggleMaximize},
    {"core:window:allow-start-dragging", shell::kWindowStartDragging},
}};

constexpr std::string_view kDevServerPattern = "http://127.0.0.1:9292/*";

// "preview_set_bounds" becomes "preview-set-bounds". Identifiers written out by hand in a
// capability must follow the same form, or resolving fails.
std::string permission_name(std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Label patterns are globs; ours are plain labels, so "*" and "?" are the only specials.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // The pattern has to cover the whole text: "main" does not match "main2", and an empty pattern
  // matches only an empty text.
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // The star is tried against zero characters first and finally against the whole rest, so "ma*"
    // matches both "ma" and "main".
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (glob_matches(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != text[0]) return false;
  return glob_matches(pattern.substr(1), text.substr(1));
}

bool origin_matches(const CommandGrant& grant, const PageOrigin& origin) {
  // A grant is either for local pages or for remote ones. A local page never matches a remote
  // grant, even if its address fits the pattern.
  if (!grant.remote) return origin.local;
  return !origin.local && url_pattern_matches(*grant.remote, origin.url);
}

bool applies_to(const CommandGrant& grant, std::string_view window, std::string_view webview) {
  // One matching label of either sort is enough. A grant with both lists empty applies to nothing.
  for (const auto& pattern : grant.webviews)
    if (glob_matches(pattern, webview)) return true;
  for (const auto& pattern : grant.windows)
    if (glob_matches(pattern, window)) return true;
  return false;
}

}  // namespace

std::span<const std::string_view> manifest_commands() { return kManifestCommands; }

std::vector<Permission> application_permissions() {
  std::vector<Permission> permissions;
  for (auto command : kManifestCommands) {
    permissions.push_back({"allow-" + permission_name(command), {std::string(command)}, {}});
    permissions.push_back({"deny-" + permission_name(command), {}, {std::string(command)}});
  }
  return permissions;
}

std::vector<Permission> shell_permissions() {
  std::vector<Permission> permissions;
  for (const auto& command : kShellCommands)
    permissions.push_back({std::string(command.permission), {std::string(command.key)}, {}});
  return permissions;
}

// "main" has no remote addresses, so a remote page gains nothing from it. "preview" holds just the
// two inspector commands, for local pages and for the development server's pages.
std::vector<Capability> capabilities() {
  Capability main{"main", {"main"}, true, {}, {}};
  for (auto command : kManifestCommands) {
    // These two are left to the "preview" web view; granting them here would let the main
    // interface call them as well.
    if (command == "inspector_select" || command == "inspector_cancel") continue;
    main.permissions.push_back("allow-" + permission_name(command));
  }
  for (const auto& command : kShellCommands) main.permissions.emplace_back(command.permission);
  Capability preview{"preview",
                     {"preview"},
                     true,
                     {std::string(kDevServerPattern)},
                     {"allow-inspector-select", "allow-inspector-cancel"}};
  return {main, preview};
}

Result<AccessRules> resolve_access_rules(const std::vector<Permission>& permissions,
                                         const std::vector<Capability>& capabilities) {
  AccessRules rules;
  for (const auto& capability : capabilities) {
    std::vector<CommandGrant> grants;
    // Makes one grant for local pages, if wanted, and one for each remote address. For "preview"
    // that is two, which are then copied under each of its commands. The window list stays empty,
    // so these grants match by web view label alone.
    if (capability.local) grants.push_back({std::nullopt, {}, capability.webviews});
    for (const auto& url : capability.remote_urls) grants.push_back({url, {}, capability.webviews});
    for (const auto& identifier : capability.permissions) {
      // An unknown identifier ends the whole resolution, because skipping it would silently lose a
      // permission or a denial.
      auto found = std::find_if(permissions.begin(), permissions.end(),
                                [&](const Permission& p) { return p.identifier == identifier; });
      if (found == permissions.end())
        return fail("capability `" + capability.name + "` names an unknown permission `" + identifier + "`");
      // Grants are appended, so a command named by several capabilities collects the grants of
      // them all.
      for (const auto& command : found->allow)
        for (const auto& grant : grants) rules.allowed[command].push_back(grant);
      for (const auto& command : found->deny)
        for (const auto& grant : grants) rules.denied[command].push_back(grant);
    }
  }
  return rules;
}

const AccessRules& access_rules() {
  // A local static is initialised once, even when several threads arrive together, and lives until
  // the program ends. The pointers and references handed out elsewhere depend on that.
  static const AccessRules rules = [] {
    auto permissions = application_permissions();
    auto shell = shell_permissions();
    permissions.insert(permissions.end(), shell.begin(), shell.end());
    auto resolved = resolve_access_rules(permissions, capabilities());
    // The data above is the program's own; a failure here is a programming error.
    if (!resolved) std::abort();
    return *resolved;
  }();
  return rules;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto want = http::parse_url(pattern);
  auto got = http::parse_url(url);
  // An address that cannot be parsed matches no pattern, so it gains no remote grant.
  if (!want || !got) return false;
  if (want->scheme() != got->scheme() || want->host() != got->host() || want->port() != got->port()) return false;
  // Any user, query and fragment; the path as the pattern says.
  const std::string pattern_path = want->path();
  if (pattern_path.ends_with("*"))
    return got->path().starts_with(std::string_view(pattern_path).substr(0, pattern_path.size() - 1));
  return got->path() == pattern_path;
}

Result<std::vector<CommandGrant>> check_command_access(const AccessRules& rules, std::string_view key,
                                                       std::string_view window_label, std::string_view webview_label,
                                                       const PageOrigin& origin) {
  // Denied, never granted and unknown commands share this text, so a caller cannot tell them
  // apart.
  auto refusal = [&] { return "Command " + std::string(key) + " not allowed by ACL"; };
  // Denials come first, so a single matching one outweighs any number of grants. One for another
  // page or label has no effect.
  if (auto denied = rules.denied.find(key); denied != rules.denied.end()) {
    for (const auto& grant : denied->second)
      if (origin_matches(grant, origin) && applies_to(grant, window_label, webview_label)) return fail(refusal());
  }
  std::vector<CommandGrant> matching;
  if (auto allowed = rules.allowed.find(key); allowed != rules.allowed.end()) {
    for (const auto& grant : allowed->second)
      if (origin_matches(grant, origin) && applies_to(grant, window_label, webview_label)) matching.push_back(grant);
  }
  if (matching.empty()) return fail(refusal());
  return matching;
}

// `rules` is captured by reference and must outlive the returned check; the server's address is
// copied. An empty result means the call may go ahead, and a string is the refusal.
shell::AccessCheck command_access_check(const AccessRules& rules, std::optional<std::string> dev_server) {
  return [&rules, dev_server](const shell::Invocation& call) -> std::optional<std::string> {
    PageOrigin origin{call.origin.local, call.origin.url};
    if (!origin.local && dev_server) {
      auto page = url_scheme_host(call.origin.url);
      auto dev = url_scheme_host(*dev_server);
      origin.local = page && dev && page->scheme == dev->scheme && page->host == dev->host && page->port == dev->port;
    }
    auto granted = check_command_access(rules, call.command, call.origin.window_label, call.origin.webview_label, origin);
    if (!granted) return granted.error();
    return std::nullopt;
  };
}

}  // namespace quillmere::desktop
