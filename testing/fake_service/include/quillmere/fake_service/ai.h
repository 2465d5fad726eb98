#pragma once
// Model replies of the fake service: the JSON lines of a streamed "/ai/chat"
// reply and ways to cut them into the pieces a test wants on the wire.
// "/ai/decide" needs nothing of its own: a plain JSON reply serves.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/fake_service/reply.h"

namespace quillmere::testing::ai {

// {"type":"delta","text":...} and its line feed.
inline std::string delta_line(std::string_view text) {
  return nlohmann::json{{"type", "delta"}, {"text", text}}.dump() + "\n";
}

// The step's final line, members as the service writes them, with its line feed.
inline std::string done_line(double credits, std::int64_t balance,
                             const nlohmann::json& message = {{"role", "assistant"}, {"content", "Done."}},
                             const nlohmann::json& usage = {{"promptTokens", 1200}, {"cachedTokens", 800}}) {
  nlohmann::json line = {{"type", "done"},
                         {"message", message},
                         {"finishReason", "stop"},
                         {"credits", credits},
                         {"balance", {{"total", balance}}}};
  if (!usage.is_null()) line["usage"] = usage;
  return line.dump() + "\n";
}

// {"type":"error","error":code,"message":message} and its line feed.
inline std::string error_line(std::string_view code, std::string_view message) {
  return nlohmann::json{{"type", "error"}, {"error", code}, {"message", message}}.dump() + "\n";
}

// A streamed reply that sends each given piece as it stands, `gap` apart.
inline Reply chat_pieces(const std::vector<std::string>& pieces,
                         std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
  std::vector<Chunk> chunks;
  for (const auto& piece : pieces) chunks.push_back({piece, chunks.empty() ? std::chrono::milliseconds(0) : gap});
  return Reply::streamed(std::move(chunks));
}

// A streamed reply of `body` cut into pieces of `piece_size` bytes, so that
// lines break wherever the cut falls.
inline Reply chat_cut(std::string_view body, std::size_t piece_size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += piece_size) {
    pieces.emplace_back(body.substr(at, std::min(piece_size, body.size() - at)));
  }
  return chat_pieces(pieces);
}

}  // namespace quillmere::testing::ai
