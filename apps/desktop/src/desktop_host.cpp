/*
 * Answers the agent's requests during a turn by passing them on to the service client, the
 * preview, the Shopify CLI or the theme dev server. The account, the store, the preview and the
 * dev server may each be absent, and the methods that need one check for it first and then answer
 * with a failure, an empty value or the base class's default. The steering inbox has no such check
 * and must be given. The preview and dev server arrive after construction through their setters,
 * so these have to be called before the agent asks about either.
 */
#include "desktop_host.h"

#include "preview/scripting.h"
#include "quillmere/agent/stock.h"
#include "quillmere/client/ai.h"
#include "quillmere/client/docs.h"
#include "quillmere/client/images.h"
#include "quillmere/protocol/events.h"
#include "quillmere/shopify/store_page.h"

namespace quillmere::desktop {

// A null account stands for a merchant who isn't signed in, and a null app silences application
// events. The inbox must not be null, because the steering methods use it unchecked.
DesktopHost::DesktopHost(std::shared_ptr<shell::AppEvents> app, std::optional<std::string> store_domain,
                         std::shared_ptr<const client::Account> account, std::shared_ptr<agent::SteeringInbox> inbox)
    : app_(std::move(app)),
      store_domain_(std::move(store_domain)),
      account_(std::move(account)),
      inbox_(std::move(inbox)) {}

std::vector<std::string> DesktopHost::take_steering() { return inbox_->take_all(); }
std::vector<std::string> DesktopHost::take_steering_or_close() { return inbox_->take_all_or_close(); }
std::vector<std::string> DesktopHost::close_steering() { return inbox_->close(); }

Result<protocol::AiStep> DesktopHost::chat(const nlohmann::json& body, protocol::EventSink& sink,
                                           const std::atomic<bool>& stop) {
  if (!account_) return fail("Sign in to use Quillmere AI.");
  client::ChatOptions options;
  // Only the address of the flag is handed over, so setting it from another thread can reach a
  // chat already under way. The flag must outlive this call.
  options.stop = &stop;
  return client::chat(*account_, body, sink, options);
}

// An empty domain counts as no store, just like a missing one.
bool DesktopHost::has_store() const { return store_domain_.has_value() && !store_domain_->empty(); }
void DesktopHost::set_preview(std::shared_ptr<agent::Preview> preview, std::function<bool()> shows_project) {
  preview_ = std::move(preview);
  shows_project_ = std::move(shows_project);
}

bool DesktopHost::preview_capture() const { return preview_ && preview_->can_capture(); }

// Returns a reference, so there must be something to refer to without a preview; the base class
// supplies it.
agent::Preview& DesktopHost::preview() { return preview_ ? *preview_ : agent::AgentHost::preview(); }

Result<nlohmann::json> DesktopHost::section_hashes(bool wait) {
  if (!preview_) return fail(std::string(PREVIEW_NOT_OPEN));
  // The desktop:: prefix picks the free function. Without it the name would be looked up in the
  // class first and find this method.
  return desktop::section_hashes(*preview_, wait);
}

std::optional<std::string> DesktopHost::preview_scroll(const agent::ScrollTarget& target) {
  // Answers nothing where section_hashes fails, since this return type has no room for an error.
  if (!preview_) return std::nullopt;
  return desktop::preview_scroll(*preview_, target);
}

std::optional<agent::PageLook> DesktopHost::inspect_page(const std::optional<std::string>& path) {
  if (!preview_) return std::nullopt;
  return desktop::inspect_page(*preview_, path);
}

// The function is tested before the call because calling an empty std::function throws. The answer
// is asked for anew each time and not remembered.
bool DesktopHost::preview_shows_project() { return shows_project_ && shows_project_(); }

Result<std::vector<protocol::StockPhoto>> DesktopHost::find_images(std::string_view query,
                                                                   std::optional<std::string_view> orientation) {
  if (!account_) return fail("Sign in to use Quillmere AI.");
  return client::search_images(*account_, query, orientation);
}

void DesktopHost::use_image(std::string_view photo_id) {
  // A failed report is dropped on purpose, and nothing is reported without an account.
  if (account_) (void)client::report_image_use(*account_, photo_id);
}

Result<std::string> DesktopHost::download_image(std::string_view address) {
  return agent::download_pixabay_image(address);
}

Result<std::vector<protocol::DocsResult>> DesktopHost::search_docs(std::string_view query) {
  if (!account_) return fail("Sign in to use Quillmere AI.");
  return client::search_docs(*account_, query);
}

Result<nlohmann::json> DesktopHost::request_decide(const nlohmann::json& state, const nlohmann::json& questions) {
  if (!account_) return fail("Sign in to use Quillmere AI.");
  return client::decide(*account_, state, questions);
}

shopify::StoreQueryOutcome DesktopHost::query_store(std::string_view query,
                                                    const std::optional<nlohmann::json>& variables) {
  // Keeps the CLI from being started without a store to ask.
  if (!has_store()) return shopify::StoreQueryOutcome::no_store();
  return shopify::query_store(shopify::StoreQuery{store_domain_, std::string(query), variables,
                                                  shopify::cli_limit::store_data_query, {}});
}

void DesktopHost::emit_app_event(std::string_view event, const nlohmann::ordered_json& payload) {
  if (app_) app_->emit_to(protocol::main_window_target().window_label, std::string(event), payload);
}

void DesktopHost::set_dev_server(std::string home_url, std::function<bool()> serves_project) {
  dev_server_home_ = std::move(home_url);
  dev_server_is_project_ = std::move(serves_project);
}

std::optional<std::string> DesktopHost::store_page_problems(const std::vector<std::string>& changed_paths,
                                                            const std::atomic<bool>& stop) {
  // The order matters: the function is tested before it is called, and the page is fetched only
  // once it has confirmed that the server is this project's.
  if (dev_server_home_.empty() || !dev_server_is_project_ || !dev_server_is_project_()) return std::nullopt;
  return shopify::fetch_store_page_problems(dev_server_home_, changed_paths, shopify::STORE_PAGE_TIMEOUT, &stop);
}

}  // namespace quillmere::desktop
