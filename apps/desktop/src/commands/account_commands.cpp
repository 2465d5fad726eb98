// The account and sign-in commands, each a task over the account library.
#include "commands/account_commands.h"

#include "app/setup.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "quillmere/desktop/account/commands.h"

namespace quillmere::desktop {

namespace {

constexpr const char* kNoWindows = "Quillmere can't open its own windows in this build.";
constexpr const char* kNoOpener = "Quillmere can't open your browser in this build.";

// Takes the place of the shell's windows when the application manages none, so that the fallback
// context still has an object to call. Each operation that would need a window fails with the same
// text; exists answers false, since create here never makes one.
class MissingWindows final : public SecondaryWindows {
 public:
  Status create(const SecondaryWindowSpec&, NavigationGuard, WindowEventListener) override { return fail(kNoWindows); }
  bool exists(std::string_view) override { return false; }
  Status destroy(std::string_view) override { return fail(kNoWindows); }
  Status focus(std::string_view) override { return fail(kNoWindows); }
  Status unminimize(std::string_view) override { return fail(kNoWindows); }
  Status set_title(std::string_view, const std::string&) override { return fail(kNoWindows); }
};

// The command services' opener behind the account commands' interface, so
// that an account page or an export opens the way every other body's does.
class ServicesOpener final : public Opener {
 public:
  // Copies both functions, so the opener keeps no reference to the services. Either may be empty.
  explicit ServicesOpener(const CommandServices& services)
      : open_url_(services.open_url), show_item_(services.show_in_file_manager) {}
  // Calling an empty std::function throws std::bad_function_call, so an unset one is answered with
  // a failure instead.
  Status open_url(const std::string& url) override { return open_url_ ? open_url_(url) : fail(kNoOpener); }
  Status show_item(const std::filesystem::path& file) override { return show_item_ ? show_item_(file) : fail(kNoOpener); }

 private:
  std::function<Status(const std::string&)> open_url_;
  std::function<Status(const std::filesystem::path&)> show_item_;
};

// Goes through the protocol's own writer and parses its text back, so the field names and forms
// are decided in one place. It relies on that text being valid JSON.
Json status_json(const protocol::AccountStatus& status) {
  return Json::parse(protocol::account_status_to_json(status));
}

Outcome status_outcome(const Result<protocol::AccountStatus>& status) {
  if (!status) return fail(status.error());
  return status_json(*status);
}

// Success carries no value, so the interface receives JSON null; a failure keeps its error text.
Outcome null_outcome(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// The context of one call; the account itself is created by the setup hook.
Result<std::shared_ptr<const AccountContext>> context_of(Call& call) {
  // Only the check matters here, the value is dropped: account_context takes the account from the
  // application without testing it, and its fallback would carry a null one into the command.
  if (auto managed = call.state<client::Account>("account"); !managed) return fail(managed.error());
  return account_context(call.app());
}

}  // namespace

// Builds a new context for each call, so changes to the managed services show up in the next
// command. Callers that don't come through context_of must allow for a null account.
std::shared_ptr<const AccountContext> account_context(shell::App& app) {
  // The setup hook registers the context on the shell's windows.
  std::shared_ptr<AccountContext> context;
  if (auto managed = app.state<AccountContext>()) {
    // A copy, because the opener and clock are overwritten below and the managed context may be in
    // use by another command's task.
    context = std::make_shared<AccountContext>(*managed);
  } else {
    context = std::make_shared<AccountContext>();
    context->account = app.state<client::Account>();
    context->events = std::make_shared<ShellEventEmitter>(app.events());
    std::shared_ptr<SecondaryWindows> windows = app.state<SecondaryWindows>();
    context->windows = windows ? windows : std::make_shared<MissingWindows>();
  }
  // The opener, the clock and the Downloads folder are the ones every body shares.
  const CommandServices& services = command_services(app);
  // Replaces the opener in both cases, including one that the registered context brought along.
  context->opener = std::make_shared<ServicesOpener>(services);
  context->clock = services.clock;
  // Unlike the opener and the clock, the folder is replaced only when the services have one;
  // otherwise the context keeps what it held.
  if (services.downloads_folder) context->downloads_folder = services.downloads_folder;
  return context;
}

namespace {

struct OverviewArgs {
  arg::Bool<"afterCheckout"> after_checkout;
};
struct CodeStartArgs {
  arg::Text<"email"> email;
};
struct CodeVerifyArgs {
  arg::Text<"challengeId"> challenge_id;
  arg::Text<"code"> code;
};
struct DeleteArgs {
  arg::Text<"confirm"> confirm;
};
struct BuyCreditsArgs {
  arg::Text<"pack"> pack;
};

using Context = std::shared_ptr<const AccountContext>;

// Each runs on a task: it may wait for the service (a sign-in on the long
// pool: it waits for the merchant). The account's call context comes first.
template <class Body>
Command account_command(std::string_view name, Body body, Runs runs = Runs::Task) {
  using Args = typename detail::ArgsOf<Body>::type;
  // The argument type comes from the body's own signature, so changing a body's second parameter
  // changes what its command accepts. The body is captured by copy because the handler outlives
  // this function.
  return command(name, runs, {managed::account()}, [body](Call& call, const Args& args) -> Outcome {
    auto context = context_of(call);
    if (!context) return fail(context.error());
    return body(*context, args);
  });
}

}  // namespace

// Bodies answer in one of three ways: a status, null, or the returned value as JSON. Only sign_in
// asks for the long pool.
std::vector<Command> account_commands() {
  return {
      account_command("account_status",
                      [](const Context& context, const NoArgs&) -> Outcome { return status_json(account_status(*context)); }),
      account_command("account_overview", [](const Context& context, const OverviewArgs& args) -> Outcome {
        auto overview = account_overview(*context, *args.after_checkout);
        if (!overview) return fail(overview.error());
        return Json(*overview);
      }),
      account_command("account_code_start", [](const Context& context, const CodeStartArgs& args) -> Outcome {
        // Passes the shared pointer itself, not a reference as most bodies do, so the callee can
        // keep the context alive after the command has answered.
        auto challenge = account_code_start(context, *args.email);
        if (!challenge) return fail(challenge.error());
        return Json(*challenge);
      }),
      account_command("account_code_verify", [](const Context& context, const CodeVerifyArgs& args) -> Outcome {
        return status_outcome(account_code_verify(*context, *args.challenge_id, *args.code));
      }),
      account_command("sign_in",
                      [](const Context& context, const NoArgs&) -> Outcome { return null_outcome(sign_in(*context)); },
                      Runs::Long),
      account_command("sign_out",
                      [](const Context& context, const NoArgs&) -> Outcome { return status_json(sign_out(*context)); }),
      account_command("open_portal",
                      [](const Context& context, const NoArgs&) -> Outcome { return null_outcome(open_portal(*context)); }),
      account_command("account_export", [](const Context& context, const NoArgs&) -> Outcome {
        auto path = account_export(*context);
        if (!path) return fail(path.error());
        return Json(*path);
      }),
      account_command("account_delete", [](const Context& context, const DeleteArgs& args) -> Outcome {
        // The confirm text is handed on unchanged; success answers with the returned status, not
        // null.
        return status_outcome(account_delete(*context, *args.confirm));
      }),
      account_command("account_buy_credits", [](const Context& context, const BuyCreditsArgs& args) -> Outcome {
        // Shares ownership of the context, as account_code_start does.
        return null_outcome(account_buy_credits(context, *args.pack));
      }),
  };
}

}  // namespace quillmere::desktop
