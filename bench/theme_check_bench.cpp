// Theme Check's cache hit against what it saves, on generated themes of
// Dawn's size (369 files), 600 files and 5,000 files:
//   hit:         run_theme_check answered from the cache (the fingerprint walk,
//                the findings copied, setting values and totals recomputed),
//                with the shared file cache warm
//   hit, files uncached: the same with the file cache off, so every data file
//                and section schema is read and parsed again
//   fingerprint: the walk and hash alone
//   setting values: the setting value check, known marks and totals alone
//   git status:  `git status --porcelain` on the same tree, for scale
//   real cli:    one `shopify theme check` run, when the real-CLI test has
//                installed the CLI into the build folder
// A hit must cost milliseconds, not a process start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/shopify/fingerprint.h"
#include "quillmere/shopify/theme_check.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/workspace/git.h"

namespace {

namespace fs = std::filesystem;
using quillmere::shopify::ThemeCheckCache;
using quillmere::shopify::ThemeCheckOptions;
using quillmere::testing::run_command;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

constexpr int kTemplates = 30;
const char* const kFolders[] = {"sections", "snippets", "blocks", "assets", "locales", "config", "templates"};

std::string liquid_body(int file) {
  std::string body;
  for (int line = 0; line < 60; ++line) {
    body += "<div class=\"block-" + std::to_string(file) + "-" + std::to_string(line) +
            "\">{{ section.settings.heading }}</div>\n";
  }
  return body + "{% schema %}\n{\"name\": \"S" + std::to_string(file) +
         "\", \"settings\": [{\"type\": \"richtext\", \"id\": \"text\", \"label\": \"Text\"}]}\n{% endschema %}\n";
}

std::string template_body(int file) {
  const auto section = "section-" + std::to_string(file);
  return "{\"sections\": {\"main\": {\"type\": \"" + section +
         "\", \"settings\": {\"text\": \"<p>Hello</p>\"}}}, \"order\": [\"main\"]}\n";
}

// One generated theme per size, Dawn-like: flat folders, 30 JSON templates,
// a git repository beside it, and a cache entry as a first run leaves it.
struct Theme {
  TempDir temp;
  fs::path folder;
  ThemeCheckCache cache;

  explicit Theme(int count) : folder(temp / "theme") {
    int templates = 0;
    for (int i = 0; i < count; ++i) {
      std::string dir = kFolders[i % std::size(kFolders)];
      // Like Dawn: a few dozen templates, however large the theme grows.
      if (dir == "templates" && ++templates > kTemplates) dir = "assets";
      if (dir == "templates") {
        write_text(folder / dir / ("page-" + std::to_string(i) + ".json"), template_body(i - 6));
      } else {
        write_text(folder / dir / ((dir == "sections" ? "section-" : "file-") + std::to_string(i) + ".liquid"),
                   liquid_body(i));
      }
    }
    (void)quillmere::workspace::open_or_init(folder).get();
    (void)quillmere::workspace::commit_all(folder, "Theme").get();
    std::vector<quillmere::theme::Offense> findings(40);
    for (std::size_t i = 0; i < findings.size(); ++i) {
      findings[i].path = "sections/section-" + std::to_string(i * 7) + ".liquid";
      findings[i].check = "UnusedAssign";
      findings[i].message = "The variable 'x' is assigned but not used";
      findings[i].snippet = {{1, "<div>", false}, {2, "{% assign x = 1 %}", true}, {3, "</div>", false}};
    }
    cache.store(folder, quillmere::shopify::fingerprint_dir(folder), findings);
    // Files younger than the clock's step aren't kept by the file cache.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
};

Theme& theme(int count) {
  static std::map<int, std::unique_ptr<Theme>> themes;
  auto& slot = themes[count];
  if (!slot) slot = std::make_unique<Theme>(count);
  return *slot;
}

// A search path with no CLI on it: a miss would fail instead of running one.
quillmere::shopify::SearchContext no_cli() {
  quillmere::shopify::SearchContext context;
  context.captured_path = "/nonexistent";
  context.env.set("PATH", "/nonexistent");
  return context;
}

// Leaves the user's own git settings out of the comparison.
const std::map<std::string, std::string>& git_env() {
  static TempDir home;
  static const std::map<std::string, std::string> env = {
      {"HOME", home.path().string()}, {"XDG_CONFIG_HOME", home.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  return env;
}

void hit(benchmark::State& state, bool file_cache) {
  auto& t = theme(static_cast<int>(state.range(0)));
  ThemeCheckOptions options;
  options.context = no_cli();
  options.cache = &t.cache;
  quillmere::theme::set_theme_file_cache_enabled(file_cache);
  (void)quillmere::shopify::run_theme_check(t.folder, options).get();
  for (auto _ : state) {
    auto report = quillmere::shopify::run_theme_check(t.folder, options).get();
    if (!report) state.SkipWithError(("not a hit: " + report.error()).c_str());
    benchmark::DoNotOptimize(report);
  }
  quillmere::theme::set_theme_file_cache_enabled(true);
}

void BM_Hit(benchmark::State& state) { hit(state, true); }
void BM_HitFilesUncached(benchmark::State& state) { hit(state, false); }

void BM_Fingerprint(benchmark::State& state) {
  auto& t = theme(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::shopify::fingerprint_dir(t.folder));
}

void setting_values(benchmark::State& state, bool file_cache) {
  auto& t = theme(static_cast<int>(state.range(0)));
  quillmere::theme::set_theme_file_cache_enabled(file_cache);
  (void)quillmere::shopify::check_setting_values(t.folder, {});
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::shopify::check_setting_values(t.folder, {}));
  quillmere::theme::set_theme_file_cache_enabled(true);
}

void BM_SettingValues(benchmark::State& state) { setting_values(state, true); }
void BM_SettingValuesFilesUncached(benchmark::State& state) { setting_values(state, false); }

void BM_GitStatus(benchmark::State& state) {
  auto& t = theme(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto result = run_command({"git", "status", "--porcelain"}, t.folder, git_env());
    if (result.exit_code != 0) state.SkipWithError("git status failed");
  }
}

void BM_RealCli(benchmark::State& state) {
  const fs::path installed = QM_REAL_CLI_DIR;
  if (!fs::exists(installed / ".installed")) {
    state.SkipWithError("the real Shopify CLI isn't installed; run the real_cli test first");
    return;
  }
  auto& t = theme(static_cast<int>(state.range(0)));
  quillmere::shopify::SearchContext context;
  context.env = quillmere::process::Environment::current();
  context.captured_path = (installed / "node_modules/.bin").string() + ":/usr/bin:/bin";
  for (auto _ : state) {
    ThemeCheckCache empty;  // a miss every time
    ThemeCheckOptions options;
    options.context = context;
    options.cache = &empty;
    auto report = quillmere::shopify::run_theme_check(t.folder, options).get();
    if (!report) state.SkipWithError(report.error().c_str());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(369)->Arg(600)->Arg(5000)->ArgName("files")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Hit)->Apply(sizes);
BENCHMARK(BM_HitFilesUncached)->Apply(sizes);
BENCHMARK(BM_Fingerprint)->Apply(sizes);
BENCHMARK(BM_SettingValues)->Apply(sizes);
BENCHMARK(BM_SettingValuesFilesUncached)->Apply(sizes);
BENCHMARK(BM_GitStatus)->Apply(sizes);
BENCHMARK(BM_RealCli)->Arg(600)->ArgName("files")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
