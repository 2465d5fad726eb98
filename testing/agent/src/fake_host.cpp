#include "quillmere/testing/fake_host.h"

namespace quillmere::testing {

std::vector<std::string> FakeHost::take_steering() {
  ++steering_takes;
  return inbox->take_all();
}

std::vector<std::string> FakeHost::take_steering_or_close() {
  ++steering_takes;
  return inbox->take_all_or_close();
}

void FakeHost::close_steering() { inbox->close(); }

Result<nlohmann::json> FakeHost::section_hashes() {
  ++snapshot_asks;
  if (!page_snapshot) return fail("The preview isn't open.");
  return *page_snapshot;
}

Result<std::string> FakeHost::preview_scroll(double position) {
  scrolls.push_back(position);
  if (!page_snapshot) return fail("The preview isn't open.");
  return std::string("scrolled");
}

}  // namespace quillmere::testing
