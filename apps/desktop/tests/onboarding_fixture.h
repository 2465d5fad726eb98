#pragma once
// What a project creation reaches, on loopback stand-ins: the Dawn archive on
// the fake service (HTTPS under its own authority), the fake Shopify CLI on a
// search path of its own (theme pull, theme check), and a git configuration
// of the sandbox's own.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive_builder.h"
#include "commands/onboarding.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/shopify/digest.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/git_sandbox.h"

namespace quillmere::desktop::test {

namespace fs = std::filesystem;
using shopify::test::TestEntry;

inline const std::string kDawnPath = "/dawn/v16.0.0.tar.gz";

// A small Dawn: its files under the archive's top folder.
inline std::vector<TestEntry> dawn_entries() {
  using shopify::test::file;
  using shopify::test::folder;
  return {
      folder("dawn-16.0.0/"),
      folder("dawn-16.0.0/layout/"),
      file("dawn-16.0.0/layout/theme.liquid", "<html>{{ content_for_layout }}</html>\n"),
      file("dawn-16.0.0/sections/header.liquid", "<header>{{ shop.name }}</header>\n"),
      file("dawn-16.0.0/config/settings_schema.json", "[{\"name\": \"theme_info\", \"theme_version\": \"16.0.0\"}]\n"),
      file("dawn-16.0.0/locales/en.default.json", "{}\n")};
}

inline std::string tar_gz(const std::vector<TestEntry>& entries) {
  return shopify::test::make_archive(shopify::test::ArchiveFormat::TarGz, entries);
}

// A Theme Check report as the CLI writes it: one file entry per finding.
struct Finding {
  std::string path;
  std::string check;
  std::string severity;
  int row = 0;
  std::string message;
};

inline std::string check_report(const std::vector<Finding>& findings) {
  nlohmann::json report = nlohmann::json::array();
  for (const auto& f : findings) {
    report.push_back({{"path", f.path},
                      {"offenses",
                       {{{"check", f.check},
                         {"severity", f.severity},
                         {"start_row", f.row},
                         {"end_row", f.row},
                         {"message", f.message}}}}});
  }
  return report.dump();
}

// Two errors (the same problem twice) and a warning.
inline std::vector<Finding> two_errors_and_a_warning() {
  return {{"sections/main.liquid", "MissingTemplate", "error", 2, "'snippets/card.liquid' does not exist"},
          {"sections/main.liquid", "MissingTemplate", "error", 5, "'snippets/card.liquid' does not exist"},
          {"snippets/title.liquid", "OrphanedSnippet", "warning", 0, "This snippet is not referenced"}};
}

class Recorder {
 public:
  ProgressSink sink() {
    return [this](const SetupProgress& progress) {
      std::lock_guard lock(mutex_);
      reports_.push_back(progress.to_json());
    };
  }
  std::vector<shell::Json> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // "step status" of each report, in order.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& r : reports()) out.push_back(r["step"].get<std::string>() + " " + r["status"].get<std::string>());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<shell::Json> reports_;
};

inline const std::vector<std::string> kEightSteps = {"clone running", "clone done", "git running",     "git done",
                                                     "check running", "check done", "context running", "context done"};

class CreationWorld {
 public:
  CreationWorld() : cli(git.root() / "cli") {
    serve_dawn(tar_gz(dawn_entries()));
    answer_check({});
  }

  fs::path home() const { return git.home(); }
  fs::path projects() const { return home() / "Quillmere"; }
  fs::path project(const std::string& name) const { return fs::canonical(home()) / "Quillmere" / name; }

  void serve_dawn(std::string archive) {
    dawn_sha = shopify::hex_encode(shopify::sha256(archive));
    server.reply(kDawnPath, testing::Reply::text(200, std::move(archive), "application/gzip"));
  }
  void answer_check(const std::vector<Finding>& findings) const {
    answers["theme check"] = {{"stdout", check_report(findings)}};
    cli.set_scenario({{"commands", answers}});
  }
  void answer(const std::string& command, const nlohmann::json& answer) const {
    answers[command] = answer;
    cli.set_scenario({{"commands", answers}});
  }
  // A pull that copies the fixture theme into its --path.
  void answer_pull_with_fixture() const {
    answer("theme pull", {{"copy_from", (testing::testing_dir() / "themes/theme_check_small").string()}});
  }

  // The services project creation runs with here: the served archive, the fake CLI.
  CommandServices services() const {
    CommandServices s;
    s.onboarding.dawn_archive_url = server.base_url() + kDawnPath;
    s.onboarding.dawn_archive_sha256 = dawn_sha;
    s.onboarding.download.ca_file = server.ca_file();
    s.onboarding.download.user_agent = "Quillmere/0.1.34";
    s.onboarding.download.limit = std::chrono::seconds(20);
    std::string path;
    for (const fs::path& folder : {cli.bin_dir(), testing::real_node().parent_path(), fs::path("/bin")}) {
      path += (path.empty() ? "" : ":") + folder.string();
    }
    shopify::SearchContext context;
    context.env.set("PATH", path);
    context.env.set("HOME", home().string());
    context.captured_path = path;
    context.runtime_root = git.root() / "runtime";
    s.cli_context = context;
    s.onboarding.pull_limit = std::chrono::seconds(30);
    s.onboarding.theme_check_limit = std::chrono::seconds(30);
    return s;
  }

  // One subject line per checkpoint of the project, oldest first.
  std::vector<std::string> checkpoints(const fs::path& folder) const {
    std::vector<std::string> out;
    std::string text = git.git_ok({"log", "--reverse", "--format=%s"}, folder);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    return out;
  }
  // The files a checkpoint changed, sorted.
  std::string changed_files(const fs::path& folder, const std::string& revision) const {
    return git.git_ok({"show", "--format=", "--name-only", revision}, folder);
  }

  testing::GitSandbox git;
  testing::FakeService server;
  testing::FakeShopifyCli cli;
  std::string dawn_sha;

 private:
  mutable nlohmann::json answers = nlohmann::json::object();
};

}  // namespace quillmere::desktop::test
