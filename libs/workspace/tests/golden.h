#pragma once
// Byte-exact expected outputs kept beside the tests.
#include <filesystem>
#include <string>

#include "quillmere/testing/sandbox.h"

namespace quillmere::workspace::testing {

// Not from __FILE__: a compiler cache that rewrites paths makes that relative.
inline std::string golden(const std::string& name) {
  return quillmere::testing::read_text(quillmere::testing::testing_dir().parent_path() / "libs/workspace/tests/golden" /
                                       name);
}

}  // namespace quillmere::workspace::testing
