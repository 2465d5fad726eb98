#pragma once
// The hand-made "mapped" fixture theme, copied into a sandbox per test.
#include <gtest/gtest.h>

#include <filesystem>

#include "quillmere/testing/sandbox.h"

namespace quillmere::theme {

class MappedFixture : public ::testing::Test {
 protected:
  void SetUp() override { quillmere::testing::copy_fixture("themes/mapped", dir_.path()); }
  const std::filesystem::path& root() const { return dir_.path(); }

  // Makes sections/main-product.liquid invalid UTF-8 (a Latin-1 "é").
  void spoil_main_product() const {
    const auto path = root() / "sections/main-product.liquid";
    quillmere::testing::write_text(path, quillmere::testing::read_text(path) + "<!-- Caf\xE9 -->\n");
  }

 private:
  quillmere::testing::TempDir dir_;
};

}  // namespace quillmere::theme
