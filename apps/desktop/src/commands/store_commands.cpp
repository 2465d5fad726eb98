#include "commands/store_commands.h"

#include <algorithm>
#include <array>
#include <map>

#include "commands/agent_commands.h"
#include "commands/agent_state.h"
#include "commands/dispatch.h"
#include "commands/values.h"
#include "commands/services.h"
#include "preview.h"
#include "preview/dev_server.h"
#include "preview/server.h"
#include "quillmere/agent/checkpoints.h"
#include "quillmere/async/call_and_wait.h"
#include "quillmere/async/clock.h"
#include "quillmere/async/future.h"
#include "quillmere/client/secrets.h"
#include "quillmere/files/files.h"
#include "quillmere/http/url.h"
#include "quillmere/platform/folders.h"
#include "quillmere/process/process.h"
#include "quillmere/shell/desktop.h"
#include "quillmere/shopify/cli_text.h"
#include "quillmere/shopify/command.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/deploy/store_themes.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/store_data.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/git.h"
#include "quillmere/workspace/store_profile.h"

namespace quillmere::desktop {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

StoreSettings StoreSettings::defaults() {
  StoreSettings settings;
  settings.home_folder = [] { return platform::home_folder(); };
  settings.open_url = [](const std::string& url) { return shell::open_with_default(url); };
  settings.now = [] { return async::unix_now(); };
  return settings;
}

shopify::SearchContext StoreSettings::context() const {
  return cli_context ? *cli_context : shopify::SearchContext::current();
}

fs::path StoreSettings::temp() const {
  if (!temp_folder.empty()) return temp_folder;
  std::error_code ignored;
  return fs::temp_directory_path(ignored);
}

namespace {

Result<std::string> domain_of(std::string_view store) {
  auto domain = shopify::normalize_store_domain(store);
  if (!domain) return fail(shopify::shopify_error_message(domain.error()));
  return std::move(*domain);
}

// Splits a stream's bytes into lines (without "\n" or "\r\n") as they arrive.
// A line that isn't UTF-8 ends the reading; whatever follows is still taken
// from the pipe, so the child never stalls on a full pipe, and dropped.
class LineReader {
 public:
  explicit LineReader(std::function<void(std::string_view line)> on_line) : on_line_(std::move(on_line)) {}

  void feed(std::string_view bytes) {
    if (stopped_) return;
    pending_.append(bytes);
    std::size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      emit(std::string_view(pending_).substr(start, end - start));
      start = end + 1;
      if (stopped_) break;
    }
    pending_.erase(0, start);
    if (stopped_) pending_.clear();
  }

  // The last line, when the stream ended without a line feed.
  void finish() {
    if (!stopped_ && !pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  void emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) {
      stopped_ = true;
      return;
    }
    on_line_(line);
  }

  std::function<void(std::string_view)> on_line_;
  std::string pending_;
  bool stopped_ = false;
};

std::optional<std::string> associated_email(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto user = value.find("associatedUser");
  if (user == value.end() || !user->is_object()) return std::nullopt;
  auto email = user->find("email");
  if (email == user->end() || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_token_break(char32_t c) { return c == U'"' || text::is_white_space(c); }

}  // namespace

Result<std::string> normalize_store(std::string_view input) { return domain_of(input); }

Status store_check(const StoreSettings& settings, std::string_view store) {
  auto domain = domain_of(store);
  if (!domain) return fail(domain.error());
  auto spec = shopify::build_command("shopify", settings.context());
  for (const char* arg : {"theme", "list", "--json", "--no-color", "--store"}) spec.args.emplace_back(arg);
  spec.args.push_back(*domain);
  // No folder and no Theme Access password: the check is of the CLI's own sign-in.
  spec.limit = settings.store_check_limit;
  auto output = process::run(spec);
  if (!output) {
    if (output.error().kind == process::RunFailure::TimedOut) return fail(std::string(STORE_CHECK_TIMED_OUT));
    return fail(output.error().message);
  }
  if (output->success()) return {};
  const std::string text =
      shopify::strip_ansi(text::to_valid_utf8(output->stderr) + "\n" + text::to_valid_utf8(output->stdout));
  return fail(shopify::cli_failure_message(text));
}

Result<ordered_json> store_themes(const StoreSettings& settings, client::SecretStore& secrets,
                                  std::string_view store) {
  auto domain = domain_of(store);
  if (!domain) return fail(domain.error());
  auto token = secrets.get("theme-access:" + *domain);
  if (!token) return fail("secret store: " + token.error().text);
  shopify::DeployCliSettings cli;
  cli.context = settings.context();
  cli.limit = settings.theme_list_limit;
  auto themes = shopify::list_store_themes(shopify::StoreAccess{*domain, *token}, settings.temp(), cli);
  if (!themes) return fail(themes.error());
  std::vector<shopify::StoreTheme> kept;
  for (auto& theme : *themes)
    if (theme.role == "live" || theme.role == "unpublished") kept.push_back(std::move(theme));
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    const bool a_live = a.role == "live";
    const bool b_live = b.role == "live";
    if (a_live != b_live) return a_live;
    return a.id > b.id;
  });
  return shopify::themes_to_json(kept);
}

Result<std::uint32_t> spawn_store_auth(PtyManager& manager, const StoreSettings& settings, std::string_view store,
                                       std::uint16_t cols, std::uint16_t rows, PtyChannel on_event) {
  auto domain = domain_of(store);
  if (!domain) return fail(domain.error());
  const auto context = settings.context();
  auto cli = shopify::resolve_npm_shim("shopify", context);
  if (!cli) return fail(std::string(SHOPIFY_CLI_NOT_FOUND));
  auto home = settings.home_folder ? settings.home_folder() : platform::home_folder();
  if (!home) return fail(home.error());

  PtyCommand command;
  command.program = cli->program.string();
  command.args = cli->leading_args;
  for (const char* arg : {"theme", "list", "--store"}) command.args.emplace_back(arg);
  command.args.push_back(*domain);
  command.cwd = *home;
  command.env = {{"PATH", shopify::command_path(context)}, {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  // An interactive sign-in: the CLI must not think it runs unattended, and no
  // credential the application was started with reaches it.
  command.env_remove = {"CI", "NO_COLOR", "SHOPIFY_CLI_THEME_TOKEN", "SHOPIFY_FLAG_STORE_PASSWORD"};
  command.answer_cursor_queries = true;
  return start_pty_terminal(manager, std::move(command), rows, cols,
                            [channel = std::move(on_event)](const PtyOutput& output) {
                              send_pty_event(channel, output);
                            });
}

Status open_shopify_login(const StoreSettings& settings, std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed || parsed->scheme() != "https" || !parsed->host() || parsed->port()) {
    return fail(std::string(NOT_A_SHOPIFY_PAGE));
  }
  const auto& hosts = settings.login_hosts;
  if (std::find(hosts.begin(), hosts.end(), *parsed->host()) == hosts.end()) {
    return fail(std::string(NOT_A_SHOPIFY_PAGE));
  }
  // The checked form: another reader of the raw text could find another host in it.
  const std::string target = parsed->href();
  if (!settings.open_url) return fail("Quillmere can't open your browser in this build.");
  return settings.open_url(target);
}

Result<std::string> checked_storefront_password(std::string_view password) {
  const std::string_view trimmed = text::trim(password);
  bool valid = !trimmed.empty() && trimmed.size() <= STOREFRONT_PASSWORD_MAX_BYTES;
  for (std::size_t at = 0; valid && at < trimmed.size();) {
    auto c = text::decode_next(trimmed, at);
    if (!c || is_control(*c)) valid = false;
  }
  if (!valid) return fail(std::string(STOREFRONT_PASSWORD_INVALID));
  return std::string(trimmed);
}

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

ordered_json StoreDataStatus::to_json() const {
  ordered_json out;
  out["connected"] = connected;
  out["by"] = by ? ordered_json(*by) : ordered_json(nullptr);
  return out;
}

StoreDataStatus read_store_sessions(std::string_view output, std::string_view domain) {
  auto value = text::parse_json(output);
  if (!value || !value->is_object()) return {};
  auto sessions = value->find("sessions");
  if (sessions == value->end() || !sessions->is_array()) return {};
  for (const auto& session : *sessions) {
    if (!session.is_object()) continue;
    auto store = session.find("store");
    if (store == session.end() || !store->is_string() || store->get_ref<const std::string&>() != domain) continue;
    std::vector<std::string> scopes;
    if (auto list = session.find("scopes"); list != session.end() && list->is_array()) {
      for (const auto& scope : *list)
        if (scope.is_string()) scopes.push_back(scope.get<std::string>());
    }
    bool connected = true;
    std::string_view required = STORE_DATA_SCOPES;
    while (!required.empty()) {
      const auto comma = required.find(',');
      const std::string_view scope = required.substr(0, comma);
      if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) connected = false;
      required = comma == std::string_view::npos ? std::string_view() : required.substr(comma + 1);
    }
    return StoreDataStatus{connected, associated_email(session)};
  }
  return {};
}

Result<StoreDataStatus> store_data_status(const StoreSettings& settings, std::string_view store) {
  auto domain = domain_of(store);
  if (!domain) return fail(domain.error());
  auto spec = shopify::build_command("shopify", settings.context());
  for (const char* arg : {"store", "auth", "list", "--json"}) spec.args.emplace_back(arg);
  spec.cwd = settings.temp();
  spec.limit = settings.data_status_limit;
  auto output = process::run(spec);
  if (!output) {
    if (output.error().kind == process::RunFailure::TimedOut) return fail(std::string(STORE_CHECK_TIMED_OUT));
    return fail(output.error().message);
  }
  // The exit code doesn't matter: only a session list counts.
  return read_store_sessions(output->stdout, *domain);
}

std::vector<std::string> store_auth_addresses(std::string_view line, std::string_view domain) {
  std::vector<std::string> addresses;
  std::size_t at = 0;
  while (at < line.size()) {
    // The next token: a run of characters that are neither white space nor '"'.
    std::size_t start = at;
    std::size_t end = at;
    bool in_token = false;
    while (at < line.size()) {
      const std::size_t before = at;
      auto c = text::decode_next(line, at);
      const bool breaks = c && is_token_break(*c);
      if (breaks && in_token) {
        end = before;
        break;
      }
      if (!breaks && !in_token) {
        in_token = true;
        start = before;
      }
      end = at;
    }
    if (!in_token) break;
    auto url = http::parse_url(line.substr(start, end - start));
    if (!url || !url->host()) continue;
    const std::string path = url->path();
    const bool local_page = url->scheme() == "http" && *url->host() == "127.0.0.1" && path.starts_with("/auth/");
    const bool authorize_page =
        url->scheme() == "https" && *url->host() == domain && path == "/admin/oauth/authorize";
    if (local_page || authorize_page) addresses.push_back(url->href());
  }
  return addresses;
}

Result<StoreDataStatus> store_data_connect(const StoreSettings& settings, std::string_view store) {
  auto domain = domain_of(store);
  if (!domain) return fail(domain.error());
  auto spec = shopify::build_command("shopify", settings.context());
  // The authorization waits for the merchant in the browser: not unattended.
  spec.env.unset("CI");
  for (const char* arg : {"store", "auth", "--store"}) spec.args.emplace_back(arg);
  spec.args.push_back(*domain);
  spec.args.emplace_back("--scopes");
  spec.args.emplace_back(STORE_DATA_SCOPES);
  spec.args.emplace_back("--json");
  spec.cwd = settings.temp();
  spec.limit = settings.data_connect_limit;

  std::string out_text;
  std::string err_text;
  LineReader out_lines([&](std::string_view line) {
    out_text.append(line);
    out_text.push_back('\n');
  });
  // The authorization page opens as soon as its line is read, while the CLI waits.
  LineReader err_lines([&, domain = *domain](std::string_view line) {
    for (const auto& address : store_auth_addresses(line, domain)) {
      if (settings.open_url) (void)settings.open_url(address);
    }
    err_text.append(line);
    err_text.push_back('\n');
  });
  spec.on_stdout = [&](std::string_view bytes) { out_lines.feed(bytes); };
  spec.on_stderr = [&](std::string_view bytes) { err_lines.feed(bytes); };
  auto output = process::run(spec);
  if (!output) {
    if (output.error().kind == process::RunFailure::TimedOut) return fail(std::string(STORE_CONNECT_TIMED_OUT));
    return fail(output.error().message);
  }
  out_lines.finish();
  err_lines.finish();

  const auto out_values = shopify::read_json_lines(out_text);
  const auto err_values = shopify::read_json_lines(err_text);
  if (auto error = shopify::find_cli_error(out_values, err_values)) return fail(*error);
  if (!output->success()) return fail(std::string(STORE_CONNECT_UNFINISHED));
  StoreDataStatus status{true, std::nullopt};
  for (const auto& value : out_values) {
    if (auto email = associated_email(value)) {
      status.by = std::move(email);
      break;
    }
  }
  return status;
}

ordered_json store_summary(const StoreSettings& settings, const workspace::Project& project, bool own_dev_server) {
  const fs::path folder = project.path;
  const auto now = settings.now ? settings.now() : async::unix_now();
  workspace::build_store_profile(folder, workspace::store_profile_bases(own_dev_server, project.store_domain), now,
                                 settings.profile_http);
  auto profile = workspace::load_store_profile(folder);
  if (!profile) return nullptr;
  ordered_json answer;
  answer["name"] = profile->name;
  answer["sells"] = nullptr;
  if (!profile->product_types.empty()) {
    const std::string sells = text::to_lower(text::trim(profile->product_types.front().first));
    const auto chars = text::char_count(sells);
    if (chars >= 1 && chars <= 24) answer["sells"] = sells;
  }
  return answer;
}

namespace {

struct IdeaText {
  std::string_view title, why, prompt;
};

constexpr std::array<IdeaText, 6> kIdeas = {{
    {"Show customer reviews on your home page",
     "Shoppers trust a store more when they see what other customers say.",
     "Add a testimonials section to the home page with three short customer reviews and star ratings that fit what "
     "we sell."},
    {"Answer shipping and returns questions on product pages",
     "Unanswered questions about delivery and returns are a top reason shoppers leave.",
     "Add collapsible rows on product pages for shipping, returns and care, with sensible text I can edit."},
    {"Add a size guide", "Clear sizing means fewer abandoned carts and fewer returns.",
     "Add a size guide to my product pages: a link near the size options that opens a size chart."},
    {"Put an offer in your announcement bar",
     "The bar at the top is the first thing shoppers read; \"Welcome to our store\" sells nothing.",
     "Change the announcement bar to promote an offer, like free shipping over a sensible amount, in our store's "
     "voice."},
    {"Keep the menu and cart in view", "A header that stays visible makes it easy to keep shopping or check out.",
     "Make the header stay at the top of the page while scrolling."},
    {"Replace the template text on your home page",
     "Words written for your store sell better than the theme's sample text.",
     "Rewrite the home page text so it speaks about what we sell, in a warm, specific voice."},
}};

constexpr std::array<std::string_view, 4> kShippingWords = {"shipping", "returns", "refund", "delivery"};
constexpr std::array<std::string_view, 14> kClothingWords = {"apparel", "clothing", "shirt", "t-shirt", "tee",
                                                             "dress",   "hoodie",   "sweater", "pants", "jeans",
                                                             "jacket",  "shoe",     "sneaker", "boot"};
constexpr std::array<std::string_view, 5> kTemplatePhrases = {"talk about your brand", "browse our latest products",
                                                              "image banner", "image with text",
                                                              "share information about your brand"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != text.npos; });
}

// The whole file lower-cased; empty when it can't be read as UTF-8 text.
std::string lower_file_text(const fs::path& file) {
  auto bytes = files::read_file(file);
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  return text::to_lower(*bytes);
}

}  // namespace

ordered_json store_ideas(const fs::path& project_folder) {
  const auto profile = workspace::load_store_profile(project_folder);
  const auto index = workspace::read_project_json(project_folder, "templates/index.json");
  const auto product = workspace::read_project_json(project_folder, "templates/product.json");
  const auto header = workspace::read_project_json(project_folder, "sections/header-group.json");
  const std::string index_text = lower_file_text(project_folder / "templates/index.json");
  const std::string product_text = lower_file_text(project_folder / "templates/product.json");

  std::vector<std::size_t> chosen;
  if (index) {
    std::vector<std::string> types;
    workspace::collect_type_values(*index, types);
    const bool has_reviews = std::any_of(types.begin(), types.end(), [](const std::string& type) {
      return type.find("testimonial") != std::string::npos || type.find("review") != std::string::npos;
    });
    if (!has_reviews) chosen.push_back(0);
  }
  if (product && !contains_any(product_text, kShippingWords)) chosen.push_back(1);
  if (profile && product && product_text.find("size") == std::string::npos) {
    const bool sells_clothes =
        std::any_of(profile->product_types.begin(), profile->product_types.end(),
                    [](const auto& entry) { return contains_any(text::to_lower(entry.first), kClothingWords); });
    if (sells_clothes) chosen.push_back(2);
  }
  if (header) {
    const std::string header_text = text::to_lower(text::dump_compact(*header));
    if (header_text.find("welcome to our store") != std::string::npos) chosen.push_back(3);
    if (header_text.find(R"("sticky_header_type":"none")") != std::string::npos) chosen.push_back(4);
  }
  if (contains_any(index_text, kTemplatePhrases)) chosen.push_back(5);

  ordered_json ideas = ordered_json::array();
  for (std::size_t i = 0; i < chosen.size() && i < 3; ++i) {
    const auto& idea = kIdeas[chosen[i]];
    const auto made = workspace::new_store_idea(idea.title, idea.why, idea.prompt);
    ordered_json item;
    item["title"] = made.title;
    item["why"] = made.why;
    item["prompt"] = made.prompt;
    ideas.push_back(std::move(item));
  }
  return ideas;
}

ordered_json store_notes_to_json(const workspace::StoreNotes& notes) {
  ordered_json out;
  out["brief"] = notes.brief;
  out["notes"] = ordered_json::array();
  for (const auto& note : notes.notes) out["notes"].push_back(workspace::note_to_json(note));
  return out;
}

workspace::StoreNotes store_notes_from_json(const json& value) {
  workspace::StoreNotes notes;
  notes.brief = value.at("brief").get<std::string>();
  for (const auto& item : value.at("notes")) {
    workspace::Note note;
    note.id = item.at("id").get<std::string>();
    note.text = item.at("text").get<std::string>();
    note.kind = item.at("kind").get<std::string>();
    note.by = item.at("by").get<std::string>();
    note.at = item.at("at").get<std::uint64_t>();
    notes.notes.push_back(std::move(note));
  }
  return notes;
}

std::vector<workspace::Note> merge_saved_notes(const std::vector<workspace::Note>& stored,
                                               const std::vector<workspace::Note>& incoming, std::uint64_t now,
                                               const std::function<std::string()>& new_id) {
  static constexpr std::array<std::string_view, 3> kKinds = {"preference", "brand", "built"};
  std::vector<workspace::Note> merged;
  for (const auto& note : incoming) {
    std::string text = workspace::squash_whitespace(note.text, NOTE_TEXT_CHARS);
    if (text.empty()) continue;
    const bool repeated = std::any_of(merged.begin(), merged.end(), [&](const workspace::Note& kept) {
      return workspace::same_note_text(kept.text, text);
    });
    if (repeated) continue;
    const bool known_kind = std::find(kKinds.begin(), kKinds.end(), note.kind) != kKinds.end();
    std::string kind = known_kind ? note.kind : std::string("preference");
    auto same_id = std::find_if(stored.begin(), stored.end(),
                                [&](const workspace::Note& old) { return old.id == note.id; });
    if (same_id != stored.end() && same_id->text == text && same_id->kind == kind) {
      merged.push_back(*same_id);
      continue;
    }
    merged.push_back(workspace::Note{note.id.empty() ? new_id() : note.id, std::move(text), std::move(kind), "you", now});
  }
  workspace::prune_notes(merged);
  return merged;
}

Result<workspace::StoreNotes> save_store_notes_and_brief(const StoreSettings& settings, RunningTurns& running,
                                                         const std::string& project_id, const fs::path& folder,
                                                         const workspace::StoreNotes& incoming) {
  // The turn's half-done edits and the notes it adds meanwhile are its own:
  // a save now would commit the first as outside changes and drop the second.
  // Held to the end, so that no turn or deploy starts halfway through either.
  ProjectHold hold(running, project_id, ProjectClaim::Change);
  if (!hold) return fail(std::string(project_busy_text(*hold.holder())));
  if (auto committed = agent::checkpoint_outside_changes(folder).get(); !committed) return fail(committed.error());
  const std::uint64_t now = settings.now ? settings.now() : async::unix_now();
  auto saved = workspace::update_store_notes(folder, [&](std::vector<workspace::Note>& stored) {
    stored = merge_saved_notes(stored, incoming.notes, now, workspace::new_note_id);
    return true;
  });
  if (!saved) return fail(saved.error());
  if (auto brief = workspace::save_brief(folder, incoming.brief); !brief) return fail(brief.error());
  auto answer = workspace::load_store_notes(folder);
  if (auto committed = workspace::commit_all(folder, "Updated store notes").get(); !committed) {
    return fail(committed.error());
  }
  return answer;
}

namespace {

StoreSettings store_settings(const Call& call) {
  if (auto managed = call.app().state<StoreSettings>()) return *managed;
  return StoreSettings::defaults();
}

Outcome null_or_failure(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

Result<std::shared_ptr<client::SecretStore>> file_secrets(const Call& call) {
  const auto& services = command_services(call);
  auto secrets = services.file_secrets ? services.file_secrets() : nullptr;
  if (!secrets) return fail("secret store: no secret store is open");
  return secrets;
}

Json to_shell_json(const ordered_json& value) { return Json::parse(value.dump()); }

Outcome data_status_outcome(const Result<StoreDataStatus>& status) {
  if (!status) return fail(status.error());
  return to_shell_json(status->to_json());
}

}  // namespace

namespace {
struct NormalizeArgs {
  arg::Text<"input"> input;
};
struct StoreArgs {
  arg::Store store;
};
struct AuthSpawnArgs {
  arg::Store store;
  arg::U16<"cols"> cols;
  arg::U16<"rows"> rows;
  arg::OnEvent on_event;
};
struct LoginArgs {
  arg::Text<"url"> url;
};
struct StorefrontPasswordArgs {
  arg::ProjectId project_id;
  arg::Text<"password"> password;
};
struct ProjectArgs {
  arg::ProjectId project_id;
};
struct NotesSaveArgs {
  arg::ProjectId project_id;
  arg::Value<"notes", values::store_notes> notes;
};
}  // namespace

std::vector<Command> store_commands() {
  constexpr Runs M = Runs::MainThread;
  constexpr Runs T = Runs::Task;
  constexpr Runs L = Runs::Long;
  return {
      command("store_normalize", M, {},
              [](Call&, const NormalizeArgs& args) -> Outcome {
                auto domain = normalize_store(*args.input);
                if (!domain) return fail(domain.error());
                return Json(*domain);
              }),
      command("store_check", L, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                return null_or_failure(store_check(store_settings(call), *args.store));
              }),
      command("store_themes", L, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                auto secrets = file_secrets(call);
                if (!secrets) return fail(secrets.error());
                auto themes = store_themes(store_settings(call), **secrets, *args.store);
                if (!themes) return fail(themes.error());
                return to_shell_json(*themes);
              }),
      command("store_auth_spawn", M, {managed::ptys()},
              [](Call& call, const AuthSpawnArgs& args) -> Outcome {
                auto manager = call.state<PtyManager>("ptys");
                if (!manager) return fail(manager.error());
                const shell::Channel channel = *args.on_event;
                PtyChannel on_event = [channel](const std::string& message) {
                  channel.send(Json::parse(message, nullptr, false));
                  return true;
                };
                auto id = spawn_store_auth(**manager, store_settings(call), *args.store, *args.cols, *args.rows,
                                           std::move(on_event));
                if (!id) return fail(id.error());
                return Json(*id);
              }),
      command("open_shopify_login", M, {},
              [](Call& call, const LoginArgs& args) -> Outcome {
                return null_or_failure(open_shopify_login(store_settings(call), *args.url));
              }),
      command("storefront_password_save", M, {},
              [](Call& call, const StorefrontPasswordArgs& args) -> Outcome {
                const CommandServices& services = command_services(call);
                auto find = [&services](const std::string& id) { return find_project(services, id); };
                // The password is checked before the store is opened or the project looked up.
                if (auto checked = checked_storefront_password(*args.password); !checked)
                  return fail(checked.error());
                auto secrets = file_secrets(call);
                if (!secrets) return fail(secrets.error());
                return null_or_failure(storefront_password_save(find, **secrets, *args.project_id, *args.password));
              }),
      command("store_data_status", T, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                return data_status_outcome(store_data_status(store_settings(call), *args.store));
              }),
      command("store_data_connect", L, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                return data_status_outcome(store_data_connect(store_settings(call), *args.store));
              }),
      command("store_summary", T, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                auto project = find_project(command_services(call), *args.project_id);
                if (!project) return fail(project.error());
                return to_shell_json(
                    store_summary(store_settings(call), *project, own_dev_server_shown(call.app(), project->id)));
              }),
      command("store_ideas", M, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                auto folder = project_dir(command_services(call), *args.project_id);
                if (!folder) return fail(folder.error());
                return to_shell_json(store_ideas(*folder));
              }),
      command("store_notes", M, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                auto folder = project_dir(command_services(call), *args.project_id);
                if (!folder) return fail(folder.error());
                return to_shell_json(store_notes_to_json(workspace::load_store_notes(*folder)));
              }),
      command("store_notes_save", T, {},
              [](Call& call, const NotesSaveArgs& args) -> Outcome {
                auto running = call.state<RunningTurns>("running");
                if (!running) return fail(running.error());
                const std::string project_id = *args.project_id;
                auto folder = project_dir(command_services(call), project_id);
                if (!folder) return fail(folder.error());
                const auto incoming = store_notes_from_json(json(*args.notes));
                auto saved = save_store_notes_and_brief(store_settings(call), **running, project_id, *folder, incoming);
                if (!saved) return fail(saved.error());
                return to_shell_json(store_notes_to_json(*saved));
              }),
  };
}

}  // namespace quillmere::desktop
