// The built-in lock against the real npm and registry: `npm ci` must accept
// it. Skipped, with the reason, where npm or the registry can't be reached.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmere/process/lookup.h"
#include "quillmere/process/process.h"
#include "quillmere/shopify/resources.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// npm's first error line names the cause; its last points at a log file.
std::string first_error(const std::string& text) {
  // Without "npm error" in the text the search starts at 0, so the first line is given whatever it
  // says. From "npm warn x\nnpm error code E1\nnpm error y" this returns "npm error code E1". If
  // no line end follows, the count is npos minus from, which substr cuts to what is left.
  const auto at = text.find("npm error");
  const auto from = at == std::string::npos ? 0 : at;
  return text.substr(from, text.find_first_of("\r\n", from) - from);
}

TEST(CliPackageLock, NpmCleanInstallAcceptsIt) {
  auto env = process::Environment::current();
  const auto npm = process::find_executable("npm", env.get("PATH").value_or(""));
  if (!npm) GTEST_SKIP() << "npm isn't installed here";

  TempDir dir;
  // npm reads npm_config_ variables as settings, so the cache lands in the temporary folder and
  // the user's own cache neither helps the install nor changes.
  env.set("npm_config_cache", (dir / "cache").string());
  env.set("npm_config_update_notifier", "false");
  const fs::path project = dir / "project";
  write_text(project / "package.json", std::string(resources::cli_package_json()));
  write_text(project / "package-lock.json", std::string(resources::cli_package_lock_json()));

  process::ProcessSpec ping;
  ping.program = *npm;
  // No retries and a 10 s fetch timeout let npm give up and print its own error before the 20 s
  // limit ends the process.
  ping.args = {"ping", "--fetch-retries=0", "--fetch-timeout=10000"};
  ping.cwd = project;
  ping.env = env;
  ping.limit = 20s;
  const auto pinged = process::run(ping);
  if (!pinged) GTEST_SKIP() << "the npm registry can't be reached: " << pinged.error().message;
  if (!pinged->success()) GTEST_SKIP() << "the npm registry can't be reached: " << first_error(pinged->stderr);

  // Copying the ping keeps the program, folder and environment, so the install uses the same
  // private cache.
  process::ProcessSpec ci = ping;
  ci.args = {"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"};
  ci.limit = 300s;
  const auto installed = process::run(ci);
  ASSERT_TRUE(installed) << installed.error().message;
  ASSERT_TRUE(installed->success()) << installed->stderr;

  // symlink_status looks at the link itself, while exists on the bare path would follow it to its
  // target.
  EXPECT_TRUE(fs::exists(fs::symlink_status(project / "node_modules/.bin/shopify")));
  const auto cli = nlohmann::json::parse(read_text(project / "node_modules/@shopify/cli/package.json"));
  EXPECT_EQ(cli["version"], "4.8.2");
  EXPECT_EQ(read_text(project / "package-lock.json"), resources::cli_package_lock_json());
}

}  // namespace
}  // namespace quillmere::shopify
