/*
 * Supplies the commands' services and the lookups built on them. A command gets its
 * CommandServices from the application's managed state or from one shared set of defaults, then
 * passes it to the helpers below. Project lookups go from the data folder to projects.json to a
 * record, and store access goes from a domain and the file-backed secret store to the CLI's
 * credentials. Failures come back as Result errors, so callers test each step before using its
 * value.
 */
#include "commands/services.h"

#include <gio/gio.h>

#include <iostream>

#include "commands/dispatch.h"
#include "commands/onboarding.h"
#include "preview/desktop_preview.h"
#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "app/config.h"
#include "quillmere/platform/folders.h"
#include "quillmere/shell/desktop.h"
#include "quillmere/shell/shell.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/deploy_commands.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/shopify/errors.h"

namespace quillmere::desktop {

namespace {

// The desktop's default application for plain text, started with the file's
// path as its one argument; with none, the file is shown like any other.
Status open_in_text_editor(const std::filesystem::path& file) {
  // GIO hands over a reference to the editor, released below once the launch has been tried.
  GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
  if (!editor) return shell::reveal_in_file_manager(file.string());
  GFile* target = g_file_new_for_path(file.c_str());
  GList* files = g_list_append(nullptr, target);
  GError* error = nullptr;
  const bool started = g_app_info_launch(editor, files, nullptr, &error);
  // Frees only the list's nodes; the GFile in it holds its own reference and is released
  // separately.
  g_list_free(files);
  g_object_unref(target);
  g_object_unref(editor);
  if (started) return {};
  // The message is copied before g_error_free, which frees the text it points to.
  std::string text = error ? error->message : "the text editor couldn't be started";
  if (error) g_error_free(error);
  return fail(text);
}

}  // namespace

// The temporary folder, the CLI context and the downloads folder stay unset here; cli() and temp()
// fill in the first two when asked.
CommandServices CommandServices::with_defaults() {
  CommandServices services;
  services.app_data_folder = [] { return platform::app_data_folder(); };
  services.file_secrets = [] { return std::make_shared<client::FileSecretStore>(); };
  services.diagnostics = &std::cerr;
  services.service_base_url = client::built_in_base_url();
  services.open_as_text = open_in_text_editor;
  services.show_in_file_manager = [](const std::filesystem::path& file) {
    return shell::reveal_in_file_manager(file.string());
  };
  services.notify = [](const std::string& title, const std::string& body) { shell::notify(kIdentifier, title, body); };
  services.home_folder = [] { return platform::home_folder(); };
  services.open_url = [](const std::string& url) { return shell::open_with_default(url); };
  services.onboarding = onboarding_settings_from_build();
  services.preview = [](shell::App& app) -> std::shared_ptr<agent::Preview> { return DesktopPreview::for_app(app, nullptr); };
  return services;
}

shopify::SearchContext CommandServices::cli() const {
  return cli_context ? *cli_context : shopify::SearchContext::current();
}

std::filesystem::path CommandServices::temp() const {
  if (!temp_folder.empty()) return temp_folder;
  std::error_code ignored;
  // The error_code overload doesn't throw for a missing folder; on failure the result is an empty
  // path.
  return std::filesystem::temp_directory_path(ignored);
}

Result<std::filesystem::path> CommandServices::home() const {
  return home_folder ? home_folder() : platform::home_folder();
}

const CommandServices& command_services(const shell::App& app) {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. Managed services still win on each call, even after the defaults exist.
  static const CommandServices defaults = CommandServices::with_defaults();
  if (auto managed = app.state<CommandServices>()) return *managed;
  return defaults;
}

const CommandServices& command_services(const Call& call) { return command_services(call.app()); }

Result<std::filesystem::path> projects_file_path(const CommandServices& services) {
  auto folder = services.data_folder();
  if (!folder) return fail("the application data folder isn't known yet");
  return *folder / "projects.json";
}

Result<std::filesystem::path> deploys_file_path(const CommandServices& services) {
  return shopify::deploys_file_path(services.data_folder());
}

Result<workspace::Project> find_project(const CommandServices& services, const std::string& project_id) {
  auto file = projects_file_path(services);
  if (!file) return fail(file.error());
  for (auto& project : workspace::load_projects(*file)) {
    // The first match wins if an id occurs twice. Moving it out is fine because the loaded list is
    // a temporary that lives until the loop ends.
    if (project.id == project_id) return std::move(project);
  }
  return fail("unknown project");
}

Result<std::shared_ptr<client::SecretStore>> file_secrets(const CommandServices& services) {
  // An unset function and one that returns null end in the same error.
  auto store = services.file_secrets ? services.file_secrets() : nullptr;
  if (!store) return fail("secret store: unavailable");
  return store;
}

Result<shopify::StoreAccess> store_access(const CommandServices& services, std::string_view store) {
  // The address is normalized before the secret store is opened, so a bad address is reported even
  // when there is no store.
  auto domain = shopify::normalize_store_domain(store);
  if (!domain) return fail(shopify::shopify_error_message(domain.error()));
  auto secrets = file_secrets(services);
  if (!secrets) return fail(secrets.error());
  return shopify::store_access_for_domain(std::move(*domain), **secrets);
}

Result<shopify::StoreAccess> project_store_access(const CommandServices& services, const workspace::Project& project) {
  // An empty domain counts as no store, just like an absent one.
  if (!project.store_domain || project.store_domain->empty()) return fail(std::string(shopify::NO_STORE_CONNECTED));
  auto secrets = file_secrets(services);
  if (!secrets) return fail(secrets.error());
  return shopify::project_store_access(project, **secrets);
}

shopify::DeployCliSettings deploy_cli(const CommandServices& services) {
  shopify::DeployCliSettings cli;
  cli.context = services.cli_context;
  cli.stop = services.deploy.stop;
  // Set only for a configured folder, so an empty path never replaces the settings' own default.
  if (!services.temp_folder.empty()) cli.temp_root = services.temp_folder;
  cli.limit = services.deploy.limit;
  return cli;
}

bool preview_is_open(shell::App& app) { return app.shell().webview("preview") != nullptr; }

Result<std::filesystem::path> project_dir(const CommandServices& services, const std::string& project_id) {
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  return std::filesystem::path(project->path);
}

}  // namespace quillmere::desktop
