/*
 * Turns an agent event into one flat JSON object that starts with its "type". to_json_text writes
 * the type name that Tag picks, then visits the same event with Text, which appends the members
 * straight to the output string. A member brings its own leading comma, which works at the top
 * level because "type" stands before it; object_of repairs the first comma of a nested object.
 * to_json parses the finished text, so the two forms can't drift apart.
 */
#include "quillmere/protocol/agent_event.h"

#include <charconv>
#include <cmath>

#include "quillmere/text/json.h"

namespace quillmere::protocol {
namespace {

using Json = nlohmann::ordered_json;

// There is no catch-all overload, so an event type added to the variant without a name here fails
// to compile. The names are string literals, so the pointer stays valid after the event is gone.
struct Tag {
  const char* operator()(const BriefEvent&) const { return "brief"; }
  const char* operator()(const PlanEvent&) const { return "plan"; }
  const char* operator()(const PlanItemEvent&) const { return "plan_item"; }
  const char* operator()(const TextDelta&) const { return "text_delta"; }
  const char* operator()(const ToolUseEvent&) const { return "tool_use"; }
  const char* operator()(const ToolResultEvent&) const { return "tool_result"; }
  const char* operator()(const ApprovalEvent&) const { return "approval"; }
  const char* operator()(const MessageEvent&) const { return "message"; }
  const char* operator()(const CreditsEvent&) const { return "credits"; }
  const char* operator()(const RetryEvent&) const { return "retry"; }
  const char* operator()(const FailedEvent&) const { return "failed"; }
  const char* operator()(const DoneEvent&) const { return "done"; }
  const char* operator()(const CheckpointEvent&) const { return "checkpoint"; }
  const char* operator()(const QuestionEvent&) const { return "question"; }
  const char* operator()(const GlanceEvent&) const { return "glance"; }
};

// Writes the event's members in declared order, each led by a comma.
struct Text {
  // Refers to the caller's string, which must outlive the visitor. The methods can be const and
  // still append, since only the reference belongs to this object.
  std::string& out;

  // The name is copied without escaping, so it must hold no quote, backslash or control character.
  // Values go through string(), which escapes them.
  void key(std::string_view name) const {
    out.push_back(',');
    out.push_back('"');
    out.append(name);
    out.append("\":");
  }
  void string(std::string_view value) const { text::append_json_string(out, value); }
  // Callers wrap a std::string in string_view because a bare one converts equally well to the
  // optional overload and the call would be ambiguous. A bare char pointer would pick the bool
  // overload instead.
  void member(std::string_view name, std::string_view value) const {
    key(name);
    string(value);
  }
  void member(std::string_view name, bool value) const {
    key(name);
    out.append(value ? "true" : "false");
  }
  template <class Integer>
  void integer(std::string_view name, Integer value) const {
    key(name);
    // The longest 64-bit values take 20 characters, sign included (-9223372036854775808), so
    // to_chars can't run out of room. It writes no terminator, hence the append by range.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
  // nlohmann's own shortest form of a float ("3.0", "1e+20"), or null.
  void number(std::string_view name, std::optional<double> value) const {
    key(name);
    // JSON has no NaN or infinity, so these are written as null, just like an absent value.
    if (value && std::isfinite(*value)) {
      out.append(Json(*value).dump());
    } else {
      out.append("null");
    }
  }
  void member(std::string_view name, const std::optional<std::string>& value) const {
    if (value) return member(name, std::string_view(*value));
    key(name);
    out.append("null");
  }
  void strings(std::string_view name, const std::vector<std::string>& list) const {
    key(name);
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out.push_back(',');
      string(list[i]);
    }
    out.push_back(']');
  }
  // An array of objects; `write` writes one object's members, each led by a comma.
  template <class Item, class Write>
  void objects(std::string_view name, const std::vector<Item>& items, Write write) const {
    key(name);
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      // This comma separates whole objects; the one that leads an object's first member is turned
      // into its brace by object_of.
      if (i) out.push_back(',');
      object_of(items[i], write);
    }
    out.push_back(']');
  }
  template <class Item, class Write>
  void object_of(const Item& item, Write write) const {
    // Keeps an index and not a pointer, because appending may move the string's buffer. If `write`
    // adds `,"id":"a"`, the comma at this index is overwritten and the result is `{"id":"a"}`, so
    // no member writer needs to know whether it comes first.
    const std::size_t open = out.size();
    write(item);
    // The first member's comma becomes the brace.
    if (out.size() == open) {
      out.append("{}");
    } else {
      out[open] = '{';
      out.push_back('}');
    }
  }

  void operator()(const BriefEvent& e) const {
    // The record is nested under its own key, giving {"type":"brief","brief":{...}} and not
    // members beside "type".
    key("brief");
    object_of(e.brief, [this](const Brief& brief) {
      member("goal", std::string_view(brief.goal));
      member("location", std::string_view(brief.location));
      strings("doneWhen", brief.done_when);
      strings("assumptions", brief.assumptions);
    });
  }
  void operator()(const PlanEvent& e) const {
    objects("items", e.items, [this](const PlanEventItem& item) {
      member("id", std::string_view(item.id));
      member("part", std::string_view(item.part));
      member("status", std::string_view(item.status));
      member("note", std::string_view(item.note));
    });
    number("estimate", e.estimate);
  }
  void operator()(const PlanItemEvent& e) const {
    member("id", std::string_view(e.id));
    member("status", std::string_view(e.status));
    member("note", std::string_view(e.note));
  }
  void operator()(const TextDelta& e) const { member("text", std::string_view(e.text)); }
  void operator()(const ToolUseEvent& e) const {
    member("id", std::string_view(e.id));
    member("name", std::string_view(e.name));
    member("summary", std::string_view(e.summary));
  }
  void operator()(const ToolResultEvent& e) const {
    member("id", std::string_view(e.id));
    member("ok", e.ok);
  }
  void operator()(const ApprovalEvent& e) const {
    member("requestId", std::string_view(e.request_id));
    member("tool", std::string_view(e.tool));
    member("title", std::string_view(e.title));
    member("path", std::string_view(e.path));
    member("before", std::string_view(e.before));
    member("after", std::string_view(e.after));
    member("risky", e.risky);
  }
  void operator()(const MessageEvent& e) const { member("text", std::string_view(e.text)); }
  void operator()(const CreditsEvent& e) const {
    number("step", e.step);
    number("turn", e.turn);
    integer("balance", e.balance);
  }
  void operator()(const RetryEvent& e) const {
    integer("attempt", e.attempt);
    integer("delayMs", e.delay_ms);
  }
  void operator()(const FailedEvent& e) const { member("message", std::string_view(e.message)); }
  void operator()(const DoneEvent& e) const {
    member("ok", e.ok);
    member("text", std::string_view(e.text));
    // integer() takes no absent value, so the null is written by hand and the key is there either
    // way.
    if (e.duration_ms) {
      integer("durationMs", *e.duration_ms);
    } else {
      key("durationMs");
      out.append("null");
    }
    integer("turns", e.turns);
  }
  void operator()(const CheckpointEvent& e) const {
    member("sha", std::string_view(e.sha));
    objects("files", e.files, [this](const CheckpointFile& file) {
      member("path", std::string_view(file.path));
      integer("added", file.added);
      integer("removed", file.removed);
    });
  }
  void operator()(const QuestionEvent& e) const {
    member("requestId", std::string_view(e.request_id));
    member("question", std::string_view(e.question));
    objects("options", e.options, [this](const QuestionOption& option) {
      member("label", std::string_view(option.label));
      member("description", std::string_view(option.description));
    });
  }
  void operator()(const GlanceEvent& e) const {
    // Members passed without a wrapper let their declared type choose between the bool and the
    // optional string overload.
    member("before", e.before);
    member("after", std::string_view(e.after));
    member("phone", e.phone);
    member("verdict", e.verdict);
    strings("missing", e.missing);
  }
};

}  // namespace

// A TextDelta holding "hi" gives {"type":"text_delta","text":"hi"}.
std::string to_json_text(const AgentEvent& event) {
  std::string out;
  // Only a starting capacity that spares short events some reallocations; longer ones grow the
  // string as usual.
  out.reserve(64);
  out.append("{\"type\":\"");
  out.append(event_type(event));
  out.push_back('"');
  std::visit(Text{out}, event);
  out.push_back('}');
  return out;
}

const char* event_type(const AgentEvent& event) { return std::visit(Tag{}, event); }

// The ordered JSON type keeps members as written, so "type" stays first. A whole-valued double is
// written as "3.0" and therefore comes back as a float, not an integer.
nlohmann::ordered_json to_json(const AgentEvent& event) {
  // One writer for both forms; the text is always valid JSON.
  return Json::parse(to_json_text(event));
}

}  // namespace quillmere::protocol
