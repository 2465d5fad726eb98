#pragma once
// Start-up on the in-memory shell, with every outside piece in a sandbox.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "quillmere/shell/fake_shell.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {

// Thread-safe text sink for diagnostics.
class SyncStream {
 public:
  std::ostream& stream() { return out_; }
  std::string text() {
    std::lock_guard lock(mutex_);
    return out_.str();
  }

 private:
  std::mutex mutex_;
  std::ostringstream out_;
};

struct StartupRecord {
  std::mutex mutex;
  std::vector<std::filesystem::path> app_data;
  std::vector<std::filesystem::path> toolchain;
  std::vector<std::string> links;
  shell::FakeShell* shell = nullptr;
  shell::App* app = nullptr;

  std::vector<std::string> links_now() {
    std::lock_guard lock(mutex);
    return links;
  }
};

inline RunOptions fake_run_options(const std::filesystem::path& sandbox, StartupRecord& record, SyncStream& diagnostics,
                                   std::vector<std::string> args = {"quillmere"}) {
  RunOptions options;
  options.args = std::move(args);
  options.working_folder = "/";
  options.diagnostics = &diagnostics.stream();
  options.instance_folder = sandbox / "rt";
  options.make_context = [] { return Result<AppContext>(generate_context(interface_assets())); };
  options.run_on_thread = run_on_sized_thread;
  options.make_shell = [&record](const AppContext& context) -> Result<std::unique_ptr<shell::Shell>> {
    auto shell = std::make_unique<shell::FakeShell>(context.scheme);
    record.shell = shell.get();
    return std::unique_ptr<shell::Shell>(std::move(shell));
  };
  options.on_built = [&record](shell::App& app) { record.app = &app; };

  SetupDeps& deps = options.setup;
  const auto data = sandbox / "data" / "app.quillmere.desktop";
  deps.app_data_folder = [data] { return Result<std::filesystem::path>(data); };
  deps.record_app_data_folder = [&record](std::filesystem::path folder) {
    std::lock_guard lock(record.mutex);
    record.app_data.push_back(folder);
    return true;
  };
  deps.record_toolchain_values = [&record](const std::filesystem::path& folder, std::string_view) {
    std::lock_guard lock(record.mutex);
    record.toolchain.push_back(folder / "runtime");
    return true;
  };
  deps.file_store = [] { return std::make_shared<client::MemorySecretStore>(); };
  deps.account_options = [] { return client::AccountOptions{}; };
  deps.on_deep_link = [&record](shell::App&, const std::string& link) {
    std::lock_guard lock(record.mutex);
    record.links.push_back(link);
  };
  deps.background = [](std::function<void()> job) { job(); };
  deps.capture_login_path = {};
  deps.restore_session = {};
  return options;
}

}  // namespace quillmere::desktop
