#include "quillmere/protocol/ai_step.h"

#include "json_record.h"

namespace quillmere::protocol {
namespace {

using detail::Fields;

// Only the three records refuse a repeated member; the message is free JSON.
bool is_step_record(const detail::Segments& s) {
  return s.empty() || (s.size() == 1 && (s[0] == "balance" || s[0] == "usage"));
}

AiStep read_step(const Fields& f) {
  AiStep step;
  step.message = f.any("message");
  step.finish_reason = f.optional_string("finishReason");
  step.credits = f.number("credits");
  step.balance.total = f.object("balance").i64("total");
  if (auto usage = f.optional_object("usage")) {
    step.usage = AiUsage{usage->u64("promptTokens"), usage->u64("cachedTokens")};
  }
  return step;
}

}  // namespace

Result<AiStep> read_ai_step(std::string_view line) { return detail::read_record(line, is_step_record, read_step); }

}  // namespace quillmere::protocol
