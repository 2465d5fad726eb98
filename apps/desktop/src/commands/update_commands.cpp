// update_check and update_install, tasks over the updater.
#include "app/config.h"
#include "app/quit.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "quillmere/client/account.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/updater/install.h"
#include "quillmere/updater/updater.h"

namespace quillmere::desktop {

namespace {

// Hands the updater's progress messages to the window's channel unchanged, as they are JSON
// already.
class ChannelProgress final : public updater::ProgressSink {
 public:
  explicit ChannelProgress(shell::Channel channel) : channel_(std::move(channel)) {}
  void send(const nlohmann::ordered_json& message) override { channel_.send(message); }

 private:
  shell::Channel channel_;
};

// Reads the "updater" entry of the plugin configuration. A missing entry is read as an empty
// object, so read_updater_settings deals with absent settings in one place.
updater::UpdaterSettings updater_settings(const AppContext& context) {
  auto entry = context.plugins.find("updater");
  return updater::read_updater_settings(entry == context.plugins.end() ? nlohmann::json::object() : *entry);
}

}  // namespace

std::vector<Command> update_commands() {
  constexpr Runs T = Runs::Task;
  return {
      command("update_check", T, {managed::pending_update()},
              [](Call& call, const NoArgs&) -> Outcome {
                // The same PendingUpdate is given to update_check here and to update_install
                // below; the install command refuses while it is empty, so a check has to come
                // first.
                auto pending = call.state<updater::PendingUpdate>("pending");
                if (!pending) return fail(pending.error());
                auto context = call.state<AppContext>("context");
                if (!context) return fail(context.error());
                updater::CheckOptions options;
                // The service the account talks to (a try-out build may point it at a loopback stand-in).
                auto account = call.app().state<client::Account>();
                // Without an account in the application's state, the address comes from the
                // command services and the ca_file option keeps its default.
                options.base_url = account ? account->base_url() : command_services(call).service_base_url;
                // ...and trusts what the account trusts there.
                if (account) options.http.ca_file = account->ca_file();
                options.current_version = (*context)->version;
                options.settings = updater_settings(**context);
                auto found = updater::update_check(options, **pending);
                if (!found) return fail(found.error());
                return updater::to_json(*found);
              }),
      command("update_install", Runs::Long, {managed::pending_update()},
              [](Call& call, const OnEventArgs& args) -> Outcome {
                auto pending = call.state<updater::PendingUpdate>("pending");
                if (!pending) return fail(pending.error());
                // Tested before make_way_for_update, so that no running work is stopped when there
                // is nothing to install.
                if ((*pending)->empty()) return fail(updater::NO_UPDATE_TO_INSTALL);
                // A running request or deploy is asked about first, then stopped and
                // waited for, before the new program takes this one's place.
                if (!make_way_for_update(call.app())) return fail(std::string(kUpdateWaits));
                auto ptys = call.app().state<PtyManager>();
                updater::InstallOptions options;
                if (auto account = call.app().state<client::Account>()) options.http.ca_file = account->ca_file();
                // The terminals are stopped through this callback, at the moment update_install
                // chooses, and not up front. It holds its own copy of the handle and does nothing
                // when the application has no PtyManager.
                options.stop_all_terminals = [ptys] {
                  if (ptys) stop_all_terminals(*ptys);
                };
                options.restart = updater::restart_process;
                // Borrowed by update_install for the length of the call, so it has to stay in
                // scope until the result is back.
                ChannelProgress progress(*args.on_event);
                // From here on the application has already made way. Each failure has to pass
                // through the branch below, which calls stop_closing on the quit guard before it
                // reports the error.
                auto installed = updater::update_install(**pending, progress, options);
                if (!installed) {
                  // This program stays: the merchant may work again.
                  if (auto guard = call.app().state<QuitGuard>()) guard->stop_closing();
                  return fail(installed.error());
                }
                return Json(nullptr);
              }),
  };
}

}  // namespace quillmere::desktop
