// Connecting a project to its store through the Shopify CLI: the store
// check, the store's themes, the sign-in terminal, the Shopify sign-in pages
// and the storefront password.
#include <algorithm>

#include "commands/store_commands.h"
#include "quillmere/client/secrets.h"
#include "quillmere/http/url.h"
#include "quillmere/process/process.h"
#include "quillmere/shopify/cli_text.h"
#include "quillmere/shopify/command.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/deploy/store_themes.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

namespace {

// The two control ranges and DEL between them: U+0085 is refused, while U+00A0, just past the
// second range, is not.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Turns the domain parser's error into the sentence shown to the user. Functions that pass a store
// to the CLI call this first, so the value after --store is the normalized domain and never the
// raw input.
Result<std::string> normalize_store(std::string_view input) {
  auto domain = shopify::normalize_store_domain(input);
  if (!domain) return fail(shopify::shopify_error_message(domain.error()));
  return std::move(*domain);
}

process::ProcessSpec store_cli_command(const CommandServices& services, std::vector<std::string> args,
                                       std::chrono::nanoseconds limit) {
  auto spec = shopify::build_command("shopify", services.cli());
  // Appended, not assigned: build_command may already have put arguments there that the CLI needs
  // in front of its own.
  spec.args.insert(spec.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  spec.limit = limit;
  return spec;
}

// A non-zero exit is not a failure here, so callers must look at success() or the output
// themselves. Only a timeout gets the caller's sentence; other failures to run keep the system's
// message.
Result<process::ProcessOutput> run_store_cli(const process::ProcessSpec& spec, std::string_view timed_out) {
  auto output = process::run(spec);
  if (output) return std::move(*output);
  if (output.error().kind == process::RunFailure::TimedOut) return fail(std::string(timed_out));
  return fail(output.error().message);
}

Status store_check(const CommandServices& services, std::string_view store) {
  auto domain = normalize_store(store);
  if (!domain) return fail(domain.error());
  // No folder and no Theme Access password: the check is of the CLI's own sign-in.
  const auto spec = store_cli_command(services, {"theme", "list", "--json", "--no-color", "--store", *domain},
                                      services.store.store_check_limit);
  auto output = run_store_cli(spec, STORE_CHECK_TIMED_OUT);
  if (!output) return fail(output.error());
  // The exit code alone decides; the listed themes are not read.
  if (output->success()) return {};
  // Error output comes first, then standard output, with a line feed between them so that the last
  // line of one doesn't run into the first of the other. Bytes are made valid UTF-8 before the
  // escape codes are stripped.
  const std::string text =
      shopify::strip_ansi(text::to_valid_utf8(output->stderr) + "\n" + text::to_valid_utf8(output->stdout));
  return fail(shopify::cli_failure_message(text));
}

Result<Json> store_themes(const CommandServices& services, std::string_view store) {
  auto access = store_access(services, store);
  if (!access) return fail(access.error());
  shopify::DeployCliSettings cli;
  cli.context = services.cli();
  cli.limit = services.store.theme_list_limit;
  auto themes = shopify::list_store_themes(*access, services.temp(), cli);
  if (!themes) return fail(themes.error());
  std::vector<shopify::StoreTheme> kept;
  // Themes in any other role, such as development, are left out of the answer.
  for (auto& theme : *themes)
    if (theme.role == "live" || theme.role == "unpublished") kept.push_back(std::move(theme));
  // The role is compared before the id, so the live theme leads even with a small id: unpublished
  // 5, live 3 and unpublished 9 come out as 3, 9, 5.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    const bool a_live = a.role == "live";
    const bool b_live = b.role == "live";
    if (a_live != b_live) return a_live;
    return a.id > b.id;
  });
  return shopify::themes_to_json(kept);
}

Result<std::uint32_t> spawn_store_auth(PtyManager& manager, const CommandServices& services, std::string_view store,
                                       std::uint16_t cols, std::uint16_t rows, PtyChannel on_event) {
  auto domain = normalize_store(store);
  if (!domain) return fail(domain.error());
  const auto context = services.cli();
  // The terminal starts a program directly, so the npm shim is resolved to the program behind it
  // and the arguments that must come before the CLI's own.
  auto cli = shopify::resolve_npm_shim("shopify", context);
  if (!cli) return fail(std::string(SHOPIFY_CLI_NOT_FOUND));
  auto home = services.home();
  if (!home) return fail(home.error());

  PtyCommand command;
  command.program = cli->program.string();
  command.args = cli->leading_args;
  for (const char* arg : {"theme", "list", "--store"}) command.args.emplace_back(arg);
  command.args.push_back(*domain);
  command.cwd = *home;
  // The PATH comes from the same search context that found the CLI. The other two tell the CLI
  // that it has a colour terminal.
  command.env = {{"PATH", shopify::command_path(context)}, {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  // An interactive sign-in: the CLI must not think it runs unattended, and no
  // credential the application was started with reaches it.
  command.env_remove = {"CI", "NO_COLOR", "SHOPIFY_CLI_THEME_TOKEN", "SHOPIFY_FLAG_STORE_PASSWORD"};
  command.answer_cursor_queries = true;
  // Rows go before cols here, the reverse of this function's own parameters. The callback takes
  // over on_event, so the channel lives as long as the terminal keeps the callback.
  return start_pty_terminal(manager, std::move(command), rows, cols,
                            [channel = std::move(on_event)](const PtyOutput& output) {
                              send_pty_event(channel, output);
                            });
}

Status open_shopify_login(const CommandServices& services, std::string_view url) {
  auto parsed = http::parse_url(url);
  // The parse result must be tested first and the host before it is dereferenced below. An address
  // with an explicit port is refused even on a login host.
  if (!parsed || parsed->scheme() != "https" || !parsed->host() || parsed->port()) {
    return fail(std::string(NOT_A_SHOPIFY_PAGE));
  }
  const auto& hosts = services.store.login_hosts;
  // The whole host must match, so neither a subdomain of a login host nor a longer name that
  // contains one gets through.
  if (std::find(hosts.begin(), hosts.end(), *parsed->host()) == hosts.end()) {
    return fail(std::string(NOT_A_SHOPIFY_PAGE));
  }
  // The checked form: another reader of the raw text could find another host in it.
  const std::string target = parsed->href();
  // Tested after the address, so a wrong address gets the same sentence whether or not the build
  // can open a browser.
  if (!services.open_url) return fail("Quillmere can't open your browser in this build.");
  return services.open_url(target);
}

Result<std::string> checked_storefront_password(std::string_view password) {
  const std::string_view trimmed = text::trim(password);
  // The limit counts bytes after trimming, not characters: 100 two-byte letters make 200 bytes and
  // pass, 101 make 202 and fail.
  bool valid = !trimmed.empty() && trimmed.size() <= STOREFRONT_PASSWORD_MAX_BYTES;
  // decode_next moves `at` past each character it reads. The loop ends at the first control
  // character or undecodable byte, and is skipped when the length is already wrong.
  for (std::size_t at = 0; valid && at < trimmed.size();) {
    auto c = text::decode_next(trimmed, at);
    if (!c || is_control(*c)) valid = false;
  }
  if (!valid) return fail(std::string(STOREFRONT_PASSWORD_INVALID));
  // Copied because the trimmed view points into the caller's text.
  return std::string(trimmed);
}

// The key holds the store's domain and not the project's id, so projects connected to the same
// store share one password.
Status storefront_password_save(const std::function<Result<workspace::Project>(const std::string&)>& find_project,
                                client::SecretStore& secrets, const std::string& project_id,
                                std::string_view password) {
  auto checked = checked_storefront_password(password);
  if (!checked) return fail(checked.error());
  auto project = find_project(project_id);
  if (!project) return fail(project.error());
  if (!project->store_domain) return fail(std::string(NO_STORE_CONNECTED));
  if (auto stored = secrets.set("storefront-password:" + *project->store_domain, *checked); !stored) {
    return fail("secret store: " + stored.error().text);
  }
  return {};
}

}  // namespace quillmere::desktop
