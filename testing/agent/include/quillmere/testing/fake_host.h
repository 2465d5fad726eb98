#pragma once
// A stand-in for the desktop host: the steering inbox is a real one that the
// test appends to.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/agent/host.h"
#include "quillmere/agent/turn/steering.h"

namespace quillmere::testing {

class FakeHost : public agent::AgentHost {
 public:
  std::vector<std::string> take_steering() override;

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
};

}  // namespace quillmere::testing
