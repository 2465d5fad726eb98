#pragma once
// Golden texts kept under tests/golden/. Setting QM_UPDATE_GOLDEN=1 rewrites
// them from the current output; review the diff before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quillmere/testing/sandbox.h"

namespace quillmere::theme::golden {

inline std::filesystem::path golden_path(const std::string& name) {
  return quillmere::testing::testing_dir().parent_path() / "libs/theme/tests/golden" / name;
}

inline void expect_golden(const std::string& name, const std::string& actual) {
  const auto path = golden_path(name);
  if (const char* update = std::getenv("QM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    quillmere::testing::write_text(path, actual);
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden text " << path;
  EXPECT_EQ(quillmere::testing::read_text(path), actual) << "golden text " << name;
}

}  // namespace quillmere::theme::golden
