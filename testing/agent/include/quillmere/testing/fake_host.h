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
  std::vector<std::string> close_steering() override;
  bool has_store() const override { return store; }
  bool preview_capture() const override { return capture; }
  Result<nlohmann::json> section_hashes(bool wait) override;
  std::optional<std::string> preview_scroll(const agent::ScrollTarget& target) override;
  void reload_preview() override { ++reloads; }
  std::optional<agent::PageLook> inspect_page(const std::optional<std::string>& path) override;
  bool preview_shows_project() override { return shows_project; }
  // The test's preview when it sets one; else the host's default (none).
  agent::Preview& preview() override { return preview_in_use ? *preview_in_use : agent::AgentHost::preview(); }
  std::optional<std::string> store_page_problems(const std::vector<std::string>& changed_paths,
                                                 const std::atomic<bool>& stop) override;
  Result<nlohmann::json> request_decide(const nlohmann::json& state, const nlohmann::json& questions) override;
  Result<protocol::AiStep> chat(const nlohmann::json& body, protocol::EventSink& sink,
                                const std::atomic<bool>& stop) override;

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
  // What section_hashes answers; none: "The preview isn't open." Each ask
  // takes the next of `later_snapshots` first, when there is one.
  std::optional<nlohmann::json> page_snapshot;
  std::vector<nlohmann::json> later_snapshots;
  std::vector<agent::ScrollTarget> scrolls;  // every preview_scroll target, in order
  std::vector<bool> snapshot_waits;          // the `wait` of every ask
  int snapshot_asks = 0;
  // What preview_scroll answers while a snapshot is given; none: no picture.
  std::optional<std::string> view_picture = std::string("view-jpeg");

  // The look at the page: what inspect_page answers, and the paths it was asked with.
  bool shows_project = false;
  agent::Preview* preview_in_use = nullptr;
  std::optional<agent::PageLook> page_look;
  std::vector<std::optional<std::string>> inspections;
  int reloads = 0;

  // Model requests of the checks: every body, answered by `on_chat` /
  // `on_decide` (without one: "No model is connected.").
  std::vector<nlohmann::json> chat_bodies;
  std::function<Result<protocol::AiStep>(const nlohmann::json& body)> on_chat;
  struct Decision {
    nlohmann::json state;
    nlohmann::json questions;
  };
  std::vector<Decision> decisions;
  std::function<Result<nlohmann::json>(const Decision&)> on_decide;

  // The theme dev server: whether the one on the port is this project's (the
  // desktop host asks its terminals), and where it answers; without an
  // address, `page_problems` is the answer.
  bool own_dev_server = true;
  std::optional<std::string> dev_server_url;
  std::optional<std::string> page_problems;
  std::vector<std::vector<std::string>> page_asks;  // the changed paths of every ask
};

}  // namespace quillmere::testing
