#pragma once
// The fake Shopify CLI installed as npm would install the real one, its
// scenario and its record of runs; and a fake `node` for version probes.
// README.md beside the script describes the formats.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::testing {

namespace fs = std::filesystem;

struct FakeRun {
  std::vector<std::string> argv;
  std::string cwd;
  std::map<std::string, std::optional<std::string>> env;  // null when unset
  std::optional<std::string> stdin_source;
  long pid = 0;
  long pgid = 0;
  std::optional<long> grandchild;
  // What reached its standard input, for a run whose answer has `read_input_ms`.
  std::optional<std::string> input;
  std::int64_t started_ms = 0;           // when the run began (ms since the epoch)
  std::optional<std::int64_t> ended_ms;  // when it exited; none when killed
  // The files under its --path folder when it began: the text of each, null
  // for one over 64 KiB or a link; none without --path.
  std::optional<std::map<std::string, std::optional<std::string>>> path_files;
};

class FakeShopifyCli {
 public:
  // Installs under `prefix`: node_modules/@shopify/cli/bin/run.js and the
  // link node_modules/.bin/shopify to it.
  explicit FakeShopifyCli(const fs::path& prefix);

  fs::path bin_dir() const { return prefix_ / "node_modules/.bin"; }
  fs::path shim() const { return bin_dir() / "shopify"; }
  fs::path package_dir() const { return prefix_ / "node_modules/@shopify/cli"; }
  fs::path script() const { return package_dir() / "bin/run.js"; }

  void set_scenario(const nlohmann::json& scenario) const;
  // Shorthand: one subcommand answers with `answer`.
  void answer(const std::string& command, const nlohmann::json& answer) const;

  // scenarios/<name>.json, with each answer's "report" (a file of this
  // folder, such as "reports/theme_check_small.json") made its "stdout" and
  // each "copy_from" (a folder of this folder) made absolute.
  static nlohmann::json scenario(std::string_view name);

  std::vector<FakeRun> runs() const;
  std::size_t run_count() const { return runs().size(); }

  // For a run that must be cut off by a time limit after the fake started:
  // calls `attempt` with a limit that doubles from `first` until a run
  // recorded itself within the limit (under load Node.js alone can take longer
  // than a short limit to start), and answers that run; none after `tries`.
  std::optional<FakeRun> first_run_within(const std::function<void(std::chrono::milliseconds)>& attempt,
                                          std::chrono::milliseconds first, int tries = 6) const;

 private:
  fs::path prefix_;
};

enum class NodeProbe {
  StdoutVersion,  // prints the version on stdout
  StderrVersion,  // prints it on stderr only
  Silent,         // prints nothing
  Hang,           // never answers
  StartFailure,   // can't be started (its interpreter is missing)
};

// Writes an executable `dir/node` answering --version as told; anything else
// runs the real Node.js. Gives the file's path.
fs::path install_fake_node(const fs::path& dir, NodeProbe probe, std::string_view version = "v22.23.3");

// The pids a hanging fake node recorded (itself and its sleeping child).
std::vector<long> fake_node_pids(const fs::path& dir);

// The report the real `shopify theme check -o json` wrote for the fixture theme
// `name` (reports/<name>.json), its "$THEME" paths replaced by `theme`.
std::string recorded_theme_check_report(const std::string& name, const fs::path& theme);

// The machine's own Node.js.
fs::path real_node();

// Whether the process is gone (or a zombie nobody reaped yet) within `within`.
bool stops_running(long pid, std::chrono::milliseconds within = std::chrono::seconds(3));

}  // namespace quillmere::testing
