/*
 * Cuts a streamed reply into lines and acts on each as soon as its newline arrives. feed joins
 * pieces through pending_, and take_line sends text to the sink or records in end_ how the reply
 * finished. Once end_ is set, feed refuses further input.
 */
#include "quillmere/client/ai_stream.h"

#include "ai_line.h"

namespace quillmere::client {
namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos; }

std::string value_or(std::optional<std::string>& member, const char* otherwise) {
  return member ? std::move(*member) : std::string(otherwise);
}

}  // namespace

bool ChatStream::feed(std::string_view piece) {
  if (end_) return false;
  std::size_t start = 0;
  // A line split as {"type":"del and ta"} is joined here before it is read; lines lying whole
  // inside a piece are read in place, without a copy.
  if (!pending_.empty()) {
    const auto newline = piece.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(piece);
      return true;
    }
    pending_.append(piece.substr(0, newline));
    const std::string line = std::move(pending_);
    pending_.clear();
    if (!take_line(line)) return false;
    start = newline + 1;
  }
  for (auto newline = piece.find('\n', start); newline != std::string_view::npos; newline = piece.find('\n', start)) {
    if (!take_line(piece.substr(start, newline - start))) return false;
    start = newline + 1;
  }
  // The unfinished tail, often empty, waits for the next piece.
  pending_.assign(piece.substr(start));
  return true;
}

bool ChatStream::take_line(std::string_view line) {
  if (is_blank(line)) return true;
  auto head = detail::read_line_head(line);
  if (!head) {
    end_ = UnreadableReply{head.error()};
    return false;
  }
  if (!head->is_object || !head->type) return true;
  const auto& kind = *head->type;
  if (kind == "delta") {
    sink_.emit(protocol::TextDelta{value_or(head->text, "")});
    return true;
  }
  if (kind == "error") {
    end_ = ServiceFailure{value_or(head->error, "internal"), value_or(head->message, "The model request failed")};
    return false;
  }
  if (kind != "done") return true;
  // The quick reading kept only four members, so the final line is parsed again in full.
  auto step = protocol::read_ai_step(line);
  if (step) {
    end_ = std::move(*step);
  } else {
    end_ = UnreadableReply{step.error()};
  }
  return false;
}

}  // namespace quillmere::client
