/*
 * Plays scripted model replies to a caller that usually runs on another thread. A chat call is
 * recorded, then either answered at once by `responder` or, without one, parked for next_request
 * until answer() queues a reply. Both queues share one mutex and condition variable, so a new
 * entry wakes all waiters and each rechecks its own condition. Replies are used in the order they
 * were queued and aren't matched to a particular request.
 */
#include "quillmere/testing/scripted_model.h"

#include <thread>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The client looks at the stop flag at least this often.
constexpr auto kStopLook = 50ms;

Result<protocol::AiStep> play(const ModelReply& reply, protocol::EventSink& sink, const std::atomic<bool>& stop) {
  if (const auto* error = std::get_if<ModelError>(&reply)) return fail(error->text);
  // Never ends by itself: the call returns only after `stop` is set, up to about 50 ms later.
  if (std::holds_alternative<HoldOpen>(reply)) {
    while (!stop.load()) std::this_thread::sleep_for(kStopLook);
    return fail(kStoppedRequestText);
  }
  const auto& step = std::get<ModelStep>(reply);
  for (const auto& piece : step.pieces) sink.emit(protocol::TextDelta{piece});
  protocol::AiStep out;
  out.message = step.message;
  out.finish_reason = "stop";
  out.credits = step.credits;
  out.balance.total = step.balance;
  return out;
}

}  // namespace

Result<protocol::AiStep> ScriptedModel::chat(const nlohmann::json& body, protocol::EventSink& sink,
                                             const std::atomic<bool>& stop) {
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
    requests_.push_back({"/ai/chat", body});
    // Read after the push, so the first chat call gives `responder` the number 1.
    number = bodies_.size();
    if (!responder) waiting_.push_back(body);
  }
  cv_.notify_all();
  if (responder) return play(responder(body, number), sink, stop);

  std::unique_lock lock(mutex_);
  while (answers_.empty()) {
    // `stop` is an atomic that wakes nobody, hence the 50 ms looks. A reply already queued is used
    // without checking it.
    if (stop.load()) return fail(kStoppedRequestText);
    cv_.wait_for(lock, kStopLook);
  }
  ModelReply reply = std::move(answers_.front());
  answers_.pop_front();
  // Released before playing, since a held-open reply would otherwise block answer() and
  // next_request() too.
  lock.unlock();
  return play(reply, sink, stop);
}

std::optional<nlohmann::json> ScriptedModel::next_request(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !waiting_.empty(); })) return std::nullopt;
  auto body = std::move(waiting_.front());
  waiting_.pop_front();
  return body;
}

void ScriptedModel::answer(ModelReply reply) {
  {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(reply));
  }
  cv_.notify_all();
}

std::vector<nlohmann::json> ScriptedModel::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

Result<nlohmann::json> ScriptedModel::request_decide(const nlohmann::json& state, const nlohmann::json& questions) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the decider is chosen, in the same list as chat calls, so requests() shows
    // the order of both kinds.
    requests_.push_back({"/ai/decide", {{"questions", questions}, {"state", state}}});
  }
  if (!decider) return FakeHost::request_decide(state, questions);
  return decider(state, questions);
}

std::vector<ScriptedModel::Sent> ScriptedModel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

nlohmann::json tool_call(const std::string& id, const std::string& name, const nlohmann::json& arguments) {
  // Arguments travel as a string: the object {"a":1} is dumped to that text, while a string passes
  // unchanged, so a test can send malformed JSON.
  return {{"id", id},
          {"type", "function"},
          {"function",
           {{"name", name}, {"arguments", arguments.is_string() ? arguments.get<std::string>() : arguments.dump()}}}};
}

nlohmann::json text_message(const std::string& text) {
  return {{"role", "assistant"}, {"content", text.empty() ? nlohmann::json() : nlohmann::json(text)}};
}

nlohmann::json calls_message(const std::string& text, const std::vector<nlohmann::json>& calls) {
  auto message = text_message(text);
  message["tool_calls"] = calls;
  return message;
}

}  // namespace quillmere::testing
