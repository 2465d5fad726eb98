/*
 * Starts project terminals, either a plain shell or a theme dev server, and watches the server's
 * output for its local address and for a store password prompt. A spawn looks up the project and
 * builds the command with its environment and secrets; theme dev then waits for its port to come
 * free before the terminal starts. From there on_pty_output receives the output, scans it, emits
 * the app events and passes it on to the flow or the channel. TerminalServices supplies the
 * outside dependencies as replaceable callbacks, and a shared ThemeDevWatch keeps the scan state
 * of one terminal between reads.
 */
#include "quillmere/desktop/commands/terminal.h"

#include "quillmere/desktop/commands/port_holder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "quillmere/async/call_and_wait.h"
#include "quillmere/async/pool.h"
#include "quillmere/async/timers.h"
#include "quillmere/client/secrets.h"
#include "quillmere/platform/folders.h"
#include "quillmere/shopify/cli_text.h"
#include "quillmere/shopify/search_path.h"
#include "quillmere/text/unicode.h"

namespace quillmere::desktop {

namespace {

constexpr std::string_view kLocalPrefix = "http://127.0.0.1:";

// A character outside this set ends an address, so a space, a line break or the escape that starts
// a colour code isn't taken into it.
bool is_url_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '=' || c == '?' || c == '_';
}

void emit_quietly(const AppEventEmitter& emit, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!emit) return;
  try {
    emit(std::string(event), payload);
  } catch (...) {
    // A failed emit changes nothing for the terminal.
  }
}

std::string user_shell() {
  const char* shell = std::getenv("SHELL");
  return shell && *shell ? shell : "/bin/bash";
}

}  // namespace

nlohmann::ordered_json theme_dev_ready_json(const std::string& project_id, const std::string& url) {
  nlohmann::ordered_json payload;
  payload["projectId"] = project_id;
  payload["url"] = url;
  return payload;
}

nlohmann::ordered_json theme_dev_needs_password_json(const std::string& project_id) {
  nlohmann::ordered_json payload;
  payload["projectId"] = project_id;
  return payload;
}

// The object must hold "kind" and nothing else: {"kind":"shell","rows":24} is refused just like an
// unknown kind.
Result<PtyKind> parse_pty_kind(const nlohmann::json& value) {
  if (value.is_object() && value.size() == 1 && value.contains("kind") && value["kind"].is_string()) {
    const auto& kind = value["kind"].get_ref<const std::string&>();
    if (kind == "shell") return PtyKind::Shell;
    if (kind == "theme_dev") return PtyKind::ThemeDev;
  }
  return fail("invalid args `kind` for command `pty_spawn`: expected {\"kind\":\"shell\"} or {\"kind\":\"theme_dev\"}");
}

// Looks at the first prefix in the text only, and needs a digit right after it. An address that
// runs to the end of the text counts as complete here, unlike in scan_local_preview_url, so this
// suits text that is already whole.
std::optional<std::string> find_local_preview_url(std::string_view text) {
  const auto start = text.find(kLocalPrefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start + kLocalPrefix.size();
  if (end >= text.size() || text[end] < '0' || text[end] > '9') return std::nullopt;
  while (end < text.size() && is_url_char(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

// Escape codes are stripped first because a colour change between two words would break the match.
// "Enter your store password" and "Incorrect store password" both count; "store password" alone
// doesn't.
bool is_store_password_prompt(std::string_view text) {
  const std::string plain = text::ascii_lower(shopify::strip_ansi(text));
  return plain.find("store password") != std::string::npos &&
         (plain.find("enter your") != std::string::npos || plain.find("incorrect") != std::string::npos);
}

namespace {

// The most of the current line a theme dev watch keeps between reads.
constexpr std::size_t kWatchLineBytes = 4096;

// Held is kept apart from None so that the caller doesn't test for a password prompt while an
// address is still arriving.
enum class UrlScan { None, Held, Found };

// The address in the output seen so far on this line: found, or held while it
// reaches the end of what was read (the rest may come with the next read).
UrlScan scan_local_preview_url(std::string_view line, std::string& url) {
  const auto start = line.find(kLocalPrefix);
  if (start == std::string_view::npos) return UrlScan::None;
  std::size_t end = start + kLocalPrefix.size();
  if (end == line.size()) return UrlScan::Held;
  if (line[end] < '0' || line[end] > '9') return UrlScan::None;
  while (end < line.size() && is_url_char(line[end])) ++end;
  if (end == line.size()) return UrlScan::Held;
  url = std::string(line.substr(start, end - start));
  return UrlScan::Found;
}

// What follows the last line break, at most kWatchLineBytes, cut on a
// character's start.
std::string line_tail(std::string_view text) {
  // A lone carriage return counts as a break too, so a line redrawn in place starts afresh.
  const auto brk = text.find_last_of("\r\n");
  if (brk != std::string_view::npos) text.remove_prefix(brk + 1);
  if (text.size() > kWatchLineBytes) {
    // Bytes of the form 10xxxxxx continue a character. Moving forward past them makes the tail
    // slightly shorter than the limit, never longer.
    std::size_t from = text.size() - kWatchLineBytes;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    text.remove_prefix(from);
  }
  return std::string(text);
}

}  // namespace

// Runs for each output of the terminal. Scanning stops once an address is found, so a later prompt
// sends no event; the output itself is passed on in either case, after any event it caused.
void on_pty_output(ThemeDevWatch& watch, const PtyOutput& output) {
  const auto* data = std::get_if<PtyData>(&output);
  if (data && watch.is_theme_dev && !watch.ready) {
    // The output is watched as a stream: the unfinished line of earlier reads
    // goes before this one, so an address or a prompt cut between two reads
    // is still seen.
    const std::string line = watch.line + data->text;
    std::string url;
    const UrlScan scan = scan_local_preview_url(line, url);
    if (scan == UrlScan::Found) {
      watch.ready = true;
      watch.line.clear();
      emit_quietly(watch.emit, kThemeDevReadyEvent, theme_dev_ready_json(watch.project_id, url));
    } else {
      if (scan == UrlScan::None && is_store_password_prompt(line)) {
        // The unfinished line is kept, so the same prompt can match again on the next read. The
        // exchange returns the earlier value, which lets just the first match emit.
        if (!watch.password_prompt_sent.exchange(true)) {
          emit_quietly(watch.emit, kThemeDevNeedsPasswordEvent, theme_dev_needs_password_json(watch.project_id));
        }
      }
      watch.line = line_tail(line);
    }
  }
  if (watch.flow)
    watch.flow->push(output);
  else
    send_pty_event(watch.on_event, output);
}

bool probe_local_port(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    accepted = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(kPortProbeLimit.count())) == 1) {
      // A refused connection also makes the socket writable, so poll alone proves nothing;
      // SO_ERROR is 0 only if the connection was made.
      int error = 0;
      socklen_t length = sizeof error;
      accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return accepted;
}

Result<workspace::Project> find_project_in_app_data(const std::string& project_id) {
  auto folder = platform::app_data_folder();
  if (!folder) return fail("the application data folder isn't known yet");
  // A list that can't be read counts as empty.
  for (auto& project : workspace::load_projects(*folder / "projects.json")) {
    if (project.id == project_id) return std::move(project);
  }
  return fail("unknown project");
}

// Fills in the real implementations. The emitter isn't assigned here, so a caller that wants the
// app events sets it afterwards.
TerminalServices TerminalServices::with_defaults() {
  TerminalServices services;
  services.find_project = find_project_in_app_data;
  services.secrets = std::make_shared<client::FileSecretStore>();
  services.command_path = [] { return shopify::command_path(); };
  services.resolve_npm_shim = [](std::string_view name) { return shopify::resolve_npm_shim(name); };
  // The qualified name is needed: inside this member function the plain name would find the field,
  // not the free function.
  services.probe_local_port = [](std::uint16_t port) { return desktop::probe_local_port(port); };
  services.port_holder = [](std::uint16_t port) { return desktop::local_port_holder(port); };
  services.clock = async::system_clock();
  services.pause = async::timer_schedule();
  services.shell_program = user_shell;
  return services;
}

// Builds the program, arguments, folder and environment without starting anything. Secrets are
// read only for theme dev with a store; a token lookup that fails ends the start, while a failed
// password lookup doesn't.
Result<PtyCommand> project_terminal_command(const TerminalServices& services, const workspace::Project& project,
                                            PtyKind kind) {
  std::optional<std::string> store;
  // An empty domain counts as no store, which avoids both a secret lookup under a bare prefix and
  // an empty --store argument.
  if (project.store_domain && !project.store_domain->empty()) store = project.store_domain;

  std::optional<std::string> token;
  std::optional<std::string> password;
  if (kind == PtyKind::ThemeDev && store) {
    if (!services.secrets) return fail("secret store: no secret store is open");
    auto stored_token = services.secrets->get("theme-access:" + *store);
    if (!stored_token) return fail("secret store: " + stored_token.error().text);
    token = *stored_token;
    // The server can ask for the storefront password itself, so a store that
    // can't give it only means starting without it.
    if (auto stored_password = services.secrets->get("storefront-password:" + *store)) password = *stored_password;
  }

  PtyCommand command;
  command.cwd = project.path;
  command.env = {{"TERM", "xterm-256color"},
                 {"COLORTERM", "truecolor"},
                 {"PATH", services.command_path ? services.command_path() : std::string()}};
  // Credentials reach a terminal only from the store's own secrets, never from
  // whatever the application itself was started with.
  command.env_remove = {"SHOPIFY_CLI_THEME_TOKEN", "SHOPIFY_FLAG_STORE_PASSWORD"};
  // Returning before the CLI lookup lets a shell open on a machine where shopify isn't installed.
  if (kind == PtyKind::Shell) {
    command.program = services.shell_program ? services.shell_program() : user_shell();
    return command;
  }

  auto cli = services.resolve_npm_shim ? services.resolve_npm_shim("shopify") : std::nullopt;
  if (!cli) return fail("shopify not found on PATH");
  command.program = cli->program.string();
  // The shim's own arguments must stay in front, since they belong to the program being run;
  // "theme dev" and its options follow them.
  command.args = cli->leading_args;
  for (const char* arg : {"theme", "dev", "--path"}) command.args.emplace_back(arg);
  command.args.push_back(project.path);
  // This port has to agree with kThemeDevPort, which the wait probes. If one changes alone, the
  // check looks at a port the server doesn't use.
  for (const char* arg : {"--port", "9292", "--theme-editor-sync", "--reconciliation-strategy", "keep-local"}) {
    command.args.emplace_back(arg);
  }
  if (store) {
    command.args.emplace_back("--store");
    command.args.push_back(*store);
  }
  // Both names also stand in env_remove, so the removal has to be applied before these additions
  // or the child would lose them. Passing them in the environment keeps them out of the argument
  // list.
  if (token) command.env.emplace_back("SHOPIFY_CLI_THEME_TOKEN", *token);
  if (password) command.env.emplace_back("SHOPIFY_FLAG_STORE_PASSWORD", *password);
  return command;
}

// Polls until the probe finds nothing accepting on the port or kPortWaitLimit runs out, and
// reports which through `done`. Without a probe it answers true at once, before returning. The
// callbacks are copied into the poll.
void wait_until_port_free(const TerminalServices& services, std::function<void(bool free)> done) {
  if (!services.probe_local_port) return done(true);
  async::Poll poll;
  // A probe that fails counts as free.
  poll.probe = [probe = services.probe_local_port] {
    try {
      return !probe(kThemeDevPort);
    } catch (...) {
      return true;
    }
  };
  poll.clock = services.clock;
  poll.limit = kPortWaitLimit;
  poll.gap = kPortWaitPause;
  poll.pause = services.pause;
  async::poll_until(std::move(poll), std::move(done));
}

namespace {

// The output handler shares ownership of the watch, so the scan state lives as long as the
// terminal can still deliver output.
Result<std::uint32_t> start_project_terminal(PtyManager& manager, const TerminalServices& services, PtyCommand command,
                                             PtySpawnArgs args) {
  auto watch = std::make_shared<ThemeDevWatch>();
  watch->emit = services.emit;
  watch->project_id = args.project_id;
  watch->on_event = std::move(args.on_event);
  watch->is_theme_dev = args.kind == PtyKind::ThemeDev;
  // The channel is copied rather than moved because the watch keeps its own for sending directly
  // when there is no flow.
  if (args.post) watch->flow = std::make_shared<PtyFlow>(watch->on_event, std::move(args.post));
  // The same flow goes to two places: the handler pushes output into it, and the terminal uses it
  // to pause reading when full and to take acknowledgements.
  auto flow = watch->flow;
  return start_pty_terminal(
      manager, std::move(command), args.rows, args.cols,
      [watch](const PtyOutput& output) { on_pty_output(*watch, output); }, std::move(flow));
}

}  // namespace

// Answers through `done`, errors included. A shell is answered before this returns; theme dev may
// be answered later, once the wait for the port ends.
void pty_spawn(std::shared_ptr<PtyManager> manager, TerminalServices services, PtySpawnArgs args,
               std::function<void(Result<std::uint32_t>)> done) {
  if (!services.find_project) return done(fail("unknown project"));
  auto project = services.find_project(args.project_id);
  if (!project) return done(fail(project.error()));
  auto command = project_terminal_command(services, *project, args.kind);
  if (!command) return done(fail(command.error()));
  if (args.kind != PtyKind::ThemeDev)
    return done(start_project_terminal(*manager, services, std::move(*command), std::move(args)));
  // Another program on the port would only make the server fail to start; the
  // merchant is told which, where it can be read.
  auto shared = std::make_shared<std::tuple<TerminalServices, PtyCommand, PtySpawnArgs>>(
      std::move(services), std::move(*command), std::move(args));
  // The wait can outlast this call, so the lambda holds the tuple that now owns the moved
  // arguments. The services must be read from there, as the parameters are empty shells by this
  // point.
  wait_until_port_free(std::get<0>(*shared), [manager, shared, done = std::move(done)](bool free) {
    auto& [services, command, args] = *shared;
    if (!free)
      return done(fail(busy_port_text(services.port_holder ? services.port_holder(kThemeDevPort) : std::nullopt)));
    // Moving out of the shared tuple relies on the wait giving a single answer.
    done(start_project_terminal(*manager, services, std::move(command), std::move(args)));
  });
}

// The blocking form, for a caller that can wait out the port check. Capturing by reference is
// sound because the call doesn't return before the answer, and a start that ends without one
// becomes an error.
Result<std::uint32_t> pty_spawn(PtyManager& manager, const TerminalServices& services, PtySpawnArgs args) {
  // It waits here for the answer, so the manager outlives the work.
  std::shared_ptr<PtyManager> borrowed(&manager, [](PtyManager*) {});
  return async::await_answer<Result<std::uint32_t>>([&](std::function<void(Result<std::uint32_t>)> done) {
           pty_spawn(borrowed, services, std::move(args), std::move(done));
         })
      .value_or(fail("the terminal's start ended without an answer"));
}

}  // namespace quillmere::desktop
