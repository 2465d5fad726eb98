// The account and sign-in commands, each a task over the account library.
#include "commands/account_commands.h"

#include "app/setup.h"
#include "commands/dispatch.h"
#include "quillmere/desktop/account/commands.h"

namespace quillmere::desktop {

namespace {

constexpr const char* kNoWindows = "Quillmere can't open its own windows in this build.";
constexpr const char* kNoOpener = "Quillmere can't open your browser in this build.";

class MissingWindows final : public SecondaryWindows {
 public:
  Status create(const SecondaryWindowSpec&, NavigationGuard, WindowEventListener) override { return fail(kNoWindows); }
  bool exists(std::string_view) override { return false; }
  Status destroy(std::string_view) override { return fail(kNoWindows); }
  Status focus(std::string_view) override { return fail(kNoWindows); }
  Status unminimize(std::string_view) override { return fail(kNoWindows); }
  Status set_title(std::string_view, const std::string&) override { return fail(kNoWindows); }
};

class MissingOpener final : public Opener {
 public:
  Status open_url(const std::string&) override { return fail(kNoOpener); }
  Status show_item(const std::filesystem::path&) override { return fail(kNoOpener); }
};

Json status_json(const protocol::AccountStatus& status) {
  return Json::parse(protocol::account_status_to_json(status));
}

Outcome status_outcome(const Result<protocol::AccountStatus>& status) {
  if (!status) return fail(status.error());
  return status_json(*status);
}

Outcome null_outcome(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// The context of one call; the account itself is created by the setup hook.
Result<std::shared_ptr<const AccountContext>> context_of(Call& call) {
  if (auto managed = call.state<client::Account>("account"); !managed) return fail(managed.error());
  return account_context(call.app());
}

}  // namespace

std::shared_ptr<const AccountContext> account_context(shell::App& app) {
  // The setup hook registers the context on the shell's windows and opener.
  if (auto managed = app.state<AccountContext>()) return managed;
  auto context = std::make_shared<AccountContext>();
  context->account = app.state<client::Account>();
  context->events = std::make_shared<ShellEventEmitter>(app.events());
  std::shared_ptr<SecondaryWindows> windows = app.state<SecondaryWindows>();
  context->windows = windows ? windows : std::make_shared<MissingWindows>();
  std::shared_ptr<Opener> opener = app.state<Opener>();
  context->opener = opener ? opener : std::make_shared<MissingOpener>();
  return context;
}

std::vector<BodyRegistration> account_command_bodies() {
  // Each body runs on a task: it may wait for the service.
  auto with_context = [](auto body) {
    return [body](Call& call) -> Outcome {
      auto context = context_of(call);
      if (!context) return fail(context.error());
      return body(call, *context);
    };
  };
  using Context = std::shared_ptr<const AccountContext>;
  return {
      {"account_status",
       with_context([](Call&, const Context& context) -> Outcome { return status_json(account_status(*context)); })},
      {"account_overview", with_context([](Call& call, const Context& context) -> Outcome {
         auto overview = account_overview(*context, call.boolean("afterCheckout"));
         if (!overview) return fail(overview.error());
         return Json::parse(overview->dump());
       })},
      {"account_code_start", with_context([](Call& call, const Context& context) -> Outcome {
         auto challenge = account_code_start(context, call.text("email"));
         if (!challenge) return fail(challenge.error());
         return Json(*challenge);
       })},
      {"account_code_verify", with_context([](Call& call, const Context& context) -> Outcome {
         return status_outcome(account_code_verify(*context, call.text("challengeId"), call.text("code")));
       })},
      {"sign_in",
       with_context([](Call&, const Context& context) -> Outcome { return null_outcome(sign_in(*context)); })},
      {"sign_out",
       with_context([](Call&, const Context& context) -> Outcome { return status_json(sign_out(*context)); })},
      {"open_portal",
       with_context([](Call&, const Context& context) -> Outcome { return null_outcome(open_portal(*context)); })},
      {"account_export", with_context([](Call&, const Context& context) -> Outcome {
         auto path = account_export(*context);
         if (!path) return fail(path.error());
         return Json(*path);
       })},
      {"account_delete", with_context([](Call& call, const Context& context) -> Outcome {
         return status_outcome(account_delete(*context, call.text("confirm")));
       })},
      {"account_buy_credits", with_context([](Call& call, const Context& context) -> Outcome {
         return null_outcome(account_buy_credits(context, call.text("pack")));
       })},
  };
}

}  // namespace quillmere::desktop
