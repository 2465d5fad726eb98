#pragma once
// The deploy commands over the dispatcher's sandbox: a project in git with a
// store, the fake Shopify CLI on a search path of its own answering the
// "deploy" scenario, a private temporary folder, a stepping clock and a
// recording opener.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "commands/deploy_commands.h"
#include "dispatch_fixture.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/workspace/git.h"
#include "quillmere/workspace/git_history.h"

namespace quillmere::desktop::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kStoreDomain = "aurora-coffee.myshopify.com";

// Each reading of the steady clock is `step` after the one before; the wall
// clock stands at 1,700,000,000 s.
class StepClock final : public async::Clock {
 public:
  explicit StepClock(std::chrono::milliseconds step) : step_(step) {}
  steady_time now() const override { return steady_time{} + step_ * readings_.fetch_add(1); }
  wall_time wall_now() const override { return wall_time{std::chrono::seconds(1'700'000'000)}; }

 private:
  std::chrono::milliseconds step_;
  mutable std::atomic<int> readings_{0};
};

class DeployFixture : public ::testing::Test {
 public:
  void SetUp() override {
    quillmere::testing::copy_fixture("themes/theme_check_small", project);
    // Rich text the setting check accepts: the recorded report's one error stays the only one.
    quillmere::testing::write_text(project / "templates/index.json",
                                   R"({"sections": {"main": {"type": "main", "settings": {"text": "<p>Hello</p>"}}},
                                       "order": ["main"]})");
    ASSERT_TRUE(workspace::open_or_init_blocking(project));
    ASSERT_TRUE(workspace::commit_all_blocking(project, "Start"));
    add_project("aurora", project, std::string(kStoreDomain));
    cli.set_scenario(quillmere::testing::FakeShopifyCli::scenario("deploy"));

    shopify::SearchContext context;
    const std::string path =
        cli.bin_dir().string() + ":" + quillmere::testing::real_node().parent_path().string() + ":/bin";
    context.env.set("PATH", path);
    context.env.set("HOME", (app.sandbox.path() / "home").string());
    context.captured_path = path;
    context.runtime_root = app.sandbox.path() / "runtime";
    services->cli_context = context;
    services->temp_folder = temp;
    fs::create_directories(temp);
    services->clock = std::make_shared<StepClock>(std::chrono::milliseconds(1234));
    services->open_url = [this](const std::string& url) -> Status {
      std::lock_guard lock(opened_mutex);
      opened.push_back(url);
      return {};
    };
  }

  void add_project(const std::string& id, const fs::path& folder, std::optional<std::string> store) {
    workspace::Project record{id, id, folder.string(), std::move(store), 1};
    ASSERT_TRUE(workspace::save_project(app.data / "projects.json", record));
  }

  std::string head() const { return workspace::head_id_blocking(project).value(); }
  std::string head_subject() const { return workspace::history_blocking(project, 1).value().at(0).subject; }

  std::vector<shopify::DeployRecord> records(const std::string& id = "aurora") const {
    auto history = shopify::load_deploy_history(app.data / "deploys.json");
    return history[id];
  }
  void record(const std::string& id, shopify::DeployRecord record) const {
    ASSERT_TRUE(shopify::record_deploy(app.data / "deploys.json", id, std::move(record)));
  }

  // The runs of "theme <command>".
  std::vector<quillmere::testing::FakeRun> runs_of(const std::string& command) const {
    std::vector<quillmere::testing::FakeRun> out;
    for (auto& run : cli.runs())
      if (run.argv.size() > 1 && run.argv[0] == "theme" && run.argv[1] == command) out.push_back(run);
    return out;
  }

  std::vector<fs::path> temp_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp)) out.push_back(e.path());
    return out;
  }

  // The "deploy" scenario with "theme <command>" answering `answer`.
  void answer(const std::string& command, const nlohmann::json& answer) {
    auto scenario = quillmere::testing::FakeShopifyCli::scenario("deploy");
    scenario["commands"]["theme " + command] = answer;
    cli.set_scenario(scenario);
  }

  DispatchApp app;
  quillmere::testing::FakeShopifyCli cli{app.sandbox.path() / "cli"};
  fs::path project = app.sandbox.path() / "project";
  fs::path temp = app.sandbox.path() / "tmp";
  std::shared_ptr<CommandServices> services = app.app->state<CommandServices>();
  std::shared_ptr<RunningTurns> running = app.app->state<RunningTurns>();
  std::mutex opened_mutex;
  std::vector<std::string> opened;
};

}  // namespace quillmere::desktop::test
