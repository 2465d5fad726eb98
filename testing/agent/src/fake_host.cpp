/*
 * Answers the agent's host calls from plain fields and callbacks that a test sets, noting most
 * calls before answering so that even a failed one can be checked. Steering goes to a real inbox,
 * and page problems can come from a real fetch. The records have no lock here.
 */
#include "quillmere/testing/fake_host.h"

#include "quillmere/shopify/store_page.h"

namespace quillmere::testing {

std::vector<std::string> FakeHost::take_steering() {
  ++steering_takes;
  return inbox->take_all();
}

// Counts together with take_steering in steering_takes; close_steering isn't counted.
std::vector<std::string> FakeHost::take_steering_or_close() {
  ++steering_takes;
  return inbox->take_all_or_close();
}

std::vector<std::string> FakeHost::close_steering() { return inbox->close(); }

Result<nlohmann::json> FakeHost::section_hashes(bool wait) {
  ++snapshot_asks;
  snapshot_waits.push_back(wait);
  // A later snapshot replaces page_snapshot for good: with A set and B, C queued, three asks
  // answer B, C, C.
  if (!later_snapshots.empty()) {
    page_snapshot = later_snapshots.front();
    later_snapshots.erase(later_snapshots.begin());
  }
  if (!page_snapshot) return fail("The preview isn't open.");
  return *page_snapshot;
}

std::optional<std::string> FakeHost::preview_scroll(const agent::ScrollTarget& target) {
  scrolls.push_back(target);
  if (!page_snapshot) return std::nullopt;
  return view_picture;
}

std::optional<agent::PageLook> FakeHost::inspect_page(const std::optional<std::string>& path) {
  inspections.push_back(path);
  return page_look;
}

Result<nlohmann::json> FakeHost::request_decide(const nlohmann::json& state, const nlohmann::json& questions) {
  decisions.push_back({state, questions});
  // Calling an empty std::function would throw, so a missing callback becomes an ordinary failure.
  if (!on_decide) return fail("No model is connected.");
  return on_decide(decisions.back());
}

Result<protocol::AiStep> FakeHost::chat(const nlohmann::json& body, protocol::EventSink&, const std::atomic<bool>&) {
  chat_bodies.push_back(body);
  if (!on_chat) return fail("No model is connected.");
  return on_chat(body);
}

Result<std::vector<protocol::StockPhoto>> FakeHost::find_images(std::string_view query,
                                                                std::optional<std::string_view> orientation) {
  // Copies the views into strings, as the record outlives the caller's text.
  ImageSearch search{std::string(query), orientation ? std::optional<std::string>(*orientation) : std::nullopt};
  image_searches.push_back(search);
  if (!on_find_images) return fail("Stock photos aren't set up in this test.");
  return on_find_images(search);
}

void FakeHost::use_image(std::string_view photo_id) { images_used.emplace_back(photo_id); }

Result<std::string> FakeHost::download_image(std::string_view address) {
  downloads.emplace_back(address);
  if (!on_download_image) return fail("no download in this test");
  return on_download_image(address);
}

std::optional<std::string> FakeHost::store_page_problems(const std::vector<std::string>& changed_paths,
                                                          const std::atomic<bool>& stop) {
  page_asks.push_back(changed_paths);
  // The order decides: a foreign dev server gives no answer even when an address or page_problems
  // is set, and an address wins over page_problems.
  if (!own_dev_server) return std::nullopt;
  if (dev_server_url) {
    return shopify::fetch_store_page_problems(*dev_server_url, changed_paths, shopify::STORE_PAGE_TIMEOUT, &stop);
  }
  return page_problems;
}

}  // namespace quillmere::testing
