#include "quillmere/async/pool.h"
#include "quillmere/files/files.h"
#include "quillmere/process/lookup.h"
#include "quillmere/process/process.h"
#include "quillmere/shopify/command.h"
#include "quillmere/shopify/archive.h"
#include "quillmere/shopify/resources.h"
#include "quillmere/shopify/runtime_paths.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/random_token.h"
#include "toolchain_steps.h"

namespace quillmere::shopify::detail {
namespace {

Status extract_archive(std::string_view bytes, const fs::path& target) {
  if (NODE_ARCHIVE_KIND == "zip") return extract_zip(bytes, target);
  return extract_tar_gz(bytes, target);
}

Status write_npm_project(const fs::path& cli) {
  std::error_code ec;
  fs::create_directories(cli, ec);
  if (ec) return fail(ec.message());
  if (auto ok = files::write_file(cli / "package.json", resources::cli_package_json()); !ok) return ok;
  return files::write_file(cli / "package-lock.json", resources::cli_package_lock_json());
}

// npm runs as the own Node.js with npm's script, never through a shell, with
// only that Node.js on its search path (Linux: its bin folder).
Result<process::ProcessSpec> npm_ci_command(const ToolchainSettings& settings, const fs::path& root) {
  const fs::path node_dir = node_folder(root);
  const fs::path node = node_exe_path(node_dir);
  const auto search_path = process::join_path_list({node.parent_path().string()});
  if (!search_path) return fail("path segment contains `:`");
  process::ProcessSpec spec;
  spec.program = node;
  spec.args = {(node_dir / "lib/node_modules/npm/bin/npm-cli.js").string(),
               "ci",
               "--ignore-scripts",
               "--no-audit",
               "--no-fund",
               "--loglevel=error"};
  spec.cwd = cli_folder(root);
  spec.env = settings.environment;
  // npm fetches packages; a store credential the application was started with is none of its business.
  withhold_store_credentials(spec.env);
  spec.env.set("PATH", *search_path);
  spec.env.set("npm_config_cache", (root / ".npm-cache").string());
  spec.env.set("npm_config_update_notifier", "false");
  spec.limit = settings.npm_limit;
  return spec;
}

}  // namespace

Status place_node(const ToolchainSettings& settings, const fs::path& root, std::string archive) {
  const fs::path staging = root / (".node-" + workspace::random_token());
  auto job = async::run_blocking(
      [archive = std::move(archive), staging]() -> Result<Status> { return extract_archive(archive, staging); });
  auto outcome = job.get();
  if (!outcome) return fail(outcome.error());  // the job itself failed; its folder stays
  std::error_code ec;
  if (!*outcome) {
    fs::remove_all(staging, ec);
    return fail(outcome->error());
  }
  const fs::path node_dir = node_folder(root);
  fs::remove_all(node_dir, ec);  // usually not there; a rename failure tells
  if (settings.rename_folder) {
    settings.rename_folder(staging, node_dir, ec);
  } else {
    fs::rename(staging, node_dir, ec);
  }
  if (ec) return fail(ec.message());  // the unpacked folder stays for a look
  return {};
}

Status install_cli(const ToolchainSettings& settings, const fs::path& root) {
  const fs::path cli = cli_folder(root);
  const fs::path marker = cli / ".ready";
  std::error_code ec;
  if (fs::is_regular_file(marker, ec)) {
    if (runtime_ready(root)) return {};
    // A marker beside a damaged install would answer success for ever.
    fs::remove(marker, ec);
    if (ec) return fail(ec.message());
  }
  if (auto written = write_npm_project(cli); !written) return written;
  auto spec = npm_ci_command(settings, root);
  if (!spec) return fail(spec.error());
  const auto run = process::run(*spec);
  if (!run) {
    if (run.error().kind == process::RunFailure::TimedOut) {
      return fail("Installing the Shopify tools took too long. Try again.");
    }
    return fail(run.error().message);
  }
  if (!run->success()) return fail("Couldn't install the Shopify tools: " + last_error_line(run->stderr));
  return files::write_file(marker, SHOPIFY_CLI_VERSION);
}

std::string last_error_line(std::string_view stderr_bytes) {
  if (stderr_bytes.empty()) return "unknown error";
  std::string_view text = stderr_bytes;
  if (text.ends_with('\n')) text.remove_suffix(1);  // a final line end starts no further line
  const auto start = text.rfind('\n');
  std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
  if (line.ends_with('\r') && stderr_bytes.size() > text.size()) line.remove_suffix(1);
  return text::to_valid_utf8(line);
}

}  // namespace quillmere::shopify::detail
