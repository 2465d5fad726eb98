/*
 * Builds the search path that commands run with. Its base is the captured path when there is one,
 * and otherwise the environment's PATH followed by a few known folders that exist. Only absolute
 * entries are kept, and the folders of the application's own toolchain go in front once it is
 * ready. The captured path sits in one cell shared by the whole process, so a context carries it
 * only if it was stored before the context was taken.
 */
#include "quillmere/shopify/search_path.h"

#include "quillmere/files/files.h"
#include "quillmere/process/lookup.h"
#include "quillmere/shopify/once_value.h"
#include "quillmere/shopify/runtime_paths.h"
#include "quillmere/shopify/startup.h"
#include "quillmere/text/unicode.h"

namespace quillmere::shopify {

namespace {

OnceValue<std::string>& captured_cell() {
  static OnceValue<std::string> cell;
  return cell;
}

struct Components {
  bool absolute = false;
  // These are views into the text that was split, which must outlive them.
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;
};

// Splits a path so that spelling differences drop out: "/usr//local/./bin/" and "/usr/local/bin"
// compare equal. A ".." stays an ordinary part, and links are not resolved.
Components components(std::string_view path) {
  Components out;
  out.absolute = !path.empty() && path.front() == '/';
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Accepts an absolute path or one under "~/"; a relative path, or "~/" without a HOME, gives
// nothing.
std::optional<fs::path> expand_home(std::string_view value, const process::Environment& env) {
  if (value.starts_with("~/")) {
    const auto home = env.get("HOME");
    if (!home || home->empty()) return std::nullopt;
    return fs::path(*home) / value.substr(2);
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value);
}

// npm's global prefix as the user configured it: the environment first, then
// the "prefix" line of ~/.npmrc. An unconfigured prefix is Node.js's own
// folder, whose bin is on PATH already.
std::optional<fs::path> npm_prefix(const process::Environment& env) {
  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
    // The first variable that isn't empty decides, even if its value can't be expanded; .npmrc is
    // not read then.
    if (auto value = env.get(name); value && !value->empty()) return expand_home(*value, env);
  }
  const auto home = env.get("HOME");
  if (!home || home->empty()) return std::nullopt;
  auto npmrc = files::read_file(fs::path(*home) / ".npmrc");
  if (!npmrc) return std::nullopt;
  std::string_view rest = *npmrc;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("prefix")) continue;
    line.remove_prefix(6);
    line = text::trim(line);
    // A longer key that merely begins with "prefix" is passed over here, because an equals sign
    // must follow. "prefix = ~/npm" passes and gives the npm folder under HOME.
    if (!line.starts_with('=')) continue;
    return expand_home(text::trim(line.substr(1)), env);
  }
  return std::nullopt;
}

}  // namespace

SearchContext SearchContext::current() {
  SearchContext context;
  context.env = process::Environment::current();
  context.runtime_root = shopify::runtime_root();
  context.captured_path = captured_search_path();
  return context;
}

std::vector<fs::path> fallback_folders(const process::Environment& env) {
  std::vector<fs::path> candidates;
  if (auto prefix = npm_prefix(env)) candidates.push_back(*prefix / "bin");
  candidates.emplace_back("/usr/local/bin");
  if (auto home = env.get("HOME"); home && !home->empty()) candidates.push_back(fs::path(*home) / ".volta/bin");
  std::vector<fs::path> present;
  std::error_code ec;
  for (auto& folder : candidates) {
    // With the error code, a folder that is missing or can't be examined is left out instead of
    // throwing.
    if (fs::is_directory(folder, ec)) present.push_back(std::move(folder));
  }
  return present;
}

std::string collect_path_dirs(const process::Environment& env) {
  std::vector<std::string> entries;
  if (auto path = env.get("PATH")) entries = process::split_path_list(*path);
  // Fallbacks are appended, so folders already on PATH keep precedence over them.
  for (const auto& folder : fallback_folders(env)) {
    if (!contains_path(entries, folder)) entries.push_back(folder.string());
  }
  return process::join_path_list(entries).value_or("");
}

std::string collect_path_dirs() { return collect_path_dirs(process::Environment::current()); }

bool contains_path(const std::vector<std::string>& list, const fs::path& candidate) {
  const auto wanted = components(candidate.native());
  for (const auto& entry : list) {
    if (components(entry) == wanted) return true;
  }
  return false;
}

std::string command_path(const SearchContext& context) {
  // A captured path is used even when it is empty; only its absence leads to collecting one.
  const std::string base = context.captured_path ? *context.captured_path : collect_path_dirs(context.env);
  std::vector<std::string> entries;
  for (auto& entry : process::split_path_list(base)) {
    // An empty entry in PATH stands for the working directory, and a relative one depends on it,
    // so neither is kept.
    if (!entry.empty() && entry.front() == '/') entries.push_back(std::move(entry));
  }
  // Joined before the toolchain folders are added, so it remains as the answer if they can't be
  // used.
  const std::string kept = process::join_path_list(entries).value_or("");
  if (!context.runtime_root || !runtime_ready(*context.runtime_root)) return kept;
  // In front of the rest, so that the toolchain's programs are found before others of the same
  // name.
  entries.insert(entries.begin(), {node_exe_path(node_folder(*context.runtime_root)).parent_path().string(),
                                   cli_bin_folder(*context.runtime_root).string()});
  // A toolchain folder holding ":" can't go on the search path; the rest still can.
  return process::join_path_list(entries).value_or(kept);
}

std::string command_path() { return command_path(SearchContext::current()); }

std::optional<std::string> captured_search_path() {
  if (const auto* value = captured_cell().get()) return *value;
  return std::nullopt;
}

std::string store_captured_search_path(std::string value) {
  captured_cell().set(std::move(value));
  // The argument has been moved away, so the answer is read back from the cell.
  return *captured_cell().get();
}

}  // namespace quillmere::shopify
