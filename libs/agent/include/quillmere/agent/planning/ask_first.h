#pragma once
// The ask-first decision: whether the merchant is asked one question about
// the direction before any work. The service's classifier scores how open the
// request is; when it finds it open (or, for a big request, can't say) the
// brief helper model decides with the decide tool and writes the question.
// The exchange is written into the history as an ask_user call with its
// result, so every later step sees it.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/ask_user.h"

namespace quillmere::agent {
struct TurnContext;
}

namespace quillmere::agent::planning {

// What the decision leaves for the brief: the classifier found the direction
// open (yes) or settled (no), or gave no usable answer or wasn't asked.
enum class AskFirst { yes, no, unknown };

// A score of at least this means the direction is open.
inline constexpr double OPEN_DIRECTION_SCORE = 0.7;

inline constexpr std::string_view CLASSIFIER_QUESTION =
    "Does this request to change an online store leave the visual direction open, so the store owner should be asked "
    "which direction they want before any work starts?";
inline constexpr std::string_view CLASSIFIER_YES =
    "It could go several clearly different ways that would look very different, and the request doesn't say which "
    "(for example 'redesign the hero' or 'make it more modern' with no style described).";
inline constexpr std::string_view CLASSIFIER_NO =
    "It says what to change and how it should look, or it is a small or specific change where a sensible default "
    "fits.";

inline constexpr std::string_view FIRM_DECIDE_INSTRUCTION =
    "[Quillmere] This request leaves the direction open. Before any work, ask the merchant one question with decide "
    "(ask: true): one short question in the merchant's language, with 2-4 concrete options that differ in what the "
    "merchant will see, each with one sentence. Nothing is built in this step.";
inline constexpr std::string_view OPEN_DECIDE_INSTRUCTION =
    "[Quillmere] Before any work, decide whether to ask the merchant one question first, with decide. Ask only when "
    "the request leaves the direction open: it could go several clearly different ways that would look very "
    "different (\"Redesign the hero\", \"Make my home page more modern\"), and nothing settles it (their words, an "
    "attached design, the store notes, the brand brief). Don't ask when they described what they want, even briefly "
    "(\"Make the header sticky\", \"Add trust badges under Add to cart\", a redesign that lists its parts), when a "
    "sensible default fits the store, or for small changes. When you ask: one short question in the merchant's "
    "language, with 2-4 concrete options that differ in what the merchant will see, each with one sentence. Nothing "
    "is built in this step.";

// Prefix of the id of the ask_user call that records a prelude question.
inline constexpr std::string_view PRELUDE_CALL_PREFIX = "ask-";

// The decide tool definition.
nlohmann::json decide_tool();

// The classifier's `state` {"request"} and `questions` {"open": ...}.
nlohmann::json classifier_state(std::string_view request);
nlohmann::json classifier_questions();

// A reported balance as an integer: a fraction cut toward zero, a value
// beyond the range clamped to its nearest end; not a number (NaN included)
// gives 0.
std::int64_t balance_integer(const nlohmann::json& total);

// The classifier's score of "open" (answers.open.noul), when it is a number.
std::optional<double> classifier_score(const nlohmann::json& reply);

// Counts the classifier's reply like a model reply when it says what it cost;
// a reply without a numeric `credits` counts nothing and sends nothing.
void account_classifier_reply(TurnContext& turn, const nlohmann::json& reply);

// The question value handed to the merchant: {"options": [{"description",
// "label"}], "question"}.
nlohmann::json question_value(const tools::AskQuestion& question);

// The first stage of the prelude: asks the classifier when the request
// qualifies and, as its score says, lets the model decide. Always ends with
// an outcome.
AskFirst run_ask_first(TurnContext& turn);

// The decide request on the brief helper model and, when the model asks a
// usable question, the question. Reads neither the one-question mark nor the
// stop flag.
void run_decide(TurnContext& turn, std::string_view instruction);

// Puts the question to the merchant and records the exchange in the history
// as an ask_user call ("ask-" + a fresh token) and its result; marks the
// request's one question as used.
void ask_in_prelude(TurnContext& turn, const nlohmann::json& question);

}  // namespace quillmere::agent::planning
