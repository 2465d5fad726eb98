/*
 * Checks how a program name becomes the command that gets started, in three stages. find_program
 * picks a file from the toolchain folder or the captured PATH, resolve_npm_shim turns a link to a
 * Node.js script into node plus that script, and build_command adds the arguments and environment
 * for the child. The tests build a ToolchainSandbox and pass its folders through a context, so the
 * order given to box.context is the search order under test.
 */
#include "quillmere/shopify/command.h"

#include <gtest/gtest.h>

#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using quillmere::testing::install_fake_node;
using quillmere::testing::write_text;
using test::FakeShopifyCli;
using test::NodeProbe;
using test::ToolchainSandbox;

// The mode matters: the lookup passes over a file without the execute bit, so write_text alone
// would leave a program that is not found.
void executable(const fs::path& file, const std::string& content = "#!/bin/sh\n") {
  write_text(file, content);
  fs::permissions(file, fs::perms(0755));
}

TEST(FindProgram, OwnToolchainWinsOverAnEarlierUserInstall) {
  ToolchainSandbox box;
  box.make_runtime();
  install_fake_node(box.root() / "user", NodeProbe::StdoutVersion, "v20.11.1");
  auto context = box.context({box.root() / "user"});
  EXPECT_EQ(find_program("node", context), node_exe_path(node_folder(box.runtime())));
  EXPECT_EQ(find_program("shopify", context), cli_bin_folder(box.runtime()) / "shopify");

  // Without this marker the toolchain doesn't count at all, so node falls back to the user's
  // folder. That folder holds no shopify, which leaves the second lookup with nothing.
  fs::remove(cli_folder(box.runtime()) / ".ready");  // an install that stopped half-way
  EXPECT_EQ(find_program("node", context), box.root() / "user/node");
  EXPECT_EQ(find_program("shopify", context), std::nullopt);
}

TEST(FindProgram, OnlyTheBareExecutableNameInAbsoluteFolders) {
  ToolchainSandbox box;
  executable(box.root() / "cwd/shopify");  // planted where a child might run
  // Folder a comes first but offers two near misses, so the search has to move on to b.
  write_text(box.root() / "a/shopify.cmd", "");
  write_text(box.root() / "a/shopify", "");  // not executable
  executable(box.root() / "b/shopify");
  auto context = box.context({box.root() / "a", box.root() / "b"});
  EXPECT_EQ(find_program("shopify", context), box.root() / "b/shopify");

  const auto previous = fs::current_path();
  fs::current_path(box.root() / "cwd");
  // Splits into an empty entry, "." and "cwd", none of them absolute. The first two stand for the
  // current folder, which now holds an executable shopify, so the result is empty only if they are
  // skipped.
  context.captured_path = ":.:cwd";
  EXPECT_EQ(find_program("shopify", context), std::nullopt);
  // The current folder belongs to the whole process. EXPECT_EQ carries on after a failure, so this
  // line still runs then and later tests don't start inside the sandbox.
  fs::current_path(previous);
}

// An npm-style link bin/tool to a script in pkg/.
fs::path link_to(const ToolchainSandbox& box, const std::string& script_name, const std::string& first_line) {
  const auto script = box.root() / "pkg" / script_name;
  executable(script, first_line + "\nconsole.log('hi')\n");
  fs::create_directories(box.root() / "bin");
  // A relative target is resolved from the link's own folder, so from bin/ it leads to pkg/ beside
  // it.
  fs::create_symlink("../pkg/" + script_name, box.root() / "bin/tool");
  return script;
}

TEST(ResolveShim, LinkToANodeScriptRunsAsNodeWithTheScript) {
  ToolchainSandbox box;
  const auto script = link_to(box, "cli.js", "#!/usr/bin/env node");
  install_fake_node(box.root() / "nodedir", NodeProbe::StdoutVersion);
  auto context = box.context({box.root() / "bin", box.root() / "nodedir"});
  auto resolved = resolve_npm_shim("tool", context);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->program, box.root() / "nodedir/node");
  EXPECT_EQ(resolved->leading_args, std::vector<std::string>{script.string()});

  // A Node.js beside the link (npm's node package) comes first.
  install_fake_node(box.root() / "bin", NodeProbe::StdoutVersion);
  // The same context gives a new answer here, so the folders have to be looked at again on a later
  // call.
  EXPECT_EQ(resolve_npm_shim("tool", context)->program, box.root() / "bin/node");
}

TEST(ResolveShim, AnythingElseStartsAsFound) {
  struct Case {
    std::string script;
    std::string first_line;
    bool node_on_path;
  };
  const std::vector<Case> cases = {
      {"cli.JS", "#!/usr/bin/env node", true},    // extension not exactly js/cjs/mjs
      {"cli", "#!/usr/bin/env node", true},       // no extension
      {"cli.js", "#!/bin/sh", true},              // not run by node
      {"cli.js", "console.log(1)", true},         // no shebang
      {"cli.mjs", "#!/usr/bin/env node", false},  // no Node.js to run it with
  };
  for (const auto& c : cases) {
    // A new sandbox per case, because link_to creates bin/tool and create_symlink throws when that
    // name is taken.
    ToolchainSandbox box;
    link_to(box, c.script, c.first_line);
    std::vector<fs::path> folders{box.root() / "bin"};
    if (c.node_on_path) {
      install_fake_node(box.root() / "nodedir", NodeProbe::StdoutVersion);
      folders.push_back(box.root() / "nodedir");
    }
    auto context = box.context(folders);
    auto resolved = resolve_npm_shim("tool", context);
    ASSERT_TRUE(resolved) << c.script;
    // The link itself is started, not the script behind it, and no argument is put in front.
    EXPECT_EQ(resolved->program, box.root() / "bin/tool") << c.script << " " << c.first_line;
    EXPECT_TRUE(resolved->leading_args.empty());
  }
}

TEST(ResolveShim, ShebangForms) {
  // The interpreter's path isn't used: /opt/node/bin/node is recognised as Node.js by its name,
  // but the node beside the link is what runs.
  for (const std::string line :
       {"#!/usr/bin/env -S node --no-warnings", "#!/opt/node/bin/node", "#! /usr/bin/env node"}) {
    ToolchainSandbox box;
    link_to(box, "run.cjs", line);
    install_fake_node(box.root() / "bin", NodeProbe::StdoutVersion);
    auto resolved = resolve_npm_shim("tool", box.context({box.root() / "bin"}));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->program, box.root() / "bin/node") << line;
  }
}

TEST(BuildCommand, SetsTheSharedEnvironmentAndDropsInheritedCredentials) {
  ToolchainSandbox box;
  FakeShopifyCli cli(box.root() / "global");
  auto context = box.context({cli.bin_dir(), ToolchainSandbox::system_node_dir()});
  context.env.set("SHOPIFY_CLI_THEME_TOKEN", "shptka_inherited");
  context.env.set("SHOPIFY_FLAG_STORE_PASSWORD", "inherited");
  context.env.set("KEEP_ME", "yes");
  // A value that differs from the expected "1", to show that an inherited CI is overwritten and
  // not just filled in when missing.
  context.env.set("CI", "0");

  const auto spec = build_command("shopify", context);
  EXPECT_EQ(spec.program, ToolchainSandbox::system_node_dir() / "node");
  EXPECT_EQ(spec.args, std::vector<std::string>{fs::canonical(cli.script()).string()});
  EXPECT_EQ(spec.env.get("CI"), "1");
  EXPECT_EQ(spec.env.get("NO_COLOR"), "1");
  EXPECT_EQ(spec.env.get("PATH"), command_path(context));
  EXPECT_EQ(spec.env.get("KEEP_ME"), "yes");
  EXPECT_FALSE(spec.env.contains("SHOPIFY_CLI_THEME_TOKEN"));
  EXPECT_FALSE(spec.env.contains("SHOPIFY_FLAG_STORE_PASSWORD"));
  EXPECT_FALSE(spec.input);
}

// An unknown program is no error at this stage: the bare name stays in the spec, so the failure is
// left to whoever starts it.
TEST(BuildCommand, NothingFoundStartsTheBareName) {
  ToolchainSandbox box;
  const auto spec = build_command("shopify", box.context({box.root() / "empty"}));
  EXPECT_EQ(spec.program, fs::path("shopify"));
  EXPECT_TRUE(spec.args.empty());
}

}  // namespace
}  // namespace quillmere::shopify
