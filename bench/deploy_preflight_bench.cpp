// The preflight's theme editor comparison against `git diff --stat <sha>` on
// the same change set in the same repository: a generated 2,000-file theme
// with 300 editor-managed files, 10 or 100 of them changed both on the store
// (the downloaded folder) and in the project. The download itself is left
// out: the comparison is the listing of the downloaded folder, the three
// versions of each file (published ones from one reading of the checkpoint's
// tree) and json_equal.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "quillmere/shopify/deploy/preflight.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/git.h"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::run_command;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

constexpr int kFiles = 2000;
constexpr int kEditorFiles = 300;

std::string json_body(int file, int version) {
  std::string body = "{\n  \"sections\": {\n";
  for (int s = 0; s < 12; ++s) {
    body += "    \"s" + std::to_string(s) + "\": {\"type\": \"block-" + std::to_string(file) +
            "\", \"settings\": {\"title\": \"Title " + std::to_string(version) + "\", \"count\": " + std::to_string(s) +
            "}}" + (s < 11 ? ",\n" : "\n");
  }
  return body + "  },\n  \"order\": [\"s0\", \"s1\"]\n}\n";
}

std::string liquid_body(int file) {
  std::string body;
  for (int line = 0; line < 40; ++line) body += "<div class=\"b-" + std::to_string(file) + "\">{{ x }}</div>\n";
  return body;
}

std::string editor_path(int i) {
  if (i == 0) return "config/settings_data.json";
  if (i % 2) return "templates/page-" + std::to_string(i) + ".json";
  return "sections/group-" + std::to_string(i) + ".json";
}

struct Fixture {
  TempDir temp;
  fs::path project;
  fs::path downloaded;
  std::string sha;

  explicit Fixture(int changed) {
    project = temp / "project";
    downloaded = temp / "download";
    for (int i = 0; i < kEditorFiles; ++i) write_text(project / editor_path(i), json_body(i, 0));
    for (int i = kEditorFiles; i < kFiles; ++i)
      write_text(project / ((i % 3 ? "snippets/s-" : "sections/s-") + std::to_string(i) + ".liquid"), liquid_body(i));
    (void)quillmere::workspace::open_or_init_blocking(project);
    (void)quillmere::workspace::commit_all_blocking(project, "Before push: bench");
    sha = quillmere::workspace::head_id_blocking(project).value();
    for (int i = 0; i < kEditorFiles; ++i) {
      const bool edited = i < changed;
      write_text(downloaded / editor_path(i), json_body(i, edited ? 1 : 0));
      if (edited) write_text(project / editor_path(i), json_body(i, 2));
    }
  }
};

Fixture& fixture(int changed) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& slot = made[changed];
  if (!slot) slot = std::make_unique<Fixture>(changed);
  return *slot;
}

void BM_EditorComparison(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto changed = quillmere::shopify::compare_editor_files(f.downloaded, f.project, f.sha);
    if (changed.changed.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong change count");
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_EditorComparison)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_GitDiffStat(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = run_command({"git", "diff", "--stat", f.sha}, f.project);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GitDiffStat)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
