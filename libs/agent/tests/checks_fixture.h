#pragma once
// A request for the post-change checks: a project folder under git whose start
// checkpoint holds the files given, a turn record over a fake host and a
// recording sink, and a fake Shopify CLI for Theme Check.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/preview.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/shopify/theme_check.h"
#include "quillmere/testing/fake_host.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/git_sandbox.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/git.h"

namespace quillmere::agent::checks::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Files = std::map<std::string, std::string>;

// A search context whose PATH holds only `folders`.
inline shopify::SearchContext search_context(const std::vector<fs::path>& folders, const fs::path& home) {
  std::string path;
  for (const auto& folder : folders) {
    fs::create_directories(folder);
    path += (path.empty() ? "" : ":") + folder.string();
  }
  shopify::SearchContext context;
  context.env.set("PATH", path);
  context.env.set("HOME", home.string());
  context.captured_path = path;
  context.runtime_root = home / "runtime";
  return context;
}

class CheckRequest {
 public:
  CheckRequest() : turn(git.project(), "project-1", host, sink, approvals, ApprovalMode::accept_edits) {
    fs::create_directories(git.project());
    EXPECT_TRUE(workspace::open_or_init_blocking(git.project()));
  }

  const fs::path& project() const { return git.project(); }

  // Writes the files and commits everything as the request's start checkpoint.
  void start(const Files& files) {
    write(files);
    auto commit = workspace::commit_all_blocking(project(), "start");
    ASSERT_TRUE(commit) << commit.error();
    auto head = workspace::head_id_blocking(project());
    ASSERT_TRUE(head) << head.error();
    turn.starting_checkpoint = *head;
  }

  void write(const Files& files) { quillmere::testing::write_tree(project(), files); }

  // What the agent changed: written and listed as changed paths.
  void change(const Files& files) {
    write(files);
    for (const auto& [path, text] : files) turn.changed_paths.insert(path);
  }

  quillmere::testing::GitSandbox git;
  quillmere::testing::FakeHost host;
  quillmere::testing::RecordingSink sink;
  PendingApprovals approvals;
  TurnContext turn;
};

// The fake CLI on a PATH of its own, with a cache of the test's own.
class FakeThemeCheck {
 public:
  explicit FakeThemeCheck(const fs::path& theme) : theme_(theme), cli_(temp_ / "cli") {
    options.context =
        search_context({cli_.bin_dir(), quillmere::testing::real_node().parent_path(), "/bin"}, temp_ / "home");
    options.cache = &cache_;
  }

  // One report file in the CLI's own form: absolute path, rows counted from 0.
  static Json offense(const std::string& check, const std::string& severity, int row, const std::string& message) {
    return {{"check", check}, {"severity", severity}, {"start_row", row},  {"start_column", 0},
            {"end_row", row}, {"end_column", 1},      {"message", message}};
  }
  Json file(const std::string& path, Json offenses) const {
    return {{"path", (theme_ / path).string()},
            {"offenses", std::move(offenses)},
            {"errorCount", 1},
            {"warningCount", 0},
            {"infoCount", 0}};
  }
  void report(const Json& files) const { cli_.answer("theme check", {{"stdout", files.dump() + "\n"}, {"exit", 1}}); }
  void answer(const Json& answer) const { cli_.answer("theme check", answer); }
  std::size_t runs() const { return cli_.run_count(); }

  shopify::ThemeCheckOptions options;

 private:
  quillmere::testing::TempDir temp_;
  fs::path theme_;
  quillmere::testing::FakeShopifyCli cli_;
  shopify::ThemeCheckCache cache_;
};

// A theme folder with no Shopify CLI anywhere on the search path.
// `piece` `times` over.
inline std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

inline shopify::ThemeCheckOptions no_cli(const fs::path& home) {
  shopify::ThemeCheckOptions options;
  options.context = search_context({home / "empty-bin"}, home);
  static shopify::ThemeCheckCache never_filled;  // failed runs store nothing
  options.cache = &never_filled;
  return options;
}

// A preview that gives pictures and script results (or, with `pictures`
// off, neither); the checks read it only through the host's operations.
class PicturePreview final : public Preview {
 public:
  bool can_capture() const override { return pictures; }
  bool can_script() const override { return pictures; }
  std::optional<std::string> preview_url() override { return "/"; }
  Status navigate_preview(std::string_view) override { return {}; }
  Status reload_preview() override { return {}; }
  Result<Picture> capture_preview(double) override { return Picture{"image/jpeg", "AAAA"}; }
  void settle(std::chrono::milliseconds) override {}
  bool pictures = true;
};

}  // namespace quillmere::agent::checks::test
