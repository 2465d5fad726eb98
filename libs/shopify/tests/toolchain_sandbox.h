#pragma once
// A temporary home with folders for PATH, a runtime folder laid out like the
// application's own toolchain, and the search context that sees only them.
#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/shopify/runtime_paths.h"
#include "quillmere/shopify/search_path.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify::test {

namespace fs = std::filesystem;
using quillmere::testing::FakeShopifyCli;
using quillmere::testing::NodeProbe;

class ToolchainSandbox {
 public:
  ToolchainSandbox() { fs::create_directories(home()); }

  fs::path root() const { return dir_.path(); }
  fs::path home() const { return dir_ / "home"; }
  fs::path runtime() const { return dir_ / "runtime"; }

  // A context whose PATH lists `folders` (created when missing), already
  // captured so that no folder of this machine joins in, whose HOME is the
  // sandbox's, and whose runtime folder is the sandbox's.
  SearchContext context(const std::vector<fs::path>& folders) const {
    std::string path;
    for (const auto& f : folders) {
      fs::create_directories(f);
      path += (path.empty() ? "" : ":") + f.string();
    }
    SearchContext c;
    c.env.set("PATH", path);
    c.captured_path = path;
    c.env.set("HOME", home().string());
    c.runtime_root = runtime();
    return c;
  }

  // The folder of the machine's own Node.js, so that the fake CLI can run.
  static fs::path system_node_dir() { return quillmere::testing::real_node().parent_path(); }

  // The application's toolchain: a fake node answering `node_version` and the
  // fake CLI, with the ready marker unless told otherwise.
  FakeShopifyCli make_runtime(std::string node_version = "v22.23.3", bool ready = true) const {
    fs::create_directories(node_exe_path(node_folder(runtime())).parent_path());
    quillmere::testing::install_fake_node(node_exe_path(node_folder(runtime())).parent_path(), NodeProbe::StdoutVersion,
                                          node_version);
    FakeShopifyCli cli(cli_folder(runtime()));
    if (ready) quillmere::testing::write_text(cli_folder(runtime()) / ".ready", "");
    return cli;
  }

 private:
  quillmere::testing::TempDir dir_;
};

}  // namespace quillmere::shopify::test
