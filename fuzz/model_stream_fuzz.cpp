// The model stream's line reader: the same events and the same end however
// the body is cut into pieces, and each line's quick reading agrees with a
// full JSON reading of it.
#include "ai_line.h"
#include "fuzz_support.h"
#include "quillmere/client/ai_stream.h"
#include "quillmere/text/json.h"

namespace {

using namespace quillmere;

struct Recorder : protocol::EventSink {
  std::vector<std::string> events;
  void emit(const protocol::AgentEvent& event) override { events.push_back(protocol::to_json(event).dump()); }
};

// No end yet reads as "open"; a failure keeps its code and message, so ends that differ only there
// still compare unequal.
std::string describe(const std::optional<client::StreamEnd>& end) {
  if (!end) return "open";
  if (const auto* failure = std::get_if<client::ServiceFailure>(&*end))
    return "failure " + failure->code + " " + failure->message;
  if (const auto* unreadable = std::get_if<client::UnreadableReply>(&*end)) return "unreadable " + unreadable->description;
  return "step";
}

// A non-object, a missing member and a member of another type all give nothing, so for {"type": 5}
// the quick reading must leave the type empty too.
std::optional<std::string> string_member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  auto member = value.find(name);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Both readings must accept or reject the line together; the members are compared only once both
// accept it.
void check_line_head(std::string_view line) {
  const auto head = client::detail::read_line_head(line);
  const auto full = text::parse_json(line);
  FUZZ_CHECK(head.has_value() == full.has_value(), line);
  if (!head) return;
  FUZZ_CHECK(head->is_object == full->is_object(), line);
  FUZZ_CHECK(head->type == string_member(*full, "type"), line);
  FUZZ_CHECK(head->text == string_member(*full, "text"), line);
  FUZZ_CHECK(head->error == string_member(*full, "error"), line);
  FUZZ_CHECK(head->message == string_member(*full, "message"), line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::as_text(data, size);
  for (const auto line : fuzz::split(body, '\n')) check_line_head(line);

  Recorder whole_events;
  client::ChatStream whole(whole_events);
  whole.feed(body);

  // Piece lengths from a small generator seeded by the input, 0 to 15 bytes.
  std::uint32_t state = 2166136261u;
  // The seed comes from the body alone, so a saved input replays with the same cuts.
  for (unsigned char c : body) state = (state ^ c) * 16777619u;
  Recorder piece_events;
  client::ChatStream pieces(piece_events);
  for (std::size_t at = 0; at < body.size();) {
    state = state * 1103515245u + 12345u;
    // A shifted state of 37 gives 37 % 16 = 5 bytes, or 3 if only 3 are left. A draw of 0 feeds an
    // empty piece and leaves the position for a later draw to move.
    const std::size_t length = std::min<std::size_t>((state >> 16) % 16, body.size() - at);
    // A false return ends the feeding early; the comparisons below still run, so the events and
    // the end reached by then must match the whole body's.
    if (!pieces.feed(body.substr(at, length))) break;
    at += length;
  }
  FUZZ_CHECK(piece_events.events == whole_events.events, body);
  FUZZ_CHECK(describe(pieces.end()) == describe(whole.end()), describe(pieces.end()) + " / " + describe(whole.end()));
  return 0;
}
