/*
 * Runs one Shopify CLI command in a folder with the store's theme token, letting settings override
 * the caller's time limit and the current search context.
 */
#include "quillmere/shopify/deploy/store_access.h"

namespace quillmere::shopify {

Result<CliOutput> run_deploy_cli(const StoreAccess& access, const fs::path& folder, std::vector<std::string> args,
                                 std::chrono::nanoseconds limit, const DeployCliSettings& settings) {
  CliRun run{folder, std::move(args), access.theme_token, settings.limit.value_or(limit), settings.stop};
  return run_shopify_cli(run, settings.context ? *settings.context : SearchContext::current());
}

}  // namespace quillmere::shopify
