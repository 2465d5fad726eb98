#pragma once
// The prelude of a request, before its first step: the ask-first decision,
// then a plan for a big request or a brief for any other that needs one. Its
// model requests are forced to call one tool; every reply is accounted as a
// step's would be. Nothing here ends the request: a stage that fails is left
// out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/planning/ask_first.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/protocol/agent_event.h"

namespace quillmere::agent {

inline constexpr int FORCED_TOOL_MAX_TOKENS = 1000;
inline constexpr int MAKE_PLAN_MAX_TOKENS = 16000;

inline constexpr std::string_view FIRST_BRIEF_INSTRUCTION =
    "[Quillmere] Before any work, restate this request as a short brief with write_brief, for the merchant to check. "
    "Write it in the merchant's language, in plain words. Be specific: where a detail is vague, fill the gap with a "
    "sensible choice that fits the store notes, the brand brief and what the store sells, and list those choices as "
    "assumptions. Only when the whole direction is open (it could go several clearly different ways that would look "
    "very different, like \"redesign the hero\" or \"make it more modern\", and nothing settles it), set ask with one "
    "question and 2-4 concrete options instead of choosing for the merchant. If the request refers to the last "
    "change (\"it\", \"bigger still\"), the brief says what \"it\" is. Don't plan code or name files. Nothing is "
    "built in this step.";

inline constexpr std::string_view SECOND_BRIEF_INSTRUCTION =
    "[Quillmere] The merchant answered your question above. Restate the request as a brief with write_brief, "
    "following their choice. Don't ask again.";

// Added to the system message's content blocks of the make_plan request.
inline constexpr std::string_view PLAN_INSTRUCTION =
    "\n\nFirst, plan. Call make_plan with one item per visible part of what the merchant asked for, top to bottom. If "
    "they attached a design, include every part of it you can see, details too (labels, badges, color dots, review "
    "stars, icons). For each item, pick an existing section of this theme from the theme map when one fits; "
    "otherwise say \"new section\". Write done_when as what the merchant will see, specifically. Plan only; nothing "
    "is built in this step.";

// The make_plan tool definition.
nlohmann::json make_plan_tool();

// Adds a prelude reply's cost to the request, keeps its balance and sends
// `credits` {step, turn, balance}.
void account_prelude_reply(TurnContext& turn, double credits, std::int64_t balance);

// Whether the request's stop flag is set.
bool stop_requested(const TurnContext& turn);

// One model request on `model` (an id, never an effort) that must call the
// tool `definition`: the system message, the history and `instruction` as a
// user message. The parsed arguments of the reply's first call of that tool;
// none when the request fails or the call is missing or unreadable. The
// history is not changed.
std::optional<nlohmann::json> call_forced_tool(const nlohmann::json& definition, std::string_view model,
                                               std::string_view instruction, TurnContext& turn);

// The plan stage of a big request: asks for a plan with make_plan on the
// ladder's last rung (or the requested spec), and on success announces it
// with its estimate, saves it, writes the call and its result into the
// history, offers update_plan and sets the turn's plan. Failures leave the
// request without a plan.
void run_plan_stage(TurnContext& turn);

// The model a brief is written on: the spec's own model when the catalog
// lists it as "Fast", otherwise the catalog's brief helper.
std::string brief_model(std::string_view model_spec);

// The note that puts the brief into the history.
std::string brief_note(const protocol::Brief& brief);

// The brief stage: write_brief on a small model, with at most one question
// to the merchant (only when the ask-first outcome is unknown and the request
// hasn't asked yet); on success the note, the turn's brief and `brief`.
void run_brief_stage(TurnContext& turn, planning::AskFirst outcome);

// The whole prelude, on the turn's request text: the turn loop's default
// prelude seam.
void run_prelude(TurnContext& turn);

}  // namespace quillmere::agent
