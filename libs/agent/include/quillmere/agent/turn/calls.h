#pragma once
// The executor of one tool call: the once-per-request question, the reading
// limit, the change-risk assessment, the merchant's approval where the
// permission mode or a verdict demands it, and the body that runs the call.
// Every outcome, refusals included, is a ToolOutput.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/host.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/turn/context.h"

namespace quillmere::agent {

inline constexpr std::string_view ASKED_ALREADY_TEXT =
    "You already asked the merchant in this request. Go with their answer (above), or the most sensible choice.";
inline constexpr std::string_view DECLINED_TEXT =
    "The merchant declined this change. Don't make it, or any part of it, another way (other files, smaller "
    "edits, a workaround). Ask what they'd like instead, or continue without it.";

// The refusal of a look-around at the request's reading limit.
std::string reading_limit_text(std::uint32_t reading_limit);

// The approval gate: supervised asks for writes and deletions, accept_edits
// for deletions; a verdict asks in every mode.
bool needs_approval(ApprovalMode mode, tools::ChangeClass change, bool has_verdict);

// What the merchant is shown for a call of `name`: its display name, title,
// path and the before/after texts, with the verdict if there is one.
ApprovalRequest approval_request_for_call(const std::filesystem::path& project_folder, std::string_view name,
                                          const nlohmann::json& arguments, std::optional<std::string> verdict);

// Runs one tool call of the model. Blocks while a body or the merchant is
// waited for; `pending_pictures` collects pictures for the model's next message.
tools::ToolOutput execute_tool_calls(TurnContext& turn, std::string_view name, const nlohmann::json& arguments,
                                     PendingPictures& pending_pictures);

}  // namespace quillmere::agent
