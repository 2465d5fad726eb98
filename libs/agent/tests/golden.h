/*
 * Locates a golden text by file name and reads it. A missing file is recorded as a failure that
 * names the path, but the test isn't stopped, so the read is still tried.
 */
#pragma once
// Golden texts kept under tests/golden/, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::golden {

inline std::filesystem::path golden_path(const std::string& name) {
  return quillmere::testing::testing_dir().parent_path() / "libs/agent/tests/golden" / name;
}

inline std::string golden_text(const std::string& name) {
  const auto path = golden_path(name);
  EXPECT_TRUE(std::filesystem::exists(path)) << "missing golden text " << path;
  return quillmere::testing::read_text(path);
}

}  // namespace quillmere::agent::golden
