#include "quillmere/agent/host.h"

#include "quillmere/agent/preview.h"

namespace quillmere::agent {

Result<std::vector<protocol::DocsResult>> AgentHost::search_docs(std::string_view) {
  return fail("Documentation search isn't available in this version.");
}

shopify::StoreQueryOutcome AgentHost::query_store(std::string_view, const std::optional<nlohmann::json>&) {
  return shopify::StoreQueryOutcome::no_store();
}

void AgentHost::emit_app_event(std::string_view, const nlohmann::ordered_json&) {}

Preview& AgentHost::preview() {
  static NoPreview none;
  return none;
}

}  // namespace quillmere::agent
