/*
 * Runs one Shopify CLI command and waits for its end: the spec from build_command takes on the
 * run's arguments, folder, limit and stop token, and what the process printed comes back as valid
 * UTF-8.
 */
#include "quillmere/shopify/cli.h"

#include "quillmere/shopify/command.h"
#include "quillmere/text/utf8.h"

namespace quillmere::shopify {

CliOutput to_cli_output(process::ProcessOutput output) {
  return {text::to_valid_utf8(output.stdout), text::to_valid_utf8(output.stderr), output.success()};
}

Result<CliOutput> run_shopify_cli(const CliRun& run, const SearchContext& context) {
  auto spec = build_command("shopify", context);
  spec.args.insert(spec.args.end(), run.args.begin(), run.args.end());
  spec.cwd = run.folder;
  // Set after build_command, which removes this variable, so the token in the spec is this run's
  // own password or absent.
  if (run.password) spec.env.set("SHOPIFY_CLI_THEME_TOKEN", *run.password);
  spec.limit = run.limit;
  spec.stop = run.stop;
  auto output = process::run(spec);
  // A finished run is a value even when the CLI reported failure; callers must look at the success
  // flag.
  if (output) return to_cli_output(std::move(*output));
  if (output.error().kind == process::RunFailure::TimedOut) return fail(std::string(CLI_TIMED_OUT));
  return fail("shopify: " + output.error().message);
}

Result<CliOutput> run_shopify_cli(const fs::path& folder, std::vector<std::string> args,
                                  std::optional<std::string> password, std::chrono::nanoseconds limit) {
  return run_shopify_cli(CliRun{folder, std::move(args), std::move(password), limit, {}}, SearchContext::current());
}

}  // namespace quillmere::shopify
