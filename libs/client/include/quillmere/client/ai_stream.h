#pragma once
// The reader of a streamed model reply: JSON lines separated by line feeds,
// "delta" lines forwarded to the request's event sink as they complete, and a
// final "done" or "error" line that ends the reply.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillmere/protocol/agent_event.h"
#include "quillmere/protocol/ai_step.h"

namespace quillmere::client {

// An "error" line: the service's code ("internal" when it gave none) and its
// sentence ("The model request failed" when it gave none).
struct ServiceFailure {
  std::string code;
  std::string message;
};

// A line that isn't JSON, or a "done" line that isn't a readable step.
struct UnreadableReply {
  std::string description;
};

using StreamEnd = std::variant<protocol::AiStep, ServiceFailure, UnreadableReply>;

class ChatStream {
 public:
  explicit ChatStream(protocol::EventSink& sink) : sink_(sink) {}

  // Takes the next piece of the body and handles every line it completes, in
  // order. False once the reply has ended; end() then tells how, and later
  // pieces are ignored. Bytes after the last line feed wait for the next piece.
  bool feed(std::string_view piece);

  // Set once feed() answered false.
  const std::optional<StreamEnd>& end() const { return end_; }

 private:
  bool take_line(std::string_view line);

  protocol::EventSink& sink_;
  std::string pending_;  // an unfinished line
  std::optional<StreamEnd> end_;
};

}  // namespace quillmere::client
