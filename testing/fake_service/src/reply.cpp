/*
 * Builds the replies a test hands to the service and helps it read recorded requests. A reply
 * carries either a body, from json() and text(), or chunks, from streamed(); error() and
 * json_lines() are built on these.
 */
#include "quillmere/fake_service/reply.h"

#include <algorithm>
#include <cctype>

namespace quillmere::testing {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Taken as unsigned char because tolower is undefined for negative values, which a plain char
  // can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Reply Reply::json(int status, const nlohmann::json& value) {
  Reply r;
  r.status = status;
  r.body = value.dump();
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::error(int status, std::string code, std::string message) {
  return json(status, {{"error", std::move(code)}, {"message", std::move(message)}});
}

Reply Reply::streamed(std::vector<Chunk> chunks, std::string content_type) {
  Reply r;
  r.chunks = std::move(chunks);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::json_lines(const std::vector<nlohmann::json>& lines) {
  std::vector<Chunk> chunks;
  for (const auto& line : lines) chunks.push_back({line.dump() + "\n", {}});
  return streamed(std::move(chunks));
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers) {
    // Names compare without regard to case; when a header is repeated, the first one wins.
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const {
  // A body that isn't JSON gives a discarded value instead of throwing, so callers can test
  // is_discarded().
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace quillmere::testing
