// The reading tools against the command-line tools that do the same work, on
// a generated theme of 2,000 text files (about 50 MB, each under 2 MiB, a few
// lines beyond ASCII) committed in a git repository:
//   search, a phrase with more than 60 matches (stops early) and one with none
//   (a full scan)  vs  git grep -i -n -F  and  grep -rni  (LC_ALL=C.UTF-8)
//   list_files     vs  find printing the same files with their sizes
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillmere/agent/tools/list_files.h"
#include "quillmere/agent/tools/search.h"
#include "quillmere/testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::run_command;
using quillmere::testing::TempDir;

constexpr int kFiles = 2000;
// A lower bound: file_body stops at the first whole line that reaches it. 2,000 files of 25,000
// bytes make the 50 MB.
constexpr std::size_t kFileBytes = 25000;
const char* const kFolders[] = {"assets", "blocks", "config", "layout", "locales", "sections", "snippets", "templates"};
const std::vector<std::string> kFolderArgs(std::begin(kFolders), std::end(kFolders));
// Gives the commands a UTF-8 locale whatever the machine's own is, so that ignoring case covers
// the letters beyond ASCII too.
const std::map<std::string, std::string> kEnv = {{"LC_ALL", "C.UTF-8"}};

// The text depends on the file number alone, so each run searches the same theme. A line of eight
// random words is at most 118 bytes long, which gives every file more than 200 lines, enough to
// reach both special lines below.
std::string file_body(int file) {
  static const char* const words[] = {"section", "block",   "settings",    "color",    "padding",
                                      "image",   "product", "{{ title }}", "{% if %}", "class=\"grid\"",
                                      "margin",  "render",  "heading"};
  std::string body;
  unsigned seed = static_cast<unsigned>(file) * 2654435761u;
  int line = 0;
  while (body.size() < kFileBytes) {
    std::string text = "  <div>";
    for (int w = 0; w < 8; ++w) {
      // A linear congruential step; the unsigned arithmetic wraps by design. The word is picked
      // from the upper bits, as the low bits of such a generator repeat after a short cycle.
      seed = seed * 1103515245u + 12345u;
      text += " ";
      text += words[(seed >> 16) % std::size(words)];
    }
    // Files 0, 7, 14 up to 1995 get the phrase, so there are 286 matches, well above the 60 at
    // which the search stops. The capitals make a match depend on ignoring case.
    if (line == 100 && file % 7 == 0) text += " Common Phrase here";
    if (line == 200 && file % 50 == 0) text += " Café — naïve Straße İstanbul";
    body += text + "</div>\n";
    ++line;
  }
  return body;
}

// The theme, made once for the whole run.
struct Theme {
  Theme() {
    for (int i = 0; i < kFiles; ++i) {
      // Deals the files out in turn, 250 to each of the 8 folders.
      const std::string folder = kFolders[i % std::size(kFolders)];
      quillmere::testing::write_text(dir / folder / ("file-" + std::to_string(i) + ".liquid"), file_body(i));
    }
    run_command({"git", "init", "-q"}, dir.path());
    // git grep looks only at tracked files, so they have to be added before it can find anything.
    run_command({"git", "add", "-A"}, dir.path());
    // The identity is given on the command line, because a commit fails where git has none
    // configured.
    run_command({"git", "-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "theme"},
                dir.path());
  }
  TempDir dir;
};

// Built on the first call. The benchmarks call it ahead of their timed loop, so making the theme
// is never part of a result.
const Theme& theme() {
  static const auto made = std::make_unique<Theme>();
  return *made;
}

// Runs inside this process, while the commands it is compared with pay for a process start in each
// iteration.
void search_tool(benchmark::State& state, const std::string& query) {
  const auto& root = theme().dir.path();
  for (auto _ : state) {
    auto output = quillmere::agent::tools::search(root, {{"query", query}});
    benchmark::DoNotOptimize(output);
  }
}

void git_grep(benchmark::State& state, const std::string& query) {
  // The `--` ends the options and revisions, so the folder names can only be read as paths.
  std::vector<std::string> argv = {"git", "grep", "-i", "-n", "-F", query, "--"};
  argv.insert(argv.end(), kFolderArgs.begin(), kFolderArgs.end());
  const auto& root = theme().dir.path();
  for (auto _ : state) benchmark::DoNotOptimize(run_command(argv, root, kEnv));
}

void grep_rni(benchmark::State& state, const std::string& query) {
  // No -F here: the query is a pattern, but both queries are just letters and a space, which match
  // themselves.
  std::vector<std::string> argv = {"grep", "-rni", query};
  argv.insert(argv.end(), kFolderArgs.begin(), kFolderArgs.end());
  const auto& root = theme().dir.path();
  for (auto _ : state) benchmark::DoNotOptimize(run_command(argv, root, kEnv));
}

const std::string kMany = "common phrase";
// Neither word is in the generated text, so nothing can end the scan early.
const std::string kNone = "quokka zebra";

void BM_SearchManyMatches(benchmark::State& state) { search_tool(state, kMany); }
void BM_GitGrepManyMatches(benchmark::State& state) { git_grep(state, kMany); }
void BM_GrepManyMatches(benchmark::State& state) { grep_rni(state, kMany); }
void BM_SearchNoMatch(benchmark::State& state) { search_tool(state, kNone); }
void BM_GitGrepNoMatch(benchmark::State& state) { git_grep(state, kNone); }
void BM_GrepNoMatch(benchmark::State& state) { grep_rni(state, kNone); }

void BM_ListFiles(benchmark::State& state) {
  const auto& root = theme().dir.path();
  for (auto _ : state) {
    auto output = quillmere::agent::tools::list_files(root, nlohmann::json::object());
    benchmark::DoNotOptimize(output);
  }
}

void BM_FindListing(benchmark::State& state) {
  std::vector<std::string> argv = {"find"};
  argv.insert(argv.end(), kFolderArgs.begin(), kFolderArgs.end());
  // The doubled backslash leaves `\n` for find itself to turn into a line end.
  argv.insert(argv.end(), {"-type", "f", "-printf", "%p (%s B)\\n"});
  const auto& root = theme().dir.path();
  for (auto _ : state) benchmark::DoNotOptimize(run_command(argv, root, kEnv));
}

}  // namespace

// Registered query by query, so a tool's row stands next to those of the commands it is measured
// against.
BENCHMARK(BM_SearchManyMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitGrepManyMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepManyMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitGrepNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindListing)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
