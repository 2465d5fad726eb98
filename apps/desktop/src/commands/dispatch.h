#pragma once
// The command dispatch: the interface's 76 commands by exact name. Each area's
// module declares its commands, each in one place: the name, the thread it
// runs on, the managed state it needs, a struct of its arguments (each field
// names its camelCase key and kind in its type) and its body, which gets that
// struct. An argument the body reads is therefore always one the dispatcher
// reads and checks. A command whose body isn't part of this build still checks
// its arguments and then answers "{name} isn't built yet".
//
// Order for one call: the shell's access check (before dispatch), the name,
// the managed state the command declares, then the arguments in declared
// order (the first that fails answers), the body, one answer. Main-thread
// commands run inside the call; task commands run as one task of the async
// runtime and answer when it ends; long commands (a request, a deploy, a
// sign-in, a Theme Check run) run on the runtime's long pool, so that however
// many are in flight the short ones still find a task thread. A body that
// waits (for a port, a timer, the window) answers later instead of holding
// its thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

using shell::Json;

// Where a command runs; Task and Long are both tasks of the async runtime.
enum class Runs { MainThread, Task, Long };

// How an argument is read; see read_argument for the rules of each.
enum class ArgKind {
  Text,
  OptionalText,
  Bool,
  U16,
  U32,
  U64,
  OptionalU64,
  Channel,
  Value,           // a structured value checked by the parameter's reader
  OptionalValue,   // the same; a missing member or null gives none
};

// The kinds for which a missing member or null gives none.
constexpr bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalU64 || kind == ArgKind::OptionalValue;
}

// Checks a structured value; answers the reader's description of the problem.
using ValueCheck = std::optional<std::string> (*)(const Json& value);

struct Param {
  std::string_view key;
  ArgKind kind;
  ValueCheck check = nullptr;
};

// A managed object a command declares, looked up by type before any argument
// is read; `key` names it in the failure when it was never registered.
struct StateParam {
  std::string_view key;
  bool (*managed)(const shell::App& app);
};

template <class T>
StateParam managed_state(std::string_view key) {
  return {key, [](const shell::App& app) { return app.state<T>() != nullptr; }};
}

// The failure text of a managed object that was never registered.
std::string state_missing_error(std::string_view command, std::string_view key);

class Call;
// A body's outcome: the answer's JSON value, or the failure text.
using Outcome = Result<Json>;
using Body = std::function<Outcome(Call& call)>;
// Answers the call once; later answers are dropped. When every copy is gone
// unanswered, the call is answered with a failure, so it never hangs.
using Reply = std::function<void(Outcome outcome)>;
// A body that answers later, from whatever thread its work ends on. It reads
// what it needs of `call` before it returns and takes `reply` along.
using LaterBody = std::function<void(Call& call, Reply reply)>;

// One command as `command()` below declares it; its parameters come from its
// argument struct.
struct Command {
  std::string_view name;
  Runs runs;
  std::vector<Param> params;
  std::vector<StateParam> states;  // read before `params`
  Body body = {};                  // empty (and no `later`): not built yet
  LaterBody later = {};
};

// One call with its arguments already checked against the command's parameters.
class Call {
 public:
  Call(shell::App& app, const Command& command, shell::Invocation invocation);

  std::string_view name() const { return command_->name; }
  shell::App& app() const { return *app_; }
  const shell::CallOrigin& origin() const { return invocation_.origin; }

  // Managed state by type; the failure names the parameter and the command.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view param) const {
    if (auto object = app_->state<T>()) return object;
    return fail(state_missing_error(name(), param));
  }

  // Looks up the declared managed state, then reads every argument, each in
  // order; the first failure's full text, or nothing.
  std::optional<std::string> decode();

 private:
  // The member as sent (null when missing).
  const Json& member(std::string_view key) const;
  friend struct ArgReader;
  shell::App* app_;
  const Command* command_;
  shell::Invocation invocation_;
  std::optional<shell::Channel> channel_;
};

// The failure text of a missing member and of a member the reader refused.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view detail);
// The reader's description of why `value` isn't of `kind` (none when it is).
std::optional<std::string> read_argument(ArgKind kind, const Json& value);

// ---- Declaring a command

// An argument's camelCase key, as a template argument.
template <std::size_t N>
struct ArgKey {
  char chars[N]{};
  constexpr ArgKey(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <class T>
constexpr ArgKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>) return ArgKind::Text;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return ArgKind::OptionalText;
  else if constexpr (std::is_same_v<T, bool>) return ArgKind::Bool;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return ArgKind::U16;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return ArgKind::U32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return ArgKind::U64;
  else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) return ArgKind::OptionalU64;
  else if constexpr (std::is_same_v<T, shell::Channel>) return ArgKind::Channel;
  else if constexpr (std::is_same_v<T, Json>) return ArgKind::Value;
  else if constexpr (std::is_same_v<T, std::optional<Json>>) return ArgKind::OptionalValue;
  else static_assert(sizeof(T) == 0, "no argument kind reads this type");
}

// One field of a command's argument struct: the key it is read from, its kind
// (from its type) and the check of a structured value.
template <ArgKey K, class T, ValueCheck C = nullptr>
struct Arg {
  using Type = T;
  static constexpr std::string_view key = K.view();
  static constexpr ArgKind kind = kind_of<T>();
  static constexpr ValueCheck check = C;
  T value;
  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }
};

namespace arg {
template <ArgKey K>
using Text = Arg<K, std::string>;
template <ArgKey K>
using OptionalText = Arg<K, std::optional<std::string>>;
template <ArgKey K>
using Bool = Arg<K, bool>;
template <ArgKey K>
using U16 = Arg<K, std::uint16_t>;
template <ArgKey K>
using U32 = Arg<K, std::uint32_t>;
template <ArgKey K>
using U64 = Arg<K, std::uint64_t>;
template <ArgKey K>
using OptionalU64 = Arg<K, std::optional<std::uint64_t>>;
template <ArgKey K, ValueCheck C = nullptr>
using Value = Arg<K, Json, C>;
template <ArgKey K, ValueCheck C = nullptr>
using OptionalValue = Arg<K, std::optional<Json>, C>;
using OnEvent = Arg<"onEvent", shell::Channel>;
using ProjectId = Text<"projectId">;
using ChatId = Text<"chatId">;
using Store = Text<"store">;
}  // namespace arg

// The argument struct of a command that takes none.
struct NoArgs {};
// The argument struct of a command that takes only the project.
struct ProjectArgs {
  arg::ProjectId project_id;
};
// The argument struct of a command that takes only the channel of its events.
struct OnEventArgs {
  arg::OnEvent on_event;
};

namespace detail {

struct AnyArg {
  template <class T>
  operator T() const;  // NOLINT: only named in unevaluated contexts
};

template <class S, std::size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
  return requires { S{(static_cast<void>(I), AnyArg{})...}; };
}

// The number of fields of an argument struct (an aggregate of Arg fields):
// the most initializers it takes. Counted down, since a struct can't be made
// from fewer when a later field (a channel) has no default.
template <class S, std::size_t N = 8>
constexpr std::size_t arg_count() {
  if constexpr (N == 0 || takes<S>(std::make_index_sequence<N>{}))
    return N;
  else
    return arg_count<S, N - 1>();
}

template <class S>
auto arg_fields(S& s) {
  constexpr std::size_t n = arg_count<S>();
  if constexpr (n == 0) {
    return std::tuple<>();
  } else if constexpr (n == 1) {
    auto& [a] = s;
    return std::tie(a);
  } else if constexpr (n == 2) {
    auto& [a, b] = s;
    return std::tie(a, b);
  } else if constexpr (n == 3) {
    auto& [a, b, c] = s;
    return std::tie(a, b, c);
  } else if constexpr (n == 4) {
    auto& [a, b, c, d] = s;
    return std::tie(a, b, c, d);
  } else if constexpr (n == 5) {
    auto& [a, b, c, d, e] = s;
    return std::tie(a, b, c, d, e);
  } else if constexpr (n == 6) {
    auto& [a, b, c, d, e, f] = s;
    return std::tie(a, b, c, d, e, f);
  } else if constexpr (n == 7) {
    auto& [a, b, c, d, e, f, g] = s;
    return std::tie(a, b, c, d, e, f, g);
  } else {
    auto& [a, b, c, d, e, f, g, h] = s;
    return std::tie(a, b, c, d, e, f, g, h);
  }
}

template <class S>
using ArgFields = decltype(arg_fields(std::declval<S&>()));

// The argument struct a body takes: the type of its second parameter.
template <class F>
struct ArgsOf : ArgsOf<decltype(&F::operator())> {};
template <class C, class R, class First, class A>
struct ArgsOf<R (C::*)(First, const A&) const> {
  using type = A;
};
template <class C, class R, class First, class A, class Third>
struct ArgsOf<R (C::*)(First, const A&, Third) const> {
  using type = A;
};
template <class R, class First, class A>
struct ArgsOf<R (*)(First, const A&)> {
  using type = A;
};
template <class R, class First, class A>
struct ArgsOf<R(First, const A&)> {
  using type = A;
};

}  // namespace detail

// Reads one checked argument of the call (decode() has run).
struct ArgReader {
  template <class T>
  static T read(const Call& call, std::string_view key) {
    const Json& member = call.member(key);
    if constexpr (std::is_same_v<T, shell::Channel>) {
      return *call.channel_;
    } else if constexpr (std::is_same_v<T, Json>) {
      return member;
    } else if constexpr (std::is_same_v<T, std::optional<Json>>) {
      if (member.is_null()) return std::nullopt;
      return member;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                         std::is_same_v<T, std::optional<std::uint64_t>>) {
      if (member.is_null()) return std::nullopt;
      return member.get<typename T::value_type>();
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      return static_cast<T>(member.get<std::uint64_t>());
    } else {
      return member.get<T>();
    }
  }

  template <class S>
  static S read_all(const Call& call) {
    return []<class... F>(const Call& c, std::tuple<F&...>*) {
      return S{F{read<typename F::Type>(c, F::key)}...};
    }(call, static_cast<detail::ArgFields<S>*>(nullptr));
  }
};

// The parameters of an argument struct, in its fields' order.
template <class S>
std::vector<Param> params_of() {
  return []<class... F>(std::tuple<F&...>*) {
    return std::vector<Param>{Param{F::key, F::kind, F::check}...};
  }(static_cast<detail::ArgFields<S>*>(nullptr));
}

// One command: its name, thread, managed state (checked before the
// arguments) and its body, whose argument struct the dispatcher reads.
template <class F>
Command command(std::string_view name, Runs runs, std::vector<StateParam> states, F body) {
  using Args = typename detail::ArgsOf<F>::type;
  return Command{name, runs, params_of<Args>(), std::move(states),
                 [body = std::move(body)](Call& call) -> Outcome { return body(call, ArgReader::read_all<Args>(call)); }};
}

// The same for a body that answers later through `reply`, from wherever its
// work ends.
template <class F>
Command later_command(std::string_view name, Runs runs, std::vector<StateParam> states, F body) {
  using Args = typename detail::ArgsOf<F>::type;
  return Command{name, runs, params_of<Args>(), std::move(states), {},
                 [body = std::move(body)](Call& call, Reply reply) {
                   body(call, ArgReader::read_all<Args>(call), std::move(reply));
                 }};
}

// The managed objects commands declare, under the keys their failures name.
namespace managed {
StateParam account();
StateParam running();
StateParam ai_sessions();
StateParam level_cache();
StateParam approvals();
StateParam pending_update();
StateParam ptys();
StateParam preview_server();
StateParam pick_armed();
}  // namespace managed

// The 76 commands in the order of their families, with the bodies of this build.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The handler start-up registers: true for each of the 76 names (the call is
// answered now or by its task), false without answering for any other name.
bool dispatch_command(shell::App& app, shell::Invocation& call);

// The answer of a command whose body isn't part of this build.
std::string not_built_text(std::string_view name);

// Each area's commands, declared beside their bodies.
std::vector<Command> app_commands();
std::vector<Command> update_commands();
std::vector<Command> account_commands();
std::vector<Command> toolchain_commands();
std::vector<Command> chat_commands();
std::vector<Command> credit_commands();
std::vector<Command> level_commands();
std::vector<Command> project_commands();
std::vector<Command> project_create_commands();
std::vector<Command> report_commands();
std::vector<Command> deploy_commands();
std::vector<Command> preview_commands();
std::vector<Command> terminal_commands();
std::vector<Command> store_commands();
std::vector<Command> agent_commands();

}  // namespace quillmere::desktop
