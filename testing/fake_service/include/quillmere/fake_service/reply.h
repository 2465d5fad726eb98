#pragma once
// What the fake service answers and what it records.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One piece of a streamed reply, written after its delay. With `until`, the
// piece goes out as soon as that answers true, `delay` being only the longest
// wait: a test can hold a piece back until the client showed what it got,
// which a fixed delay can't promise on a busy machine.
struct Chunk {
  std::string data;
  std::chrono::milliseconds delay{0};
  std::function<bool()> until{};
};

struct Reply {
  int status = 200;
  FakeHeaders headers;
  std::string content_type = "application/json";
  std::string body;
  // Waited before anything is sent.
  std::chrono::milliseconds delay{0};
  // Announce the whole body's length, send only this many bytes, then close.
  std::optional<std::size_t> cut_after;
  // When not empty: a chunked reply written piece by piece (`body` unused).
  std::vector<Chunk> chunks;
  // End the chunked reply by closing the connection instead of its last chunk.
  bool cut_chunks = false;

  static Reply json(int status, const nlohmann::json& value);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  // The service's error object {"error", "message"}.
  static Reply error(int status, std::string code, std::string message);
  static Reply streamed(std::vector<Chunk> chunks, std::string content_type = "application/x-ndjson");
  // A JSON Lines body: each value on its own line, all sent as one chunk each.
  static Reply json_lines(const std::vector<nlohmann::json>& lines);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  FakeHeaders headers;
  std::string body;
  // The query of the request target as sent, without "?"; none without one.
  std::optional<std::string> query;

  // The first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The body read as JSON; null when it isn't JSON.
  nlohmann::json json() const;
};

}  // namespace quillmere::testing
