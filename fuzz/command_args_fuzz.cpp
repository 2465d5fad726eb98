// The command argument decoder: a page's message read by the bridge, then
// the command's parameters checked in declared order. Whatever the decoder
// lets through, the command's accessors can read without throwing.
#include <limits>

#include "commands/dispatch.h"
#include "fuzz_support.h"
#include "quillmere/shell/bridge.h"

namespace quillmere::desktop {

// The bodies belong to the rest of the application; only the decoding runs here.
std::vector<BodyRegistration> app_command_bodies() { return {}; }
std::vector<BodyRegistration> terminal_command_bodies() { return {}; }
std::vector<BodyRegistration> account_command_bodies() { return {}; }
std::vector<BodyRegistration> update_command_bodies() { return {}; }
std::vector<BodyRegistration> toolchain_command_bodies() { return {}; }
std::vector<BodyRegistration> deploy_command_bodies() { return {}; }
std::vector<BodyRegistration> project_command_bodies() { return {}; }
std::vector<BodyRegistration> agent_command_bodies() { return {}; }
std::vector<BodyRegistration> project_create_command_bodies() { return {}; }
std::vector<BodyRegistration> preview_command_bodies() { return {}; }
std::vector<BodyRegistration> report_command_bodies() { return {}; }
std::vector<BodyRegistration> store_command_bodies() { return {}; }
std::vector<BodyRegistration> chat_command_bodies() { return {}; }
std::vector<BodyRegistration> level_command_bodies() { return {}; }
std::vector<BodyRegistration> credit_command_bodies() { return {}; }

}  // namespace quillmere::desktop

namespace {

using namespace quillmere;
using desktop::ArgKind;

// The decoder never reaches the shell; a call only needs an application to belong to.
class NoShell final : public shell::Shell {
 public:
  const std::string& scheme() const override { return scheme_; }
  void set_scheme_handler(std::function<Response(const std::string&)>) override {}
  Result<shell::Window*> create_window(shell::WindowOptions) override { return fail("no windows here"); }
  shell::Window* window(std::string_view) override { return nullptr; }
  shell::WebView* webview(std::string_view) override { return nullptr; }
  void add_navigation_hook(shell::NavigationFilter) override {}
  void set_command_handler(shell::CommandHandler) override {}
  void set_access_check(shell::AccessCheck) override {}
  void emit_to(const std::string&, const std::string&, shell::Json) override {}
  void post(std::function<void()>) override {}
  int run() override { return 0; }
  void exit(int) override {}

 private:
  std::string scheme_ = "qmapp";
};

// What a body does with its arguments once they are decoded.
void read_like_a_body(const desktop::Call& call, const desktop::Param& param) {
  switch (param.kind) {
    case ArgKind::Text:
      (void)call.text(param.key);
      break;
    case ArgKind::OptionalText:
      (void)call.optional_text(param.key);
      break;
    case ArgKind::Bool:
      (void)call.boolean(param.key);
      break;
    case ArgKind::U16:
      FUZZ_CHECK(call.number(param.key) <= std::numeric_limits<std::uint16_t>::max(), param.key);
      break;
    case ArgKind::U32:
      FUZZ_CHECK(call.number(param.key) <= std::numeric_limits<std::uint32_t>::max(), param.key);
      break;
    case ArgKind::U64:
      (void)call.number(param.key);
      break;
    case ArgKind::OptionalU64:
      (void)call.optional_number(param.key);
      break;
    case ArgKind::Channel:
      (void)call.channel();
      break;
    case ArgKind::Any:
    case ArgKind::Value:
    case ArgKind::OptionalValue:
      (void)call.value(param.key);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static shell::App app(std::make_unique<NoShell>(), {});
  const auto text = fuzz::as_text(data, size);
  auto message = shell::parse_bridge_message(text);
  if (!message || !message->call) return 0;
  auto& sent = *message->call;
  if (shell::call_error(sent)) return 0;

  // An unknown name still reaches a command: the call id picks one.
  const auto table = desktop::command_table();
  const desktop::Command* command = desktop::find_command(sent.cmd);
  if (!command) command = &table[sent.id % table.size()];

  auto make_channel = [](const shell::Json& value) -> Result<shell::Channel> {
    auto id = shell::channel_id(value);
    if (!id) return fail(id.error());
    return shell::Channel(nullptr);
  };
  shell::Invocation invocation{std::string(command->name), std::move(sent.args), {}, shell::Responder(nullptr),
                               make_channel};
  // Managed state is looked up before the arguments; this application has
  // none, so the copy declares none and every command's arguments are read.
  desktop::Command stateless = *command;
  stateless.states.clear();
  desktop::Call call(app, stateless, std::move(invocation));
  if (auto problem = call.decode()) {
    FUZZ_CHECK(problem->starts_with("invalid args `"), *problem);
    return 0;
  }
  for (const auto& param : command->params) read_like_a_body(call, param);
  return 0;
}
