// The home screen's stores overview over 30 projects of 2,000 checkpoints
// each, against the git command line reading the same 40 newest checkpoints
// with their changed-file counts (git log -n 40 --shortstat) in each of the
// same repositories. Every fifth checkpoint is the agent's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/report_commands.h"
#include "commands/services.h"
#include "quillmere/process/process.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/projects.h"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;

constexpr int PROJECTS = 30;
constexpr int CHECKPOINTS = 2000;

// Keeps the current environment, which git needs to be found on PATH, but points HOME at an empty
// folder and turns the system configuration off, so the machine's git settings don't shape the
// result.
quillmere::process::Environment git_environment(const fs::path& home) {
  auto env = quillmere::process::Environment::current();
  env.set("HOME", home.string());
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  return env;
}

// fast-import's counted form: the size is in bytes and leaves out the line end added after the
// text. "<div>7</div>\n" becomes "data 13", then those 13 bytes, then a newline.
std::string data_block(const std::string& text) { return "data " + std::to_string(text.size()) + "\n" + text + "\n"; }

// One repository's history as a fast-import stream: each checkpoint changes one
// of 50 section files.
std::string history_stream(int project) {
  std::string stream;
  for (int i = 1; i <= CHECKPOINTS; ++i) {
    // Checkpoints 5, 10, 15 and so on are the agent's, 400 of the 2,000.
    const std::string message = i % 5 == 0 ? "Agent: change " + std::to_string(i) + " of the header"
                                           : std::string("Changes made outside Quillmere");
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\n";
    // Checkpoints are a minute apart, and the project number, below 30, adds seconds. No two
    // checkpoints in any of the repositories share a time, so their order by date has no ties.
    stream += "committer Quillmere <quillmere@localhost> " + std::to_string(1'700'000'000 + i * 60 + project) + " +0000\n";
    stream += data_block(message);
    // Names the parent by its mark. The first checkpoint has none, as there is no mark 0.
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    // The path cycles through file-0 to file-49. The content carries the checkpoint's number, so
    // each commit really changes exactly one file.
    stream += "M 100644 inline sections/file-" + std::to_string(i % 50) + ".liquid\n";
    stream += data_block("<div>" + std::to_string(i) + "</div>\n");
    stream += "\n";
  }
  return stream;
}

// Builds the repositories and the project list on disk, then points the command services at that
// data folder. Any failed step aborts, since timing a half-built set would give a meaningless
// figure.
struct Fixture {
  TempDir temp;
  std::vector<fs::path> folders;
  quillmere::desktop::CommandServices services;

  Fixture() {
    const fs::path data = temp / "data";
    fs::create_directories(data);
    fs::create_directories(temp / "home");
    const auto env = git_environment(temp / "home");
    for (int p = 0; p < PROJECTS; ++p) {
      const fs::path folder = temp / ("project-" + std::to_string(p));
      fs::create_directories(folder);
      // The order matters: init creates the repository, fast-import writes only objects and the
      // branch, and checkout then fills the work tree and index, which would otherwise look as if
      // every file had been deleted.
      for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
               {{"init", "-q", "-b", "main"}, std::nullopt},
               {{"fast-import", "--quiet"}, history_stream(p)},
               {{"checkout", "-q", "main"}, std::nullopt}}) {
        quillmere::process::ProcessSpec spec{"git", args, folder, env, input, std::nullopt, {}, {}, {}};
        auto ran = quillmere::process::run(spec);
        if (!ran || !ran->success()) std::abort();
      }
      quillmere::workspace::Project project{"project-" + std::to_string(p), "Project", folder.string(), std::nullopt, 1};
      if (!quillmere::workspace::save_project(data / "projects.json", project)) std::abort();
      folders.push_back(folder);
    }
    // Captures the path by value, because `data` ends with the constructor while the services live
    // on.
    services.app_data_folder = [data] { return std::optional<fs::path>(data); };
  }
};

// Shared by both benchmarks and built on the first call, ahead of the timed loop, as writing
// 60,000 commits takes far longer than reading them.
Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void BM_StoresOverview_Quillmere(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto answer = quillmere::desktop::stores_overview(f.services);
    // An answer with too few changes would be quick for the wrong reason, so it stops the run
    // instead of being timed.
    if (!answer || (*answer)["recent"].size() != quillmere::desktop::RECENT_CHANGES) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}

void BM_StoresOverview_GitLog(benchmark::State& state) {
  auto& f = fixture();
  const auto env = git_environment(f.temp / "home");
  for (auto _ : state) {
    // One iteration reads all 30 repositories in turn, a git process for each, to match the single
    // call that covers them all.
    for (const auto& folder : f.folders) {
      // The 40 is written out here, while the other benchmark checks against RECENT_CHANGES; the
      // two have to stay equal for a fair comparison.
      quillmere::process::ProcessSpec spec{"git", {"log", "-n", "40", "--shortstat"}, folder, env, std::nullopt,
                                           std::nullopt, {}, {}, {}};
      auto ran = quillmere::process::run(spec);
      if (!ran || !ran->success()) std::abort();
      benchmark::DoNotOptimize(ran->stdout);
    }
  }
}

BENCHMARK(BM_StoresOverview_Quillmere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoresOverview_GitLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
