#pragma once
// A scripted model behind the fake host: each model request body goes to the
// test, which answers it with text pieces and a step, an error text, or a
// reply held open until the turn's stop flag ends it (as the service client
// does). A test answers either from a responder called on the turn's thread,
// or step by step from its own thread (next_request, then answer), acting
// between steps as it likes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/testing/fake_host.h"

namespace quillmere::testing {

// A reply: the pieces are streamed as text_delta events, then the step ends.
struct ModelStep {
  nlohmann::json message;
  double credits = 1;
  std::int64_t balance = 1000;
  std::vector<std::string> pieces;
};
// The request fails with this sentence.
struct ModelError {
  std::string text;
};
// The reply never comes; only the stop flag ends the request.
struct HoldOpen {};

using ModelReply = std::variant<ModelStep, ModelError, HoldOpen>;

// The text the client answers for a stopped request.
inline constexpr const char* kStoppedRequestText = "the model request was stopped";

class ScriptedModel : public FakeHost {
 public:
  // Called with each body and its 1-based number; answers that request.
  using Responder = std::function<ModelReply(const nlohmann::json& body, std::size_t number)>;

  Result<protocol::AiStep> chat(const nlohmann::json& body, protocol::EventSink& sink,
                                const std::atomic<bool>& stop) override;

  // Hand-off mode (no responder): waits for the turn's next request body;
  // none when none came within `timeout`.
  std::optional<nlohmann::json> next_request(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Answers the request last handed out.
  void answer(ModelReply reply);

  // Every body sent so far, in order.
  std::vector<nlohmann::json> bodies() const;

  Responder responder;

  // The service's classifier ("/ai/decide"), answered on the turn's thread by
  // `decider`; without one it fails as a host without a service does.
  using Decider = std::function<Result<nlohmann::json>(const nlohmann::json& state, const nlohmann::json& questions)>;
  Result<nlohmann::json> request_decide(const nlohmann::json& state, const nlohmann::json& questions) override;
  Decider decider;

  // Every service request so far, model steps and decisions together, in
  // order: its path ("/ai/chat" or "/ai/decide") and body ({"questions",
  // "state"} for a decision).
  struct Sent {
    std::string path;
    nlohmann::json body;
  };
  std::vector<Sent> requests() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> bodies_;
  std::vector<Sent> requests_;
  std::deque<nlohmann::json> waiting_;  // bodies not yet handed to the test
  std::deque<ModelReply> answers_;      // answers not yet taken by the turn
};

// Message builders for scripts.
nlohmann::json tool_call(const std::string& id, const std::string& name, const nlohmann::json& arguments);
// {"content": text, "role": "assistant"} (content null for an empty text).
nlohmann::json text_message(const std::string& text);
// An assistant message with calls (content null for an empty text).
nlohmann::json calls_message(const std::string& text, const std::vector<nlohmann::json>& calls);

}  // namespace quillmere::testing
