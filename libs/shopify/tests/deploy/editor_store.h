#pragma once
// The fake CLI's store whose live theme has the theme editor's files
// (fake_shopify_cli/stores/editor_theme), and those files as a project that
// published an older version of them has them.
#include <string>

#include <nlohmann/json.hpp>

#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify::test {

inline std::string store_file(const std::string& path) {
  return quillmere::testing::read_text(quillmere::testing::testing_dir() / "fake_shopify_cli/stores/editor_theme" /
                                       path);
}

// The same file with an older value in it.
inline std::string older(const std::string& path) {
  auto value = nlohmann::json::parse(store_file(path));
  value["qm_older"] = true;
  return value.dump(2);
}

}  // namespace quillmere::shopify::test
