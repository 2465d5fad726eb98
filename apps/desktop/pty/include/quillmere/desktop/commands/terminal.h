#pragma once
// The project's terminals: the merchant's shell in the project folder, and the
// Shopify CLI's theme dev server for the project's theme on 127.0.0.1 port
// 9292, whose output is watched for the server's address (`theme-dev:ready`)
// and for the CLI asking for the store's password (`theme-dev:needs-password`).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/clock.h"
#include "quillmere/async/result.h"
#include "quillmere/async/timers.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/shopify/command.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::client {
class SecretStore;
}

namespace quillmere::desktop {

inline constexpr std::uint16_t kThemeDevPort = 9292;
inline constexpr std::chrono::seconds kPortWaitLimit{15};
inline constexpr std::chrono::milliseconds kPortWaitPause{300};
inline constexpr std::chrono::milliseconds kPortProbeLimit{250};

inline constexpr std::string_view kThemeDevReadyEvent = "theme-dev:ready";
inline constexpr std::string_view kThemeDevNeedsPasswordEvent = "theme-dev:needs-password";
// Their payloads: {projectId, url} and {projectId}.
nlohmann::ordered_json theme_dev_ready_json(const std::string& project_id, const std::string& url);
nlohmann::ordered_json theme_dev_needs_password_json(const std::string& project_id);

// The argument `kind`: {"kind":"shell"} or {"kind":"theme_dev"}.
enum class PtyKind { Shell, ThemeDev };
// Anything else is an argument error, with its text.
Result<PtyKind> parse_pty_kind(const nlohmann::json& value);

// Emits an application event to the window "main" only (main_window_target);
// the payload's members keep their order. Callable from any thread; a failed
// emit is the emitter's to swallow.
using AppEventEmitter = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// The output handler's state for one terminal, owned by its reader thread.
struct ThemeDevWatch {
  AppEventEmitter emit;
  std::string project_id;
  PtyChannel on_event;
  bool is_theme_dev = false;
  bool ready = false;
  std::atomic<bool> password_prompt_sent{false};
  // The unfinished last line of the output so far (bounded), which goes
  // before the next piece while the watch looks for the address or prompt.
  std::string line;
  // When set, output goes through it (flow control) instead of `on_event`.
  std::shared_ptr<PtyFlow> flow;
};

// Watches a theme dev terminal's output, as one stream, until the server is
// ready, then sends every output on the terminal's channel (the piece that
// held the address or the prompt included). An address that reaches the end
// of what was read waits for the next piece, which may carry more of it.
void on_pty_output(ThemeDevWatch& watch, const PtyOutput& output);

// The first "http://127.0.0.1:" in the text with the run of URL characters
// (ASCII letters, digits, & - . / : = ? _) after it, when a port digit follows
// the prefix.
std::optional<std::string> find_local_preview_url(std::string_view text);

// Whether the text, without escape sequences and ASCII-lower-cased, asks for
// the store's password ("store password" with "enter your" or "incorrect").
bool is_store_password_prompt(std::string_view text);

// True when something on 127.0.0.1 accepts a connection on `port` within
// kPortProbeLimit.
bool probe_local_port(std::uint16_t port);

// The project with this id from projects.json in the recorded application
// data folder: "unknown project" when no project has it (also when the list
// can't be read), an error text when the folder isn't known.
Result<workspace::Project> find_project_in_app_data(const std::string& project_id);

// What the project terminals reach outside this module. `with_defaults` fills
// everything but the emitter with the application's own: the project list,
// the file secret store, the toolchain's search path and CLI lookup, the real
// port probe, clock and the runtime's timers, and the user's shell.
struct TerminalServices {
  // The project with this id, or the lookup's error text ("unknown project").
  std::function<Result<workspace::Project>(const std::string& project_id)> find_project;
  std::shared_ptr<client::SecretStore> secrets;
  AppEventEmitter emit;

  std::function<std::string()> command_path;
  std::function<std::optional<shopify::ResolvedCommand>(std::string_view name)> resolve_npm_shim;
  std::function<bool(std::uint16_t port)> probe_local_port;
  // Who holds a busy port (local_port_holder), for the merchant's sentence.
  std::function<std::optional<std::string>(std::uint16_t port)> port_holder;
  std::shared_ptr<const async::Clock> clock;
  // The pauses between probes: the runtime's timers, which hold no thread.
  async::Schedule pause;
  // The user's shell: $SHELL, else /bin/bash.
  std::function<std::string()> shell_program;

  static TerminalServices with_defaults();
};

// The command line and environment of a project terminal (without starting
// it): TERM, COLORTERM and PATH, then for theme dev with a store the stored
// Theme Access token and storefront password. Failures: "secret store: {}",
// "shopify not found on PATH".
Result<PtyCommand> project_terminal_command(const TerminalServices& services, const workspace::Project& project,
                                            PtyKind kind);

// Waits until nothing accepts connections on the theme dev port, or the limit
// passes; probes on the blocking pool every kPortWaitPause, holding no thread
// in between. `done` gets false when the port is still taken at the limit (a
// probe that fails counts as free).
void wait_until_port_free(const TerminalServices& services, std::function<void(bool free)> done);

struct PtySpawnArgs {
  std::string project_id;
  PtyKind kind = PtyKind::Shell;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  PtyChannel on_event;
  // With a post to the window's thread, the terminal's output has flow
  // control (PtyFlow) and the interface acknowledges it with pty_ack.
  PtyFlow::Post post;
};

// Starts one of the project's terminals and hands its id to `done`, from
// whichever thread the start ends on (theme dev may first wait for the port).
void pty_spawn(std::shared_ptr<PtyManager> manager, TerminalServices services, PtySpawnArgs args,
               std::function<void(Result<std::uint32_t>)> done);
// The same, waiting for the answer: never on the window's thread.
Result<std::uint32_t> pty_spawn(PtyManager& manager, const TerminalServices& services, PtySpawnArgs args);

}  // namespace quillmere::desktop
