// The once-per-request checks against the git command line on the same paths:
// a generated Dawn-sized theme (about 600 files) whose start checkpoint is
// committed, with 10 or 100 sections and templates changed in the working
// folder.
//   quillmere: check_applied + check_placeholders
//   git:       git diff --numstat <start> and git show <start>:<path> of each
//              changed path
// Both read every changed file at the start checkpoint; the checks also read
// the current files, every page file once and the schemas they need.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillmere/agent/checks/applied.h"
#include "quillmere/agent/checks/placeholders.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/git.h"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::run_command;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// These six counts add up to 600; the three section groups and three schema and settings files
// bring the theme to 606. The edits take one section and one template for each step, so the number
// of changes must not exceed twice TEMPLATES: beyond 120, paths would be edited that the start
// checkpoint does not hold.
constexpr int SECTIONS = 90;
constexpr int BLOCKS = 40;
constexpr int TEMPLATES = 60;
constexpr int SNIPPETS = 250;
constexpr int ASSETS = 140;
constexpr int LOCALES = 20;

// The changed form differs in three places: a placeholder paragraph, a third "size" option and a
// new "sticky" checkbox. The 80 markup lines stay the same, so a line diff shows three lines added
// and two removed.
std::string section_liquid(int n, bool changed) {
  std::string body;
  for (int line = 0; line < 80; ++line) {
    body +=
        "<div class=\"s" + std::to_string(n) + "-" + std::to_string(line) + "\">{{ section.settings.heading }}</div>\n";
  }
  if (changed) body += "<p>Your text here</p>\n";
  body += R"({% schema %}
{"name": "t:sections.s)" +
          std::to_string(n) + R"(.name", "settings": [
  {"type": "text", "id": "heading", "label": "Heading", "default": "Welcome to our store"},
  {"type": "select", "id": "size", "default": "small", "options": [{"value": "small"}, {"value": "medium"})" +
          (changed ? R"(, {"value": "large"})" : "") + R"(]},
  {"type": "checkbox", "id": "dark", "default": false})" +
          (changed ? R"(, {"type": "checkbox", "id": "sticky", "default": true})" : "") + R"(],
 "blocks": [{"type": "item", "name": "Item", "settings": [{"type": "text", "id": "title", "default": "Title"}]}],
 "presets": [{"name": "S"}]}
{% endschema %}
)";
  return body;
}

// Eight sections, each with one block, written on a single line. The changed form alters only the
// heading of "k0", yet a line diff counts the whole file as one replaced line.
std::string template_json(int n, bool changed) {
  std::string sections;
  for (int i = 0; i < 8; ++i) {
    // Consecutive templates use consecutive section types, wrapping at SECTIONS so that each named
    // section has a file: template 11 gets s88, s89 and then s0 to s5.
    const int type = (n * 8 + i) % SECTIONS;
    const bool edited = changed && i == 0;
    sections += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\": {\"type\": \"s" + std::to_string(type) +
                "\", \"settings\": {\"heading\": \"" + (edited ? "Talk about your brand" : "Handmade mugs") +
                "\"}, \"blocks\": {\"b1\": {\"type\": \"item\", \"settings\": {\"title\": \"Real\"}}}}";
  }
  return "{\"sections\": {" + sections + "}, \"order\": []}";
}

struct Project {
  TempDir temp;
  fs::path folder;
  std::string start;
  std::vector<std::string> changed;

  // The order matters: write the theme, commit it, record the commit id, then edit. Edits made
  // before the commit would be part of the start checkpoint, and there would be nothing to
  // compare.
  explicit Project(int changes) : folder(temp / "project") {
    for (int i = 0; i < SECTIONS; ++i)
      write_text(folder / ("sections/s" + std::to_string(i) + ".liquid"), section_liquid(i, false));
    for (int i = 0; i < BLOCKS; ++i) {
      write_text(folder / ("blocks/b" + std::to_string(i) + ".liquid"),
                 "{% schema %}{\"settings\": [{\"type\": \"text\", \"id\": \"t\", \"default\": \"Caption\"}]}{% "
                 "endschema %}\n");
    }
    for (int i = 0; i < TEMPLATES; ++i) {
      // Every sixth template goes into the customers subfolder: 5, 11 and so on up to 59, ten in
      // all. The edit loop below repeats this rule and must agree with it, or it would create new
      // files instead of changing committed ones.
      const auto path = i % 6 == 5 ? "templates/customers/t" + std::to_string(i) + ".json"
                                   : "templates/t" + std::to_string(i) + ".json";
      write_text(folder / path, template_json(i, false));
    }
    // These are JSON files inside the sections folder, with the same shape as a template. They are
    // never edited, so they are unchanged page files.
    for (const auto* group : {"header-group", "footer-group", "overlay-group"}) {
      write_text(folder / ("sections/" + std::string(group) + ".json"), template_json(3, false));
    }
    for (int i = 0; i < SNIPPETS; ++i) {
      // Snippets, assets and locales are filler that gives the folder its size; the edits leave
      // them alone.
      write_text(folder / ("snippets/n" + std::to_string(i) + ".liquid"), std::string(1500, 'x') + "\n");
    }
    for (int i = 0; i < ASSETS; ++i)
      write_text(folder / ("assets/a" + std::to_string(i) + ".css"), std::string(3000, 'c'));
    for (int i = 0; i < LOCALES; ++i)
      write_text(folder / ("locales/l" + std::to_string(i) + ".json"), "{\"a\": \"b\"}");
    write_text(folder / "locales/en.default.schema.json", "{\"sections\": {}}");
    write_text(folder / "config/settings_schema.json", "[]");
    write_text(folder / "config/settings_data.json", "{\"current\": {}}");
    (void)quillmere::workspace::open_or_init(folder).get();
    (void)quillmere::workspace::commit_all(folder, "Project created").get();
    start = quillmere::workspace::head_id(folder).get().value_or("");

    // Half sections, half templates, changed in the working folder.
    for (int i = 0; i < changes / 2; ++i) {
      // With 10 changes this edits s0 to s4 and t0 to t4; with 100, fifty of each. An odd number
      // rounds down, so 11 also gives 10 paths.
      const auto path = "sections/s" + std::to_string(i) + ".liquid";
      write_text(folder / path, section_liquid(i, true));
      // Paths are kept relative to the project folder, the form that `git show <commit>:<path>`
      // takes below.
      changed.push_back(path);
      const auto page = i % 6 == 5 ? "templates/customers/t" + std::to_string(i) + ".json"
                                   : "templates/t" + std::to_string(i) + ".json";
      write_text(folder / page, template_json(i, true));
      changed.push_back(page);
    }
  }

  // A failing command is only reported on stderr and the benchmark carries on, so look there
  // before using the figures. `args` must not be empty, since the message reads its first element.
  void git(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_command(argv, folder, {{"GIT_CONFIG_NOSYSTEM", "1"}});
    if (result.exit_code != 0) std::fprintf(stderr, "git %s failed: %s\n", args[0].c_str(), result.out.c_str());
  }
};

// One project for each number of changes, built on first use. Both benchmarks with the same number
// therefore read the same folder and start checkpoint.
Project& project(int changes) {
  static std::map<int, std::unique_ptr<Project>> projects;
  auto& slot = projects[changes];
  if (!slot) slot = std::make_unique<Project>(changes);
  return *slot;
}

// CPU time of the process and its waited-for children: git's work is in its
// processes, ours in this one.
double cpu_seconds() {
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  // Children count only once they have ended and been waited for, so take the second reading after
  // the command has returned. The totals only grow; callers use the difference between two
  // readings.
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// Stands in for the host a turn needs and has no steering messages to hand over.
class NoHost : public quillmere::agent::AgentHost {
 public:
  std::vector<std::string> take_steering() override { return {}; }
};

// Drops the events, so delivering them adds nothing to the measured time.
class NoSink : public quillmere::protocol::EventSink {
 public:
  void emit(const quillmere::protocol::AgentEvent&) override {}
};

void BM_Checks_Quillmere(benchmark::State& state) {
  auto& p = project(static_cast<int>(state.range(0)));
  NoHost host;
  NoSink sink;
  quillmere::agent::PendingApprovals approvals;
  // Built once, outside the loop, so its cost is not measured. The host, sink and approvals are
  // declared before it and so outlive it.
  quillmere::agent::TurnContext turn(p.folder, "bench", host, sink, approvals,
                                     quillmere::agent::ApprovalMode::accept_edits);
  // Filled in by hand in place of a real request, with the same paths and commit that the git side
  // receives.
  turn.changed_paths.insert(p.changed.begin(), p.changed.end());
  turn.starting_checkpoint = p.start;
  double cpu = 0;
  for (auto _ : state) {
    const double begin = cpu_seconds();
    auto applied = quillmere::agent::checks::check_applied(turn);
    auto placeholders = quillmere::agent::checks::check_placeholders(turn);
    cpu += cpu_seconds() - begin;
    // The project contains planted placeholder texts and settings changes, so an empty result
    // means the checks did not do the work being measured.
    if (!applied || !placeholders) state.SkipWithError("the checks found nothing");
  }
  // Total seconds become milliseconds per iteration: 0.5 s over 10 iterations is reported as 50.
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / static_cast<double>(state.iterations()));
}

void BM_Checks_GitCli(benchmark::State& state) {
  auto& p = project(static_cast<int>(state.range(0)));
  double cpu = 0;
  for (auto _ : state) {
    const double begin = cpu_seconds();
    p.git({"diff", "--numstat", p.start});
    // One process for each path plus one for the diff: 11 an iteration with 10 changes, 101 with
    // 100.
    for (const auto& path : p.changed) p.git({"show", p.start + ":" + path});
    cpu += cpu_seconds() - begin;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / static_cast<double>(state.iterations()));
}

// The argument is the number of changes, read back as `state.range(0)`.
BENCHMARK(BM_Checks_Quillmere)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Checks_GitCli)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
