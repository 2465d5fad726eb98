/*
 * Answers questions about a project's deploys: its past deploys as JSON text, the credential for
 * its store, and whether a typed confirmation allows publishing to the live store. The project
 * lookup checks that a store is connected and hands its domain to the domain lookup. Failures come
 * back as results carrying a message.
 */
#include "quillmere/shopify/deploy_commands.h"

#include "quillmere/client/secrets.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::shopify {

Result<std::string> deploy_history(const std::optional<fs::path>& app_data_folder, std::string_view project_id) {
  auto path = deploys_file_path(app_data_folder);
  if (!path) return fail(path.error());
  const auto history = load_deploy_history(*path);
  auto it = history.find(std::string(project_id));
  // A project with no recorded deploys gives an empty list, not an error.
  if (it == history.end()) return std::string("[]");
  return text::dump_compact(deploy_records_to_json(it->second));
}

Result<StoreAccess> store_access_for_domain(std::string domain, client::SecretStore& secrets) {
  // The key is built from a copy of the domain, because the domain itself is still needed for the
  // result below.
  auto token = secrets.get(std::string(THEME_ACCESS_SECRET_PREFIX) + domain);
  if (!token) return fail("secret store: " + token.error().text);
  return StoreAccess{std::move(domain), std::move(*token)};
}

Result<StoreAccess> project_store_access(const workspace::Project& project, client::SecretStore& secrets) {
  if (!project.store_domain || project.store_domain->empty()) return fail(std::string(NO_STORE_CONNECTED));
  return store_access_for_domain(*project.store_domain, secrets);
}

Status check_publish_confirmation(const workspace::Project& project, const std::optional<std::string>& typed) {
  const std::string expected = project.store_domain ? store_handle(*project.store_domain) : std::string();
  if (typed && text::trim(*typed) == expected) return {};
  return fail("Type " + expected + " to publish to the live store.");
}

}  // namespace quillmere::shopify
