/*
 * Checks how a version is read from a tool's output and how probing rates each tool as ready,
 * outdated or missing. The first two tests pass plain strings to the parsing functions. The others
 * set up a fake node and, in most of them, a fake CLI inside a sandbox, then run the probe over
 * the folders handed to it. The statuses come back with node first and the CLI second, so the
 * tests pick them by index. A tool that is found but gives no version still counts as outdated,
 * not missing.
 */
#include "quillmere/shopify/env_check.h"

#include <gtest/gtest.h>

#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::fake_node_pids;
using quillmere::testing::install_fake_node;
using test::FakeShopifyCli;
using test::NodeProbe;
using test::ToolchainSandbox;
using Clock = std::chrono::steady_clock;
using V = ToolVersion;

TEST(ReadVersion, FindsTheFirstVersionNotGluedToAWord) {
  // A version needs at least two numbers joined by a dot, and a missing third one becomes 0, so
  // "3.7" gives 3.7.0 and "node 22" gives nothing. A leading v or V is fine unless letters stand
  // before it: in "abcv1.2 then 5.6" the first candidate is passed over and 5.6.0 is the answer.
  // Numbers after the third are ignored. When a piece is too large, reading goes on behind it, so
  // "4294967296.0.1" gives 0.1.0.
  const std::vector<std::pair<std::string, std::optional<V>>> cases = {
      {"v22.12.0", V{22, 12, 0}},
      {"22.12.0", V{22, 12, 0}},
      {"V4.8.2", V{4, 8, 2}},
      {"node 22", std::nullopt},
      {"3.7", V{3, 7, 0}},
      {"build12 1.2.3", V{1, 2, 3}},
      {"@shopify/cli/4.8.2 linux-x64 node-v22.23.3", V{4, 8, 2}},
      {"abcv1.2 then 5.6", V{5, 6, 0}},
      {"1.2.3.4.5", V{1, 2, 3}},
      {"1..2", V{1, 2, 0}},
      {"99999999999.1.2", V{1, 2, 0}},  // a piece beyond 32 bits is skipped
      {"4294967295.0", V{4294967295u, 0, 0}},
      {"4294967296.0.1", V{0, 1, 0}},
      {"00000000022.012.0", V{22, 12, 0}},  // leading zeros still fit in 32 bits
      {"version: 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, version] : cases) EXPECT_EQ(read_version(line), version) << line;
}

TEST(ReadVersion, TakesStdoutUnlessEmptyAndItsFirstNonBlankLine) {
  // Blank lines, carriage returns and the spaces around the version are skipped; the later v9.9.9
  // and the text on stderr don't count.
  EXPECT_EQ(version_from_output("\r\n  \n v20.11.1 \r\nv9.9.9\n", "v1.1.1"), (V{20, 11, 1}));
  EXPECT_EQ(version_from_output("", "\nv20.11.1\n"), (V{20, 11, 1}));
  // Only the first non-blank line is searched, so the version on the second line isn't found.
  EXPECT_EQ(version_from_output("no version here\nv1.2.3", ""), std::nullopt);
  EXPECT_EQ(version_from_output(" \n", "v1.2.3"), std::nullopt);  // stdout wasn't empty
}

class EnvCheck : public ::testing::Test {
 protected:
  std::vector<ToolStatus> probe(const std::vector<fs::path>& folders, std::chrono::nanoseconds limit = 20s) {
    return probe_tools(box.context(folders), limit);
  }
  // A user installation: a fake node in user/ and the fake CLI linked in global/.
  FakeShopifyCli user_install(NodeProbe probe, std::string node_version, std::string cli_version = "4.8.2") {
    // Installing puts nothing on the search path: a test passes user/ and the CLI's bin_dir() to
    // probe() itself.
    install_fake_node(box.root() / "user", probe, node_version);
    FakeShopifyCli cli(box.root() / "global");
    cli.answer("version", {{"stdout", cli_version + "\n"}});
    return cli;
  }
  // GoogleTest builds a new fixture for each test, so no test sees the tools another one
  // installed.
  ToolchainSandbox box;
};

TEST_F(EnvCheck, OwnToolchainIsReady) {
  auto cli = box.make_runtime("v22.23.3");
  cli.answer("version", {{"stdout", "4.8.2\n"}});
  // Nothing is installed in empty/, so both tools have to come from the runtime folder.
  const auto statuses = probe({box.root() / "empty"});
  ASSERT_EQ(statuses.size(), 2u);
  // The raw string is closed and reopened around the two paths, because the sandbox's location is
  // known only at run time. The version is reported without its leading v.
  EXPECT_EQ(to_json(statuses), nlohmann::ordered_json::parse(R"([
    {"id": "node", "name": "Node.js", "purpose": "Runs the Shopify CLI", "state": "ready", "version": "22.23.3",
     "path": ")" + node_exe_path(node_folder(box.runtime())).string() +
                                                             R"(", "minimum": "22.12",
     "install": ["sudo snap install node --classic --channel=22"]},
    {"id": "shopify", "name": "Shopify CLI", "purpose": "@shopify/cli — theme init, dev, check, push",
     "state": "ready", "version": "4.8.2", "path": ")" + (cli_bin_folder(box.runtime()) / "shopify").string() +
                                                             R"(",
     "minimum": "4.0", "install": ["npm install -g @shopify/cli@latest"]}
  ])"));
  // The dump begins with "[{", so offset 2 means that "id" is the first key of the first object.
  EXPECT_EQ(to_json(statuses).dump().find("\"id\""), 2u);  // declared order kept
  // If the CLI was never run, at(0) throws and the test fails.
  EXPECT_EQ(cli.runs().at(0).argv, std::vector<std::string>{"version"});
}

TEST_F(EnvCheck, OldNodeFoundFirstIsOutdated) {
  auto cli = user_install(NodeProbe::StdoutVersion, "v20.11.1");
  const auto statuses = probe({box.root() / "user", cli.bin_dir()});
  // 20.11.1 is below the minimum of 22.12; the status still names the version and path found, next
  // to the install command.
  EXPECT_EQ(statuses[0].state, "outdated");
  EXPECT_EQ(statuses[0].version, "20.11.1");
  EXPECT_EQ(statuses[0].minimum, "22.12");
  EXPECT_EQ(statuses[0].path, (box.root() / "user/node").string());
  EXPECT_EQ(statuses[0].install, std::vector<std::string>{"sudo snap install node --classic --channel=22"});
  // The CLI runs under that same node and still answers.
  EXPECT_EQ(statuses[1].state, "ready");
  EXPECT_EQ(statuses[1].version, "4.8.2");
  EXPECT_EQ(statuses[1].path, cli.shim().string());
}

TEST_F(EnvCheck, NothingFoundIsMissingWithHints) {
  const auto json = to_json(probe({box.root() / "empty"}));
  // A missing tool keeps its version and path keys with null as their value, and still offers one
  // install command.
  for (const auto& tool : json) {
    EXPECT_EQ(tool["state"], "missing");
    EXPECT_TRUE(tool["version"].is_null());
    EXPECT_TRUE(tool["path"].is_null());
    EXPECT_EQ(tool["install"].size(), 1u);
  }
}

TEST_F(EnvCheck, VersionPrintedOnStderrIsRead) {
  // The fallback to stderr again, this time through a child process instead of plain strings.
  // 22.12.0 is also exactly the minimum.
  auto cli = user_install(NodeProbe::StderrVersion, "v22.12.0");
  EXPECT_EQ(probe({box.root() / "user", cli.bin_dir()})[0].version, "22.12.0");
}

TEST_F(EnvCheck, AProbeThatHangsIsKilledAndNotReady) {
  auto cli = user_install(NodeProbe::Hang, "v22.23.3");
  cli.answer("version", {{"sleep_ms", 60000}});
  const auto began = Clock::now();
  // The bound of 10s is loose for slow machines, yet far below the 60s the CLI would sleep, so
  // meeting it shows that the probe didn't wait for the CLI to finish.
  const auto statuses = probe({box.root() / "user", cli.bin_dir()}, 400ms);
  // Both probes ran at the same time, each within the limit.
  EXPECT_LT(Clock::now() - began, 10s);
  for (const auto& s : statuses) {
    // Both tools were found, so they keep their path, but without a version neither can be ready.
    EXPECT_EQ(s.state, "outdated") << s.id;
    EXPECT_EQ(s.version, std::nullopt) << s.id;
    EXPECT_TRUE(s.path) << s.id;
  }
  const auto pids = fake_node_pids(box.root() / "user");
  // Without a recorded pid the loop below would check nothing and pass.
  ASSERT_FALSE(pids.empty());
  for (long pid : pids) EXPECT_TRUE(quillmere::testing::stops_running(pid)) << pid;
}

TEST_F(EnvCheck, ToolsThatCantTellTheirVersionAreNotReady) {
  for (auto probe_kind : {NodeProbe::StartFailure, NodeProbe::Silent}) {
    // Each kind gets its own sandbox, so the second fake node isn't installed over the first.
    ToolchainSandbox fresh;
    install_fake_node(fresh.root() / "user", probe_kind);
    const auto node = probe_tools(fresh.context({fresh.root() / "user"}), 20s)[0];
    // The same result as for a hanging probe: found, with a path but no version.
    EXPECT_EQ(node.state, "outdated");
    EXPECT_EQ(node.version, std::nullopt);
    EXPECT_EQ(node.path, (fresh.root() / "user/node").string());
  }
}

}  // namespace
}  // namespace quillmere::shopify
