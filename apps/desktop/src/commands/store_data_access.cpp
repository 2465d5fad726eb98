// Store data access: the Shopify CLI's store authorization with the scopes
// the store profile and the agent read, and its status.
#include <algorithm>

#include "commands/store_commands.h"
#include "quillmere/http/url.h"
#include "quillmere/process/process.h"
#include "quillmere/shopify/command.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/store_data.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

using nlohmann::json;

namespace {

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

bool is_token_break(char32_t c) { return c == U'"' || text::is_white_space(c); }

}  // namespace

Json StoreDataStatus::to_json() const {
  Json out;
  out["connected"] = connected;
  out["by"] = by ? Json(*by) : Json(nullptr);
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

Result<StoreDataStatus> store_data_status(const CommandServices& services, std::string_view store) {
  auto domain = normalize_store(store);
  if (!domain) return fail(domain.error());
  auto spec = store_cli_command(services, {"store", "auth", "list", "--json"}, services.store.data_status_limit);
  spec.cwd = services.temp();
  auto output = run_store_cli(spec, STORE_CHECK_TIMED_OUT);
  if (!output) return fail(output.error());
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

namespace {

// What the authorization printed, line by line as it arrives. The
// authorization pages open as soon as their line is read, while the CLI waits
// for the merchant.
class ConnectOutput {
 public:
  ConnectOutput(const CommandServices& services, std::string domain)
      : out_([this](std::string_view line) { keep(out_text_, line); }),
        err_([this, &services, domain = std::move(domain)](std::string_view line) {
          for (const auto& address : store_auth_addresses(line, domain)) {
            if (services.open_url) (void)services.open_url(address);
          }
          keep(err_text_, line);
        }) {}
  ConnectOutput(const ConnectOutput&) = delete;
  ConnectOutput& operator=(const ConnectOutput&) = delete;

  // Feeds the spec's two streams into this reader (which must outlive the run).
  void listen(process::ProcessSpec& spec) {
    spec.on_stdout = [this](std::string_view bytes) { out_.feed(bytes); };
    spec.on_stderr = [this](std::string_view bytes) { err_.feed(bytes); };
  }

  // The answer of a run that ended: the CLI's own error first, then whether
  // it finished, then who authorized.
  Result<StoreDataStatus> outcome(bool finished) {
    out_.finish();
    err_.finish();
    const auto out_values = shopify::read_json_lines(out_text_);
    const auto err_values = shopify::read_json_lines(err_text_);
    if (auto error = shopify::find_cli_error(out_values, err_values)) return fail(*error);
    if (!finished) return fail(std::string(STORE_CONNECT_UNFINISHED));
    StoreDataStatus status{true, std::nullopt};
    for (const auto& value : out_values) {
      if (auto email = associated_email(value)) {
        status.by = std::move(email);
        break;
      }
    }
    return status;
  }

 private:
  static void keep(std::string& text, std::string_view line) {
    text.append(line);
    text.push_back('\n');
  }

  std::string out_text_;
  std::string err_text_;
  LineReader out_;
  LineReader err_;
};

}  // namespace

Result<StoreDataStatus> store_data_connect(const CommandServices& services, std::string_view store) {
  auto domain = normalize_store(store);
  if (!domain) return fail(domain.error());
  auto spec = store_cli_command(services, {"store", "auth", "--store", *domain, "--scopes",
                                           std::string(STORE_DATA_SCOPES), "--json"},
                                services.store.data_connect_limit);
  // The authorization waits for the merchant in the browser: not unattended.
  spec.env.unset("CI");
  spec.cwd = services.temp();
  ConnectOutput printed(services, *domain);
  printed.listen(spec);
  auto output = run_store_cli(spec, STORE_CONNECT_TIMED_OUT);
  if (!output) return fail(output.error());
  return printed.outcome(output->success());
}

}  // namespace quillmere::desktop
