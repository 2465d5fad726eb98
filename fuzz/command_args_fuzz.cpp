// The command argument decoder: a page's message read by the bridge, then the
// command's arguments checked in declared order and read into its argument
// struct. Whatever the decoder lets through, the struct is read without
// throwing and every integer is in its type's range.
#include <limits>

#include "commands/dispatch.h"
#include "commands/values.h"
#include "fuzz_support.h"
#include "quillmere/shell/bridge.h"

namespace quillmere::desktop {

namespace {

// The application's commands belong with their bodies, outside this build.
// These stand in for them: one with every scalar kind and the channel, and
// one per structured reader, each under the reader's name.
struct Scalars {
  arg::Text<"text"> text;
  arg::OptionalText<"optionalText"> optional_text;
  arg::Bool<"flag"> flag;
  arg::U16<"u16"> u16;
  arg::U32<"u32"> u32;
  arg::U64<"u64"> u64;
  arg::OptionalU64<"optionalU64"> optional_u64;
  arg::OnEvent on_event;
};

template <ValueCheck Check>
struct Structured {
  arg::Value<"value", Check> value;
  arg::OptionalValue<"maybe", Check> maybe;
};

// The struct is read before the body runs; the body has nothing left to do.
template <class Args>
Command stand_in(std::string_view name) {
  return command(name, Runs::MainThread, {}, [](Call&, const Args&) -> Outcome { return Json(nullptr); });
}

}  // namespace

std::vector<Command> app_commands() {
  return {stand_in<Scalars>("scalars"),
          stand_in<Structured<values::turn_options>>("turn_options"),
          stand_in<Structured<values::attachments>>("attachments"),
          stand_in<Structured<values::decision>>("decision"),
          stand_in<Structured<values::ai_feedback>>("ai_feedback"),
          stand_in<Structured<values::chat_items>>("chat_items"),
          stand_in<Structured<values::create_request>>("create_request"),
          stand_in<Structured<values::store_notes>>("store_notes"),
          stand_in<Structured<values::bounds>>("bounds"),
          stand_in<Structured<values::pty_kind>>("pty_kind"),
          stand_in<Structured<values::picked_element>>("picked_element"),
          stand_in<Structured<values::text_map>>("text_map"),
          stand_in<Structured<values::deploy_destination>>("deploy_destination"),
          stand_in<Structured<values::history_action>>("history_action")};
}
std::vector<Command> update_commands() { return {}; }
std::vector<Command> account_commands() { return {}; }
std::vector<Command> toolchain_commands() { return {}; }
std::vector<Command> chat_commands() { return {}; }
std::vector<Command> credit_commands() { return {}; }
std::vector<Command> level_commands() { return {}; }
std::vector<Command> project_commands() { return {}; }
std::vector<Command> project_create_commands() { return {}; }
std::vector<Command> report_commands() { return {}; }
std::vector<Command> deploy_commands() { return {}; }
std::vector<Command> preview_commands() { return {}; }
std::vector<Command> terminal_commands() { return {}; }
std::vector<Command> store_commands() { return {}; }
std::vector<Command> agent_commands() { return {}; }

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

// An integer the decoder let through fits the field it is read into.
void check_range(const shell::Json& args, const desktop::Param& param) {
  std::uint64_t max = 0;
  if (param.kind == ArgKind::U16) max = std::numeric_limits<std::uint16_t>::max();
  if (param.kind == ArgKind::U32) max = std::numeric_limits<std::uint32_t>::max();
  if (max == 0) return;
  const auto& member = args.at(std::string(param.key));
  FUZZ_CHECK(member.is_number_unsigned() && member.get<std::uint64_t>() <= max, param.key);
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
  const shell::Json args = sent.args;
  shell::Invocation invocation{std::string(command->name), std::move(sent.args), {}, shell::Responder(nullptr),
                               make_channel};
  desktop::Call call(app, *command, std::move(invocation));
  if (auto problem = call.decode()) {
    FUZZ_CHECK(problem->starts_with("invalid args `"), *problem);
    return 0;
  }
  for (const auto& param : command->params) check_range(args, param);
  // Reads the argument struct; a reader that throws ends the run as a crash.
  FUZZ_CHECK(command->body(call).has_value(), command->name);
  return 0;
}
