#pragma once
// The application's AgentHost for one turn: model steps through the maker's
// service on the merchant's account, the turn's steering inbox, and the
// project's store. Made by agent_send for one call and dropped with the turn.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillmere/agent/host.h"
#include "quillmere/agent/preview.h"
#include "quillmere/agent/turn/steering.h"
#include "quillmere/client/account.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

inline constexpr std::string_view PREVIEW_NOT_OPEN = "The preview isn't open.";

class DesktopHost final : public agent::AgentHost {
 public:
  DesktopHost(std::shared_ptr<shell::AppEvents> app, std::optional<std::string> store_domain,
              std::shared_ptr<const client::Account> account, std::shared_ptr<agent::SteeringInbox> inbox);

  std::vector<std::string> take_steering() override;
  std::vector<std::string> take_steering_or_close() override;
  std::vector<std::string> close_steering() override;

  Result<protocol::AiStep> chat(const nlohmann::json& body, protocol::EventSink& sink,
                                const std::atomic<bool>& stop) override;

  bool has_store() const override;

  // The store preview of the turn and whether it shows this project's own
  // theme dev server; without a preview every preview operation answers as
  // an application without one.
  void set_preview(std::shared_ptr<agent::Preview> preview, std::function<bool()> shows_project);
  // view_preview is offered when the preview gives pictures.
  bool preview_capture() const override;
  agent::Preview& preview() override;
  Result<nlohmann::json> section_hashes(bool wait) override;
  std::optional<std::string> preview_scroll(const agent::ScrollTarget& target) override;
  std::optional<agent::PageLook> inspect_page(const std::optional<std::string>& path) override;
  bool preview_shows_project() override;

  Result<std::vector<protocol::StockPhoto>> find_images(std::string_view query,
                                                        std::optional<std::string_view> orientation) override;
  void use_image(std::string_view photo_id) override;
  Result<std::string> download_image(std::string_view address) override;
  Result<std::vector<protocol::DocsResult>> search_docs(std::string_view query) override;
  // The ask-first classifier through the service client on the merchant's account.
  Result<nlohmann::json> request_decide(const nlohmann::json& state, const nlohmann::json& questions) override;
  // The store data query through the Shopify CLI, for the project's store.
  shopify::StoreQueryOutcome query_store(std::string_view query,
                                         const std::optional<nlohmann::json>& variables) override;

  // The application event to the window "main" only.
  void emit_app_event(std::string_view event, const nlohmann::ordered_json& payload) override;

  // The theme dev server's home page (`home_url`) and whether the server
  // behind it is this project's own; without it the store page is never read.
  void set_dev_server(std::string home_url, std::function<bool()> serves_project);
  // The store page's problems, read only from this project's own dev server:
  // another project's page would send the agent to "fix" that project's errors
  // in this theme.
  std::optional<std::string> store_page_problems(const std::vector<std::string>& changed_paths,
                                                 const std::atomic<bool>& stop) override;

 private:
  std::shared_ptr<shell::AppEvents> app_;
  std::optional<std::string> store_domain_;
  std::shared_ptr<const client::Account> account_;
  std::shared_ptr<agent::SteeringInbox> inbox_;
  std::shared_ptr<agent::Preview> preview_;
  std::function<bool()> shows_project_;
  std::string dev_server_home_;
  std::function<bool()> dev_server_is_project_;
};

}  // namespace quillmere::desktop
