/*
 * Supplies fallback answers for the host's hooks, for use where no model, store, preview or photo
 * service is connected. Hooks that must explain themselves fail with a short message, while the
 * others return an empty value, false or nothing at all. Callers can therefore run the same path
 * with or without a real host behind it.
 */
#include "quillmere/agent/host.h"

#include "quillmere/agent/preview.h"

namespace quillmere::agent {
namespace {
constexpr const char* kNoPreview = "The preview isn't open.";
}

Result<protocol::AiStep> AgentHost::chat(const nlohmann::json&, protocol::EventSink&, const std::atomic<bool>&) {
  return fail("No model is connected.");
}

// Hands over whatever take_steering() yields and keeps no closed state of its own;
// close_steering() does the same.
std::vector<std::string> AgentHost::take_steering_or_close() { return take_steering(); }

std::vector<std::string> AgentHost::close_steering() { return take_steering(); }

bool AgentHost::has_store() const { return false; }

bool AgentHost::preview_capture() const { return false; }

Result<nlohmann::json> AgentHost::section_hashes(bool) { return fail(kNoPreview); }

std::optional<std::string> AgentHost::preview_scroll(const ScrollTarget&) { return std::nullopt; }

// The cast drops the result on purpose, since this hook has no way to report one.
void AgentHost::reload_preview() { (void)preview().reload_preview(); }

std::optional<PageLook> AgentHost::inspect_page(const std::optional<std::string>&) { return std::nullopt; }

bool AgentHost::preview_shows_project() { return false; }

Result<std::vector<protocol::StockPhoto>> AgentHost::find_images(std::string_view, std::optional<std::string_view>) {
  return fail("Stock photos aren't available in this version.");
}

void AgentHost::use_image(std::string_view) {}

Result<std::string> AgentHost::download_image(std::string_view) {
  return fail("Stock photos aren't available in this version.");
}

Result<std::vector<protocol::DocsResult>> AgentHost::search_docs(std::string_view) {
  return fail("Documentation search isn't available in this version.");
}

shopify::StoreQueryOutcome AgentHost::query_store(std::string_view, const std::optional<nlohmann::json>&) {
  return shopify::StoreQueryOutcome::no_store();
}

void AgentHost::emit_app_event(std::string_view, const nlohmann::ordered_json&) {}

// One NoPreview, built on first use, is shared by all hosts that land here, so the returned
// reference stays valid for the rest of the program.
Preview& AgentHost::preview() {
  static NoPreview none;
  return none;
}

std::optional<std::string> AgentHost::store_page_problems(const std::vector<std::string>&, const std::atomic<bool>&) {
  return std::nullopt;
}

Result<nlohmann::json> AgentHost::request_decide(const nlohmann::json&, const nlohmann::json&) {
  return fail("No model is connected.");
}

}  // namespace quillmere::agent
