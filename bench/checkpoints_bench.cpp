// Checkpoints against the git command line on the same work: a generated
// theme-sized folder (600 files) and a large one (5,000), with 1, 10 or 100
// files changed before each step. Each tool works on its own copy.
//   status+commit: working_state + commit_all  vs  git status --porcelain -uall,
//                  git add -A, git commit
//   request:       checkpoint_agent_change      vs  the same status, add and
//                  commit, plus git diff --numstat for the line counts
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillmere/agent/checkpoints.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/git.h"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::run_command;
using quillmere::testing::TempDir;

// A generated theme laid out like a real one: sections, snippets and blocks
// of Liquid, JSON templates and locales, CSS and JS assets and binary images,
// plus the program's own folder with the request log that git ignores.
struct ThemeFile {
  std::string path;
  bool text;
};

std::vector<ThemeFile> theme_files(int count) {
  const char* const folders[] = {"sections", "snippets", "blocks", "templates", "assets", "locales", "config"};
  std::vector<ThemeFile> files;
  for (int i = 0; files.size() < static_cast<std::size_t>(count); ++i) {
    const std::string folder = folders[i % std::size(folders)];
    const auto n = std::to_string(i);
    if (folder == "assets" && i % 3 == 0) {
      files.push_back({"assets/image-" + n + ".png", false});
    } else if (folder == "assets") {
      files.push_back({"assets/style-" + n + (i % 2 ? ".css" : ".js"), true});
    } else if (folder == "templates" && i % 4 == 0) {
      files.push_back({"templates/customers/page-" + n + ".json", true});
    } else if (folder == "templates" || folder == "locales" || folder == "config") {
      files.push_back({folder + "/file-" + n + ".json", true});
    } else {
      files.push_back({folder + "/file-" + n + ".liquid", true});
    }
  }
  return files;
}

std::string file_body(int file, int version) {
  std::string body;
  for (int line = 0; line < 60; ++line) {
    body += "<div class=\"block-" + std::to_string(file) + "-" + std::to_string(line) + "\">{{ section.settings.v" +
            std::to_string(version) + " }}</div>\n";
  }
  return body;
}

std::string image_body(int file) {
  std::string body("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 6000; ++i) body += static_cast<char>((i * 131 + file * 7) & 0xff);
  return body;
}

// One generated project per size and tool, so that neither side's index is
// written by the other.
struct Project {
  TempDir temp;
  fs::path folder;
  std::vector<fs::path> text_files;
  int version = 0;

  explicit Project(int count) : folder(temp / "project") {
    const auto files = theme_files(count);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto path = folder / files[i].path;
      if (files[i].text) {
        text_files.push_back(path);
        quillmere::testing::write_text(path, file_body(static_cast<int>(i), 0));
      } else {
        quillmere::testing::write_text(path, image_body(static_cast<int>(i)));
      }
    }
    (void)quillmere::workspace::open_or_init(folder).get();
    quillmere::testing::write_text(folder / ".git/info/exclude", ".quillmere/requests.jsonl\n");
    quillmere::testing::write_text(folder / ".quillmere/requests.jsonl", "{}\n");
    quillmere::testing::write_text(folder / ".quillmere/notes.json", "[]\n");
    (void)quillmere::workspace::commit_all(folder, "Project created").get();
  }

  // Rewrites the first `changed` text files with new content.
  void touch(int changed) {
    ++version;
    for (int i = 0; i < changed; ++i) quillmere::testing::write_text(text_files[i], file_body(i, version));
  }

  void git(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_command(argv, folder,
                                    {{"GIT_CONFIG_NOSYSTEM", "1"},
                                     {"GIT_AUTHOR_NAME", "Quillmere"},
                                     {"GIT_AUTHOR_EMAIL", "quillmere@localhost"},
                                     {"GIT_COMMITTER_NAME", "Quillmere"},
                                     {"GIT_COMMITTER_EMAIL", "quillmere@localhost"}});
    if (result.exit_code != 0) std::fprintf(stderr, "git %s failed: %s\n", args[0].c_str(), result.out.c_str());
  }
};

enum Tool { kQuillmere, kGitCli };

Project& project(int count, Tool tool) {
  static std::map<std::pair<int, Tool>, std::unique_ptr<Project>> projects;
  auto& slot = projects[{count, tool}];
  if (!slot) slot = std::make_unique<Project>(count);
  return *slot;
}

// CPU time of the process and of the children it waited for: on a shared,
// loaded machine wall time mostly measures waiting for a processor, while this
// counts the work each side does (our blocking-pool threads and git's
// processes alike). Reported per iteration as the "cpu_ms" counter.
class CpuMeter {
 public:
  void start() { begin_ = now(); }
  void stop() { total_ += now() - begin_; }
  void report(benchmark::State& state) const {
    state.counters["cpu_ms"] = benchmark::Counter(total_ * 1000.0 / static_cast<double>(state.iterations()));
  }

 private:
  static double now() {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
  }
  double begin_ = 0;
  double total_ = 0;
};

void prepare(benchmark::State& state, Project& p, CpuMeter& cpu) {
  state.PauseTiming();
  p.touch(static_cast<int>(state.range(1)));
  state.ResumeTiming();
  cpu.start();
}

void BM_StatusCommit_Quillmere(benchmark::State& state) {
  auto& p = project(static_cast<int>(state.range(0)), kQuillmere);
  CpuMeter cpu;
  for (auto _ : state) {
    prepare(state, p, cpu);
    auto changed = quillmere::workspace::working_state(p.folder).get();
    auto id = quillmere::workspace::commit_all(p.folder, "Changes made outside Quillmere").get();
    cpu.stop();
    if (!changed || !id || !*id) state.SkipWithError("commit failed");
  }
  cpu.report(state);
}

void BM_StatusCommit_GitCli(benchmark::State& state) {
  auto& p = project(static_cast<int>(state.range(0)), kGitCli);
  CpuMeter cpu;
  for (auto _ : state) {
    prepare(state, p, cpu);
    p.git({"status", "--porcelain", "-uall"});
    p.git({"add", "-A"});
    p.git({"commit", "-q", "-m", "Changes made outside Quillmere"});
    cpu.stop();
  }
  cpu.report(state);
}

void BM_Request_Quillmere(benchmark::State& state) {
  auto& p = project(static_cast<int>(state.range(0)), kQuillmere);
  CpuMeter cpu;
  for (auto _ : state) {
    state.PauseTiming();
    auto before =
        quillmere::agent::snapshot_working_folder(p.folder).get().value_or(quillmere::workspace::WorkingState{});
    p.touch(static_cast<int>(state.range(1)));
    state.ResumeTiming();
    cpu.start();
    auto summary = quillmere::agent::checkpoint_agent_change(p.folder, "Make the header blue", before).get();
    cpu.stop();
    if (!summary || !*summary) state.SkipWithError("checkpoint failed");
  }
  cpu.report(state);
}

void BM_Request_GitCli(benchmark::State& state) {
  auto& p = project(static_cast<int>(state.range(0)), kGitCli);
  CpuMeter cpu;
  for (auto _ : state) {
    prepare(state, p, cpu);
    p.git({"status", "--porcelain", "-uall"});
    p.git({"add", "-A"});
    p.git({"commit", "-q", "-m", "Agent: Make the header blue"});
    p.git({"diff", "--numstat", "HEAD~1", "HEAD"});
    cpu.stop();
  }
  cpu.report(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int files : {600, 5000}) {
    for (int changed : {1, 10, 100}) b->Args({files, changed});
  }
  b->ArgNames({"files", "changed"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

BENCHMARK(BM_StatusCommit_Quillmere)->Apply(sizes);
BENCHMARK(BM_StatusCommit_GitCli)->Apply(sizes);
BENCHMARK(BM_Request_Quillmere)->Apply(sizes);
BENCHMARK(BM_Request_GitCli)->Apply(sizes);

// Prints each case's two timings side by side after the usual report.
class SideBySide : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const auto& name = run.run_name.function_name;  // BM_<operation>_<tool>
      const auto tool_at = name.rfind('_');
      const auto op = name.substr(3, tool_at - 3);
      const auto tool = name.substr(tool_at + 1);
      auto& slot = times_[op + " " + run.run_name.args][tool];
      slot.wall = run.GetAdjustedRealTime();
      const auto cpu = run.counters.find("cpu_ms");
      slot.cpu = cpu == run.counters.end() ? 0 : static_cast<double>(cpu->second);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-32s %10s %10s %7s | %10s %10s %7s | %5s\n", "case", "ours wall", "git wall", "ratio",
                "ours cpu", "git cpu", "ratio", "aim");
    for (const auto& [key, tools] : times_) {
      const auto ours = tools.find("Quillmere");
      const auto cli = tools.find("GitCli");
      if (ours == tools.end() || cli == tools.end()) continue;
      // At least 5x the git command line on a theme-sized folder, 3x on a large one.
      const double aim = key.find("files:600/") != std::string::npos ? 5.0 : 3.0;
      std::printf("%-32s %7.2f ms %7.2f ms %6.1fx | %7.2f ms %7.2f ms %6.1fx | %4.0fx\n", key.c_str(),
                  ours->second.wall, cli->second.wall, cli->second.wall / ours->second.wall, ours->second.cpu,
                  cli->second.cpu, ours->second.cpu > 0 ? cli->second.cpu / ours->second.cpu : 0.0, aim);
    }
  }

 private:
  struct Times {
    double wall = 0;  // ms per iteration
    double cpu = 0;   // ms per iteration
  };
  std::map<std::string, std::map<std::string, Times>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The user's own git settings would colour both sides differently.
  static TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  SideBySide reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
