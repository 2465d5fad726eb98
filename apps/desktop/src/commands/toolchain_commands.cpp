// The toolchain commands: runtime_status on the main thread (a few file
// checks), runtime_install and env_check as tasks.
#include "commands/dispatch.h"
#include "quillmere/shopify/env_check.h"
#include "quillmere/shopify/toolchain.h"

namespace quillmere::desktop {

namespace {

// Passes the installer's progress on to the window's channel as JSON.
class ChannelInstall final : public shopify::InstallChannel {
 public:
  explicit ChannelInstall(shell::Channel channel) : channel_(std::move(channel)) {}
  // Answers true whatever becomes of the message, so the installer never hears from here that the
  // listener is gone.
  bool send(const shopify::InstallProgress& message) override {
    channel_.send(message.to_json());
    return true;
  }

 private:
  shell::Channel channel_;
};

}  // namespace

std::vector<Command> toolchain_commands() {
  return {
      command("runtime_status", Runs::MainThread, {},
              [](Call&, const NoArgs&) -> Outcome { return shopify::runtime_status().to_json(); }),
      command("runtime_install", Runs::Long, {},
              [](Call&, const OnEventArgs& args) -> Outcome {
                // Lives on this handler's stack, which is enough because runtime_install returns
                // its result before the handler ends.
                ChannelInstall channel(*args.on_event);
                auto installed = shopify::runtime_install(shopify::ToolchainSettings::current(), channel);
                // Progress has already gone through the channel, so the answer itself only tells
                // success, as null, from failure.
                if (!installed) return fail(installed.error());
                return Json(nullptr);
              }),
      command("env_check", Runs::Long, {},
              [](Call&, const NoArgs&) -> Outcome { return shopify::to_json(shopify::env_check()); }),
  };
}

}  // namespace quillmere::desktop
