#include "quillmere/testing/fake_shopify_cli.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "quillmere/testing/sandbox.h"

namespace quillmere::testing {

namespace {

std::optional<std::string> optional_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// Fields read with at() must be present or this throws, though `stdin` and `grandchild` may be
// null; `pgid` and `started` fall back to 0. The input and end time come from other files and are
// filled in by runs().
FakeRun to_run(const nlohmann::json& j) {
  FakeRun run;
  run.argv = j.at("argv").get<std::vector<std::string>>();
  run.cwd = j.at("cwd").get<std::string>();
  for (const auto& [name, value] : j.at("env").items()) run.env[name] = optional_text(value);
  run.stdin_source = optional_text(j.at("stdin"));
  run.pid = j.at("pid").get<long>();
  run.pgid = j.value("pgid", 0L);
  if (j.at("grandchild").is_number()) run.grandchild = j.at("grandchild").get<long>();
  run.started_ms = j.value("started", std::int64_t{0});
  if (auto files = j.find("path_files"); files != j.end() && files->is_object()) {
    // Created before the loop, so an empty folder gives an empty map, distinct from no map at all.
    run.path_files.emplace();
    for (const auto& [rel, text] : files->items()) (*run.path_files)[rel] = optional_text(text);
  }
  return run;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  // A single quote can't be escaped inside single quotes, so it closes them, adds \' and reopens:
  // it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A program on the test's own PATH: the fake node runs with whatever PATH the
// code under test gives it, which may hold no system folder at all.
fs::path on_test_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream entries(path ? path : "");
  for (std::string entry; std::getline(entries, entry, ':');) {
    const fs::path candidate = fs::path(entry) / name;
    // Empty and relative entries are skipped, because what they name depends on the current
    // folder.
    if (!entry.empty() && entry.front() == '/' && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return fs::path("/usr/bin") / name;
}

// Gives the shell lines for the --version branch. They must exit or block, or control would fall
// through to the real Node.js after the `fi`.
std::string probe_body(NodeProbe probe, const std::string& version, const fs::path& dir) {
  switch (probe) {
    case NodeProbe::StdoutVersion:
      return "  printf '%s\\n' " + quoted(version) + "\n  exit 0\n";
    case NodeProbe::StderrVersion:
      return "  printf '%s\\n' " + quoted(version) + " >&2\n  exit 0\n";
    case NodeProbe::Silent:
      return "  exit 0\n";
    case NodeProbe::Hang:
      // Starts a long sleep in the background, appends the shell's pid ($$) and the sleep's ($!),
      // then waits on it. Appending keeps the pids of earlier probes.
      return "  pids=" + quoted((dir / "node-probe.pids").string()) + "\n  " + quoted(on_test_path("sleep").string()) +
             " 3600 &\n  printf '%s\\n%s\\n' $$ $! >> \"$pids\"\n  wait\n";
    case NodeProbe::StartFailure:
      // Not reached: the missing interpreter stops the script from starting.
      return "  exit 0\n";
  }
  return "";
}

}  // namespace

FakeShopifyCli::FakeShopifyCli(const fs::path& prefix) : prefix_(prefix) {
  fs::create_directories(script().parent_path());
  fs::create_directories(bin_dir());
  fs::copy_file(fs::path(QM_FAKE_SHOPIFY_DIR) / "fake_shopify.js", script(), fs::copy_options::overwrite_existing);
  fs::permissions(script(), fs::perms(0755));
  // create_symlink fails if the name is taken, so a link from an earlier install goes first.
  fs::remove(shim());
  // The target is relative to node_modules/.bin, where the link lives, not to the current folder.
  fs::create_symlink("../@shopify/cli/bin/run.js", shim());
  write_text(package_dir() / "runs.jsonl", "");
  write_text(package_dir() / "ends.jsonl", "");
}

void FakeShopifyCli::set_scenario(const nlohmann::json& scenario) const {
  write_text(package_dir() / "scenario.json", scenario.dump(2));
}

void FakeShopifyCli::answer(const std::string& command, const nlohmann::json& answer) const {
  // Writes a whole new scenario, so a second call drops the command set by the first.
  set_scenario({{"commands", {{command, answer}}}});
}

std::optional<FakeRun> FakeShopifyCli::first_run_within(const std::function<void(std::chrono::milliseconds)>& attempt,
                                                        std::chrono::milliseconds first, int tries) const {
  auto limit = first;
  // With `first` at 200 ms and 6 tries the limits are 200, 400, 800, 1600, 3200 and 6400 ms.
  for (int i = 0; i < tries; ++i, limit *= 2) {
    const std::size_t before = run_count();
    attempt(limit);
    auto all = runs();
    // Runs are listed in file order, so index `before` is the first one this attempt added.
    if (all.size() > before) return all[before];
  }
  return std::nullopt;
}

std::vector<FakeRun> FakeShopifyCli::runs() const {
  std::istringstream lines(read_text(package_dir() / "runs.jsonl"));
  std::vector<FakeRun> out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(to_run(nlohmann::json::parse(line)));
  }
  // What runs that were told to read their input received, by pid.
  std::istringstream inputs(read_text(package_dir() / "inputs.jsonl"));
  for (std::string line; std::getline(inputs, line);) {
    if (line.empty()) continue;
    const auto entry = nlohmann::json::parse(line);
    for (auto& run : out)
      if (run.pid == entry.at("pid").get<long>()) run.input = entry.at("input").get<std::string>();
  }
  std::error_code ec;
  if (fs::exists(package_dir() / "ends.jsonl", ec)) {
    std::istringstream ends(read_text(package_dir() / "ends.jsonl"));
    for (std::string line; std::getline(ends, line);) {
      if (line.empty()) continue;
      const auto end = nlohmann::json::parse(line);
      // Runs without an entry keep `ended_ms` empty, and an entry for a pid not in `out` is
      // ignored.
      for (auto& run : out)
        if (run.pid == end.at("pid").get<long>()) run.ended_ms = end.at("ended").get<std::int64_t>();
    }
  }
  return out;
}

nlohmann::json FakeShopifyCli::scenario(std::string_view name) {
  const fs::path dir(QM_FAKE_SHOPIFY_DIR);
  auto scenario = nlohmann::json::parse(read_text(dir / "scenarios" / (std::string(name) + ".json")));
  for (auto& [command, answer] : scenario.at("commands").items()) {
    if (auto report = answer.find("report"); report != answer.end()) {
      answer["stdout"] = read_text(dir / report->get<std::string>());
      answer.erase("report");
    }
    // Joining onto `dir` leaves a path that is already absolute unchanged.
    if (auto from = answer.find("copy_from"); from != answer.end()) *from = (dir / from->get<std::string>()).string();
  }
  return scenario;
}

fs::path real_node() { return on_test_path("node"); }

fs::path install_fake_node(const fs::path& dir, NodeProbe probe, std::string_view version) {
  const fs::path file = dir / "node";
  const std::string interpreter = probe == NodeProbe::StartFailure ? "/nonexistent/interpreter" : "/bin/sh";
  // The real Node.js is looked up now and its path written into the script, so the PATH at run
  // time doesn't matter. exec replaces the shell, so pid and exit status are Node's own.
  write_text(file, "#!" + interpreter + "\n" + "if [ \"$1\" = \"--version\" ]; then\n" +
                       probe_body(probe, std::string(version), dir) + "fi\nexec " + quoted(real_node().string()) +
                       " \"$@\"\n");
  fs::permissions(file, fs::perms(0755));
  return file;
}

namespace {

bool not_running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The program name sits in parentheses and may itself hold spaces or ')', so the last ')' is the
  // one to find. In "42 (a) b) Z 1" the state letter is two characters after it.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

}  // namespace

bool stops_running(long pid, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  // Checked before the clock, so even a zero `within` gets one look.
  while (!not_running(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<long> fake_node_pids(const fs::path& dir) {
  std::istringstream in(read_text(dir / "node-probe.pids"));
  std::vector<long> pids;
  // Each hanging probe adds two numbers, the shell's and then its sleep's; reading stops at the
  // first thing that isn't a number.
  for (long pid; in >> pid;) pids.push_back(pid);
  return pids;
}

std::string recorded_theme_check_report(const std::string& name, const fs::path& theme) {
  auto report = nlohmann::json::parse(read_text(fs::path(QM_FAKE_SHOPIFY_DIR) / "reports" / (name + ".json")));
  for (auto& file : report) {
    auto path = file.at("path").get<std::string>();
    // Cuts the first six characters without comparing them, so each path must begin with "$THEME":
    // with theme /tmp/t, "$THEME/layout/a.liquid" becomes "/tmp/t/layout/a.liquid".
    file["path"] = theme.string() + path.substr(std::string_view("$THEME").size());
  }
  return report.dump();
}

}  // namespace quillmere::testing
