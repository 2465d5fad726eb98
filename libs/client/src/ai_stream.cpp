#include "quillmere/client/ai_stream.h"

#include "quillmere/text/json.h"

namespace quillmere::client {
namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos; }

std::string string_or(const nlohmann::json& object, const char* key, const char* otherwise) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : otherwise;
}

}  // namespace

bool ChatStream::feed(std::string_view piece) {
  if (end_) return false;
  std::size_t start = 0;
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
  pending_.assign(piece.substr(start));
  return true;
}

bool ChatStream::take_line(std::string_view line) {
  if (is_blank(line)) return true;
  auto value = text::parse_json(line);
  if (!value) {
    end_ = UnreadableReply{value.error()};
    return false;
  }
  if (!value->is_object()) return true;
  auto type = value->find("type");
  if (type == value->end() || !type->is_string()) return true;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "delta") {
    sink_.emit(protocol::TextDelta{string_or(*value, "text", "")});
    return true;
  }
  if (kind == "error") {
    end_ = ServiceFailure{string_or(*value, "error", "internal"),
                          string_or(*value, "message", "The model request failed")};
    return false;
  }
  if (kind != "done") return true;
  auto step = protocol::read_ai_step(line);
  if (step) {
    end_ = std::move(*step);
  } else {
    end_ = UnreadableReply{step.error()};
  }
  return false;
}

}  // namespace quillmere::client
