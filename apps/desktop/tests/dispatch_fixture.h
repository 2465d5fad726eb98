#pragma once
// The application on the in-memory shell with every managed object and the
// command services in a sandbox; calls go through the page bridge, the access
// check and the dispatcher.
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/access.h"
#include "app/config.h"
#include "app/run.h"
#include "commands/agent_state.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "preview.h"
#include "quillmere/agent/approvals.h"
#include "quillmere/async/clock.h"
#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/platform/data_protection.h"
#include "quillmere/shell/fake_shell.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/updater/updater.h"

namespace quillmere::desktop {

struct DispatchApp {
  quillmere::testing::TempDir sandbox;
  std::ostringstream log;
  shell::FakeShell* shell = nullptr;
  std::unique_ptr<shell::App> app;
  std::filesystem::path data;

  explicit DispatchApp(bool manage_everything = true) {
    data = sandbox.path() / "data";
    std::filesystem::create_directories(data);
    auto fake = std::make_unique<shell::FakeShell>("qmapp");
    shell = fake.get();
    shell::Builder builder;
    if (manage_everything) {
      manage_command_state(builder);
    }
    auto context = std::make_shared<AppContext>(generate_context(interface_assets()));
    builder.manage(context, "");
    auto services = std::make_shared<CommandServices>();
    const auto folder = data;
    services->app_data_folder = [folder] { return std::optional<std::filesystem::path>(folder); };
    services->file_secrets = [folder] {
      client::FileSecretStoreOptions options;
      options.folder = [folder] { return std::optional<std::filesystem::path>(folder); };
      options.protection = std::make_shared<platform::KeyedProtection>(
          std::make_shared<platform::FixedKeyProvider>(std::string(platform::kDataKeyBytes, '\x2a')));
      return std::shared_ptr<client::SecretStore>(std::make_shared<client::FileSecretStore>(options));
    };
    services->diagnostics = &log;
    builder.manage(services, "");
    builder.invoke_handler(dispatch_command).access_check(command_access_check(access_rules(), std::nullopt));
    shell::WindowOptions main;
    main.label = "main";
    main.url = "qmapp://localhost/";
    auto built = builder.build(std::move(fake), shell::ShellContext{{main}, context->serve});
    if (!built) throw std::runtime_error(built.error());
    app = std::move(*built);
  }

  shell::FakeWebView& main() { return *shell->fake_webview("main"); }

  // Runs `body` inside the event loop once the application is ready (calls
  // reach the command handler only then), and ends the run after it.
  void within(const std::function<void()>& body) {
    app->run([&](shell::App& running, shell::RunEvent event) {
      if (event != shell::RunEvent::Ready) return;
      body();
      running.exit(0);
    });
  }

  // Sends one call from `view` and waits for its answer.
  shell::FakeDelivery call(shell::FakeWebView& view, const std::string& cmd, shell::Json args = shell::Json::object()) {
    const auto id = view.call(cmd, std::move(args));
    return wait(view, id);
  }
  shell::FakeDelivery call(const std::string& cmd, shell::Json args = shell::Json::object()) {
    return call(main(), cmd, std::move(args));
  }
  shell::FakeDelivery wait(shell::FakeWebView& view, std::uint64_t id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      shell->drain();
      if (auto answer = view.answer(id)) return *answer;
      shell->drain_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("no answer to " + std::to_string(id));
  }

  // A project record in projects.json whose folder is `folder`.
  void add_project(const std::string& id, const std::filesystem::path& folder) {
    workspace::Project project{id, id, folder.string(), std::nullopt, 1};
    (void)workspace::save_project(data / "projects.json", project);
  }
};

// An answer as text: a failure's sentence, or the value's JSON.
inline std::string text_of(const shell::FakeDelivery& answer) {
  return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

// A signed-out account whose service address refuses connections.
inline std::shared_ptr<client::Account> signed_out_account() {
  client::AccountOptions options;
  options.base_url = "https://127.0.0.1:9";
  auto account = client::new_account(std::make_shared<client::MemorySecretStore>(), options);
  if (!account) throw std::runtime_error("the account can't be made");
  return *account;
}

// A clock whose wall time, in whole seconds, is what `seconds` answers at each reading.
class ReadingClock final : public async::Clock {
 public:
  explicit ReadingClock(std::function<std::uint64_t()> seconds) : seconds_(std::move(seconds)) {}
  steady_time now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override { return wall_time(std::chrono::seconds(seconds_())); }

 private:
  std::function<std::uint64_t()> seconds_;
};

// The file store the commands of `app` use.
inline std::shared_ptr<client::SecretStore> command_services_for_test(DispatchApp& app) {
  return app.app->state<CommandServices>()->file_secrets();
}

}  // namespace quillmere::desktop
