#pragma once
// The limits a request keeps itself: notes before the steps run out, the
// credit cap, resuming a paused plan, the question before a plan the balance
// can't pay for, and the progress of a plan build part by part.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/planning/plan.h"
#include "quillmere/agent/turn/context.h"

namespace quillmere::agent {

inline constexpr std::uint32_t STEPS_LEFT_WARNING = 12;
inline constexpr double REQUEST_CREDIT_CAP = 300;
inline constexpr std::uint32_t PART_STEP_LIMIT = 14;
inline constexpr std::uint32_t PART_REMINDER_EDITS = 3;
inline constexpr double PART_CREDIT_MARGIN = 1.2;
inline constexpr double DEFAULT_PART_CREDITS = 15;

inline constexpr std::array<std::string_view, 7> CONTINUE_WORDS = {"continue", "keep going", "go on",          "resume",
                                                                   "carry on", "finish it",  "finish the rest"};

inline constexpr std::string_view BUILD_WHAT_FITS = "Build what fits";
inline constexpr std::string_view MORE_CREDITS_FIRST = "Get more credits first";

// The credits that building the open parts takes with `spec`: the open part
// count times the first number of the catalog's per-change credits, rounded
// up; none when the catalog has no entry or it doesn't start with a number.
std::optional<double> estimate_plan_credits(std::string_view spec, const planning::Plan& items);

// Appends the update_plan definition to a tools list that doesn't offer it.
void offer_update_plan(nlohmann::json& tool_list);
void offer_update_plan(TurnContext& turn);

// Whether the prompt, trimmed, without trailing "." and "!" and lower-cased,
// is one of CONTINUE_WORDS.
bool is_continue_prompt(std::string_view prompt);

// The spec whose per-change credits estimate a plan: the model the request's
// steps use (the first rung of a ladder), never the composed "auto:" or
// "ladder:" spec, which the catalog doesn't list.
std::string_view estimate_spec(const TurnContext& turn);

// Begins the note that a request paused with its plan unfinished; the plan's
// lines follow, one per item, as `plan_lines` writes them.
inline constexpr std::string_view PLAN_PAUSED_NOTE =
    "[Quillmere] This request paused with its plan unfinished; \u201ccontinue\u201d goes on with it:\n";

// One line per item in plan order, "{format_plan_item} [{status}]".
std::string plan_lines(const planning::Plan& plan);

// The stored plan that a "continue" in this chat resumes: only when the
// chat's last request (everything after its last message from the merchant)
// ended with the pause note, and the project's plan file still holds that
// plan, unchanged, with an open part. None otherwise: a plan that another
// chat or a later request replaced, finished or left behind isn't resumed.
std::optional<planning::Plan> paused_plan(const std::filesystem::path& project_folder, const History& history);

// Resumes `plan`: the plan event, the update_plan tool, big limits, the part
// tracking and the note.
void resume_plan(TurnContext& turn, planning::Plan plan);

// Asks the merchant before a plan whose estimate exceeds the known balance.
// Answers the pause text when they chose to get more credits first.
std::optional<std::string> ask_budget_question(TurnContext& turn);

// The notes of a step: twelve steps before the end, and on the last step,
// which also becomes the last step.
void give_step_notes(TurnContext& turn);

// After a step with tool calls: commits finished parts, starts tracking the
// next one, reminds, blocks a part that takes too long, and answers the pause
// text when the credits left can't pay for the next part.
std::optional<std::string> track_plan_progress(TurnContext& turn, bool edit_step);

// "Paused after {} steps. Send “continue” to keep going."
std::string steps_pause_text(std::uint32_t max_steps);
// "Paused after using {} credits on this request. Send “continue” to keep going."
std::string credits_pause_text(double credits);

}  // namespace quillmere::agent
