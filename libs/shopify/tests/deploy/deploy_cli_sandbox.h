#pragma once
// The fake Shopify CLI on a PATH of its own, a project folder and a private
// temporary folder, with the settings that make deploy runs use them.
#include <string>
#include <vector>

#include "quillmere/shopify/deploy/store_access.h"
#include "toolchain_sandbox.h"

namespace quillmere::shopify::test {

class DeployCliSandbox {
 public:
  DeployCliSandbox() : cli(box.root() / "global") {
    settings.context = box.context({cli.bin_dir(), ToolchainSandbox::system_node_dir(), "/bin"});
    settings.temp_root = box.root() / "tmp";
    fs::create_directories(project());
    fs::create_directories(*settings.temp_root);
  }

  fs::path project() const { return box.root() / "project"; }
  fs::path temp() const { return *settings.temp_root; }

  // The entries of the temporary folder.
  std::vector<fs::path> temp_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp())) out.push_back(e.path());
    return out;
  }

  ToolchainSandbox box;
  FakeShopifyCli cli;
  DeployCliSettings settings;
};

inline const StoreAccess kWithToken{"aurora-coffee.myshopify.com", "shptka_123"};
inline const StoreAccess kWithoutToken{"aurora-coffee.myshopify.com", std::nullopt};

}  // namespace quillmere::shopify::test
