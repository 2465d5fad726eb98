/*
 * Turns a program name into a process spec that is ready for a caller's own arguments.
 * build_command has resolve_npm_shim look the name up and, when it is an npm link to a Node.js
 * script, put node in front of that script; then it prepares the child's environment. The lookup
 * and the child's PATH both come from command_path of the same context. The overloads without a
 * context use SearchContext::current().
 */
#include "quillmere/shopify/command.h"

#include <fstream>

#include "quillmere/process/lookup.h"

namespace quillmere::shopify {

namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find_first_of(" \t");
    out.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return out;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "#!/usr/bin/env node", "#!/usr/bin/env -S node --flag" or "#!/path/to/node".
bool runs_with_node(const fs::path& script) {
  std::ifstream in(script, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || !line.starts_with("#!")) return false;
  const auto parts = words(std::string_view(line).substr(2));
  if (parts.empty()) return false;
  if (base_name(parts[0]) == "node") return true;
  if (base_name(parts[0]) != "env") return false;
  // Options of env are passed over and the first other word decides: "-S node --flag" gives
  // "node", while "A=1 node" stops at "A=1" and answers false.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!parts[i].starts_with('-')) return parts[i] == "node";
  }
  return false;
}

bool is_script_extension(const fs::path& file) {
  const auto ext = file.extension().native();
  return ext == ".js" || ext == ".cjs" || ext == ".mjs";
}

// The script behind an npm link, when the link is one.
std::optional<fs::path> npm_script(const fs::path& link) {
  std::error_code ec;
  if (!fs::is_symlink(link, ec)) return std::nullopt;
  // The checks below need the real file: a link such as "shopify" has no extension of its own,
  // while the script at the end of the chain does.
  auto script = fs::canonical(link, ec);
  if (ec || !is_script_extension(script) || !fs::is_regular_file(script, ec)) return std::nullopt;
  if (!runs_with_node(script)) return std::nullopt;
  return script;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name, const SearchContext& context) {
  return process::find_executable(name, command_path(context));
}

std::optional<fs::path> find_program(std::string_view name) { return find_program(name, SearchContext::current()); }

std::optional<ResolvedCommand> resolve_npm_shim(std::string_view name, const SearchContext& context) {
  auto path = find_program(name, context);
  if (!path) return std::nullopt;
  // The answer whenever the link isn't a Node.js script or no node is found: the program is
  // started by its own path, with no leading arguments.
  ResolvedCommand as_found{*path, {}};
  auto script = npm_script(*path);
  if (!script) return as_found;
  // npm puts a Node.js installed as a package beside the link; prefer it.
  auto node = path->parent_path() / "node";
  if (!process::is_executable_file(node)) {
    auto found = find_program("node", context);
    if (!found) return as_found;
    node = std::move(*found);
  }
  return ResolvedCommand{std::move(node), {script->string()}};
}

std::optional<ResolvedCommand> resolve_npm_shim(std::string_view name) {
  return resolve_npm_shim(name, SearchContext::current());
}

void withhold_store_credentials(process::Environment& env) {
  env.unset("SHOPIFY_CLI_THEME_TOKEN");
  env.unset("SHOPIFY_FLAG_STORE_PASSWORD");
}

process::ProcessSpec build_command(std::string_view name, const SearchContext& context) {
  process::ProcessSpec spec;
  if (auto resolved = resolve_npm_shim(name, context)) {
    spec.program = std::move(resolved->program);
    spec.args = std::move(resolved->leading_args);
  } else {
    // Building doesn't fail on a name that isn't found; the bare name stays in the spec for
    // whoever runs it.
    spec.program = std::string(name);
  }
  spec.env = context.env;
  // Must come after the copy of the environment, which would bring the variables back, and before
  // a caller sets a token of its own.
  withhold_store_credentials(spec.env);
  spec.env.set("PATH", command_path(context));
  spec.env.set("CI", "1");
  spec.env.set("NO_COLOR", "1");
  return spec;
}

process::ProcessSpec build_command(std::string_view name) { return build_command(name, SearchContext::current()); }

}  // namespace quillmere::shopify
