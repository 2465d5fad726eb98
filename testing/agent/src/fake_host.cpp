#include "quillmere/testing/fake_host.h"

namespace quillmere::testing {

std::vector<std::string> FakeHost::take_steering() {
  ++steering_takes;
  return inbox->take_all();
}

}  // namespace quillmere::testing
