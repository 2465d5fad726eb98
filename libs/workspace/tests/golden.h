#pragma once
// Byte-exact expected outputs kept beside the tests.
#include <filesystem>
#include <string>

#include "quillmere/testing/sandbox.h"

namespace quillmere::workspace::testing {

inline std::string golden(const std::string& name) {
  return quillmere::testing::read_text(quillmere::testing::testing_dir() / "../libs/workspace/tests/golden" / name);
}

}  // namespace quillmere::workspace::testing
