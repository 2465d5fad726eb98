/*
 * Finds out whether the command-line tools in a fixed table are installed and recent enough, and
 * turns the answers into JSON. A check first waits a bounded time for the login shell's search
 * path, then takes the search context and probes the tools in parallel with the time that is left.
 * A probe looks the program up, runs it with its version argument and reads a version from the
 * output. The outcome is "missing", "outdated" or "ready".
 */
#include "quillmere/shopify/env_check.h"

#include <algorithm>

#include "quillmere/async/pool.h"
#include "quillmere/shopify/cli.h"
#include "quillmere/shopify/command.h"
#include "quillmere/shopify/login_path.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::shopify {

// The order here is also the order of the reported statuses, because probe_tools pairs its results
// with this table by index.
const std::vector<Tool> TOOLS = {
    {"node", "Node.js", "Runs the Shopify CLI", "node", "--version", {22, 12, 0}},
    {"shopify", "Shopify CLI", "@shopify/cli — theme init, dev, check, push", "shopify", "version", {4, 0, 0}},
};

namespace {

// The Linux way to a current Node.js where the Windows hint names winget.
std::vector<std::string> install_hint(std::string_view id) {
  if (id == "shopify") return {"npm install -g @shopify/cli@latest"};
  if (id == "node") return {"sudo snap install node --classic --channel=22"};
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A version may start at a digit that no letter or digit precedes, or after a lone v: "v22.1" and
// "node-22.1" qualify, while the 2 in "rev2" does not.
bool may_start_version(std::string_view line, std::size_t i) {
  if (!is_digit(line[i])) return false;
  if (i == 0 || !is_alnum(line[i - 1])) return true;
  if (line[i - 1] != 'v' && line[i - 1] != 'V') return false;
  return i == 1 || !is_alnum(line[i - 2]);
}

std::optional<std::uint32_t> parse_u32(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  // Leading zeros don't make a number larger.
  while (piece.size() > 1 && piece.front() == '0') piece.remove_prefix(1);
  // UINT32_MAX has ten digits, so a longer piece can't fit, and ten digits can't overflow the
  // 64-bit sum below.
  if (piece.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<ToolVersion> version_at(std::string_view line, std::size_t start) {
  std::size_t end = start;
  while (end < line.size() && (is_digit(line[end]) || line[end] == '.')) ++end;
  std::vector<std::uint32_t> numbers;
  std::string_view run = line.substr(start, end - start);
  for (;;) {
    const auto dot = run.find('.');
    // Pieces that are empty or too large are skipped, not read as zero: "22..1" gives 22 and 1,
    // hence 22.1.0.
    if (auto n = parse_u32(run.substr(0, dot))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    run.remove_prefix(dot + 1);
  }
  // A lone number is no version: "4" is refused, while "4.1" becomes 4.1.0.
  if (numbers.size() < 2) return std::nullopt;
  return ToolVersion{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
}

std::string dotted(std::initializer_list<std::uint32_t> numbers) {
  std::string out;
  for (auto n : numbers) out += (out.empty() ? "" : ".") + std::to_string(n);
  return out;
}

std::optional<std::string> as_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return text::to_valid_utf8(path->native());
}

// The minimum is shown by major and minor alone, so 22.12.0 reads "22.12"; a found version keeps
// its three numbers.
ToolStatus status_of(const Tool& tool, std::string state, std::optional<ToolVersion> version,
                     std::optional<std::string> path) {
  return {std::string(tool.id),
          std::string(tool.name),
          std::string(tool.purpose),
          std::move(state),
          version ? std::optional(dotted({version->major, version->minor, version->patch})) : std::nullopt,
          std::move(path),
          dotted({tool.minimum.major, tool.minimum.minor}),
          install_hint(tool.id)};
}

}  // namespace

std::optional<ToolVersion> read_version(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!may_start_version(line, i)) continue;
    // A refused start doesn't end the search: in "build 7, 3.86.1" the 7 stands alone, and the
    // scan goes on to 3.86.1.
    if (auto version = version_at(line, i)) return version;
  }
  return std::nullopt;
}

std::optional<ToolVersion> version_from_output(std::string_view out, std::string_view err) {
  // Error output is read only when standard output has no bytes at all; blank lines there are
  // enough to keep it from being used.
  const std::string decoded = text::to_valid_utf8(out.empty() ? err : out);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = text::trim(rest.substr(0, end));
    // The first line with visible text decides, even when it holds no version.
    if (!line.empty()) return read_version(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

ToolStatus probe_tool(const Tool& tool, const SearchContext& context, std::chrono::nanoseconds limit) {
  const auto found = find_program(tool.program, context);
  if (!found) return status_of(tool, "missing", std::nullopt, std::nullopt);
  auto spec = build_command(tool.program, context);
  spec.args.emplace_back(tool.probe_arg);
  spec.limit = limit;
  std::optional<ToolVersion> version;
  if (auto output = process::run(spec)) version = version_from_output(output->stdout, output->stderr);
  // A tool that can't tell its version (it hung, failed to start or printed
  // nothing usable) can't be trusted to run the CLI: not ready.
  const bool ready = version && *version >= tool.minimum;
  return status_of(tool, ready ? "ready" : "outdated", version, as_text(found));
}

std::vector<ToolStatus> probe_tools(const SearchContext& context, std::chrono::nanoseconds limit) {
  std::vector<async::Future<ToolStatus>> probes;
  for (const auto& tool : TOOLS) {
    // The tool goes by reference because TOOLS is a static table; the context is copied, so each
    // job has its own.
    probes.push_back(async::run_blocking([&tool, context, limit] { return probe_tool(tool, context, limit); }));
  }
  std::vector<ToolStatus> statuses;
  for (std::size_t i = 0; i < TOOLS.size(); ++i) {
    auto status = probes[i].get();
    // A probe that yields no result is reported as missing rather than left out, which keeps one
    // status per tool.
    statuses.push_back(status ? std::move(*status) : status_of(TOOLS[i], "missing", std::nullopt, std::nullopt));
  }
  return statuses;
}

std::vector<ToolStatus> env_check(SharedCapture& capture, const std::function<SearchContext()>& context,
                                  const EnvCheckLimits& limits) {
  const auto began = std::chrono::steady_clock::now();
  // With a limit of 10 s and a capture wait of 4 s, a capture that answers after 1 s leaves 9 s
  // for the probes, and one that uses up its 4 s leaves 6 s.
  capture.get_for(std::min(limits.capture_wait, limits.limit));
  const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
  // Never less than a moment: a tool that answers at once is still read.
  const auto left = std::max(limits.limit - waited, limits.limit - limits.capture_wait);
  // The context is taken only now, after the wait, so that a search path captured meanwhile is in
  // it. The floor of 100 ms takes effect when the capture wait is nearly as long as the whole
  // limit, or longer.
  return probe_tools(context(), std::max(left, std::chrono::nanoseconds(std::chrono::milliseconds(100))));
}

std::vector<ToolStatus> env_check() {
  return env_check(login_path_capture(), [] { return SearchContext::current(); },
                   {cli_limit::version_probe, LOGIN_PATH_WAIT});
}

nlohmann::ordered_json to_json(const ToolStatus& s) {
  // An absent version or path becomes null, so the key is there in either case.
  auto optional = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json out;
  out["id"] = s.id;
  out["name"] = s.name;
  out["purpose"] = s.purpose;
  out["state"] = s.state;
  out["version"] = optional(s.version);
  out["path"] = optional(s.path);
  out["minimum"] = s.minimum;
  out["install"] = s.install;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<ToolStatus>& statuses) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : statuses) out.push_back(to_json(s));
  return out;
}

}  // namespace quillmere::shopify
