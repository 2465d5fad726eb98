#pragma once
// A stand-in for the desktop host: the steering inbox is a real one that the
// test appends to, the store and preview-capture flags are plain values, and
// the preview answers a page snapshot when the test gives it one; stock
// photo calls are recorded and answered by the test.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/agent/turn/steering.h"

namespace quillmere::testing {

class FakeHost : public agent::AgentHost {
 public:
  std::vector<std::string> take_steering() override;
  std::vector<std::string> take_steering_or_close() override;
  void close_steering() override;
  bool has_store() const override { return store; }
  bool preview_capture() const override { return capture; }
  Result<nlohmann::json> section_hashes() override;
  Result<std::string> preview_scroll(double position) override;
  std::optional<std::string> store_page_problems(const std::vector<std::string>& changed_paths) override;

  // Stock photos: each call is recorded; the answers are the test's.
  Result<std::vector<protocol::StockPhoto>> find_images(std::string_view query,
                                                        std::optional<std::string_view> orientation) override;
  void use_image(std::string_view photo_id) override;
  Result<std::string> download_image(std::string_view address) override;

  struct ImageSearch {
    std::string query;
    std::optional<std::string> orientation;
  };
  std::vector<ImageSearch> image_searches;
  std::vector<std::string> images_used;
  std::vector<std::string> downloads;
  std::function<Result<std::vector<protocol::StockPhoto>>(const ImageSearch&)> on_find_images;
  std::function<Result<std::string>(std::string_view address)> on_download_image;

  // Shared like the inbox of a running turn.
  std::shared_ptr<agent::SteeringInbox> inbox = std::make_shared<agent::SteeringInbox>();
  int steering_takes = 0;
  bool store = false;
  bool capture = false;
  // What section_hashes answers; none: "The preview isn't open."
  std::optional<nlohmann::json> page_snapshot;
  std::vector<double> scrolls;  // every preview_scroll position, in order
  int snapshot_asks = 0;

  // The theme dev server: whether the one on the port is this project's (the
  // desktop host asks its terminals), and where it answers; without an
  // address, `page_problems` is the answer.
  bool own_dev_server = true;
  std::optional<std::string> dev_server_url;
  std::optional<std::string> page_problems;
  std::vector<std::vector<std::string>> page_asks;  // the changed paths of every ask
};

}  // namespace quillmere::testing
