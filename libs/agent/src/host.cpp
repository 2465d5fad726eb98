#include "quillmere/agent/host.h"

namespace quillmere::agent {
namespace {
constexpr const char* kNoPreview = "The preview isn't open.";
}

Result<protocol::AiStep> AgentHost::chat(const nlohmann::json&, protocol::EventSink&, const std::atomic<bool>&) {
  return fail("No model is connected.");
}

std::vector<std::string> AgentHost::take_steering_or_close() { return take_steering(); }

void AgentHost::close_steering() {}

bool AgentHost::has_store() const { return false; }

bool AgentHost::preview_capture() const { return false; }

Result<nlohmann::json> AgentHost::section_hashes() { return fail(kNoPreview); }

Result<std::string> AgentHost::preview_scroll(double) { return fail(kNoPreview); }

}  // namespace quillmere::agent
