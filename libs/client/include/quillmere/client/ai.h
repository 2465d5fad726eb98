#pragma once
// The agent's two model requests through the maker's service: one streamed
// model step ("/ai/chat") and one structured decision ("/ai/decide"). Both
// carry the merchant's bearer token, answer every failure as one sentence for
// the merchant, and retry nothing (the turn loop decides about retries).
#include <atomic>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/protocol/ai_step.h"

namespace quillmere::client {

class Account;

// The time limit of one model step, from connecting until the reply's end.
inline constexpr std::chrono::seconds MODEL_REQUEST_TIMEOUT{300};

// The answer of a step whose caller stopped it; that caller reports the stop.
inline constexpr std::string_view kModelRequestStopped = "the model request was stopped";

inline constexpr std::string_view kOutOfCredits = "You're out of Quillmere AI credits.";

// How long a model step may go without a byte from the service before it
// ends: a service that stopped answering would otherwise hold the request
// until MODEL_REQUEST_TIMEOUT.
inline constexpr std::chrono::seconds MODEL_IDLE_LIMIT{90};

// The answer of a step that heard nothing for its idle limit.
inline constexpr std::string_view kModelStoppedAnswering =
    "Quillmere AI stopped answering. Try again in a moment.";

struct ChatOptions {
  // Replaces the service client's own limit for this request.
  std::chrono::milliseconds timeout = MODEL_REQUEST_TIMEOUT;
  // Looked at while the request runs, at least every 50 ms; once set, the
  // request ends at once and answers kModelRequestStopped.
  const std::atomic<bool>* stop = nullptr;
  // The longest wait for the next byte of the reply (its head included);
  // past it the step answers kModelStoppedAnswering.
  std::chrono::milliseconds idle_limit = MODEL_IDLE_LIMIT;
};

// One model step. `request` (an object: model, messages, tools...) is sent
// with "stream" set to true; the caller's object is left as it is. Every
// "delta" line of the reply goes to `sink` as a text_delta event as soon as
// its line feed arrives. The session lock is held only while the access
// token is taken (and refreshed when due), never while the step streams.
Result<protocol::AiStep> chat(const Account& account, const nlohmann::json& request, protocol::EventSink& sink,
                              const ChatOptions& options = {});

// One structured decision: posts {"questions", "state"} and answers the
// service's JSON reply unchanged (null for an empty body).
Result<nlohmann::json> decide(const Account& account, const nlohmann::json& state, const nlohmann::json& questions);

}  // namespace quillmere::client
