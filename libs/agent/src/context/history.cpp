/*
 * Cuts long texts in chat messages in place and measures how much text a list of messages holds.
 * trim_history_message chooses by role: a tool message has its content shortened, an assistant
 * message the top-level texts in its tool call arguments, and other roles stay as they are.
 * history_size is independent of the trimming and adds up message_size, which prefers a message's
 * native blocks over its plain fields.
 */
#include "quillmere/agent/context/history.h"

#include <string>

#include "quillmere/text/json.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::context {
namespace {

// True when the text was long enough to be shortened.
bool shorten(std::string& text, std::string_view note) {
  // The cut is made in characters but detected in bytes: equal sizes mean nothing was left out.
  const auto kept = text::take_chars(text, TRIM_KEEP_CHARS);
  if (kept.size() == text.size()) return false;
  // Trimming a cut text again with the same note gives the same text, since the kept part is again
  // the first TRIM_KEEP_CHARS characters and the old note falls away.
  std::string out(kept);
  out += "\n… (";
  out += note;
  out += ')';
  text = std::move(out);
  return true;
}

// Shortens every top-level text member; nested values aren't entered.
bool shorten_members(nlohmann::json& object, std::string_view note) {
  bool changed = false;
  for (auto& [key, value] : object.items()) {
    if (value.is_string()) changed |= shorten(value.get_ref<std::string&>(), note);
  }
  return changed;
}

// The arguments are a string that holds JSON. Cutting that string directly would leave it
// unparsable, so it is parsed, its members are cut and the result is written back. Arguments that
// don't parse to an object stay untouched.
void trim_tool_call(nlohmann::json& call, std::string_view note) {
  if (!call.is_object()) return;
  const auto function = call.find("function");
  if (function == call.end() || !function->is_object()) return;
  const auto arguments = function->find("arguments");
  if (arguments == function->end() || !arguments->is_string()) return;
  auto parsed = text::parse_json(arguments->get_ref<const std::string&>());
  if (!parsed || !parsed->is_object()) return;
  // Re-serialised only when something was cut, so untouched arguments keep
  // their exact bytes.
  if (shorten_members(*parsed, note)) *arguments = text::dump_compact(*parsed);
}

void trim_assistant(nlohmann::json& message, std::string_view note) {
  if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
    for (auto& call : *calls) trim_tool_call(call, note);
  }
  if (auto native = message.find("native"); native != message.end() && native->is_array()) {
    for (auto& block : *native) {
      if (!block.is_object()) continue;
      const auto type = block.find("type");
      if (type == block.end() || *type != "tool_use") continue;
      // Here the input is already an object, so its members are cut in place without parsing.
      // Blocks of other types are skipped.
      const auto input = block.find("input");
      if (input != block.end() && input->is_object()) shorten_members(*input, note);
    }
  }
}

std::uint64_t text_length(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ref<const std::string&>().size() : 0;
}

// Counts a known block by its payload alone: a text block holding "hello" counts 5, and a tool_use
// block with the input {"a":1} counts 7. Anything else counts by its whole serialised length.
std::uint64_t block_size(const nlohmann::json& block) {
  if (!block.is_object()) return text::dump_compact(block).size();
  const auto type = block.find("type");
  const std::string kind = type != block.end() && type->is_string() ? type->get<std::string>() : "";
  if (kind == "thinking") return text_length(block, "thinking");
  if (kind == "text") return text_length(block, "text");
  if (kind == "tool_use") {
    const auto input = block.find("input");
    return input == block.end() ? 0 : text::dump_compact(*input).size();
  }
  return text::dump_compact(block).size();
}

std::uint64_t message_size(const nlohmann::json& message) {
  if (!message.is_object()) return 0;
  // Native blocks replace the plain fields in the count, so text held in both forms isn't counted
  // twice. An empty native array falls through to content and tool_calls.
  if (const auto native = message.find("native"); native != message.end() && native->is_array() && !native->empty()) {
    std::uint64_t size = 0;
    for (const auto& block : *native) size += block_size(block);
    return size;
  }
  std::uint64_t size = 0;
  if (const auto content = message.find("content"); content != message.end()) {
    if (content->is_string()) {
      size += content->get_ref<const std::string&>().size();
    } else if (content->is_array()) {
      for (const auto& part : *content) {
        // Parts without a text string, such as images, add nothing to the size.
        if (part.is_object()) size += text_length(part, "text");
      }
    }
  }
  if (const auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
    for (const auto& call : *calls) {
      if (!call.is_object()) continue;
      const auto function = call.find("function");
      if (function != call.end() && function->is_object()) size += text_length(*function, "arguments");
    }
  }
  return size;
}

}  // namespace

void trim_history_message(nlohmann::json& message, std::string_view note) {
  if (!message.is_object()) return;
  const auto role = message.find("role");
  if (role == message.end() || !role->is_string()) return;
  if (*role == "assistant") {
    trim_assistant(message, note);
  } else if (*role == "tool") {
    const auto content = message.find("content");
    if (content != message.end() && content->is_string()) shorten(content->get_ref<std::string&>(), note);
  }
}

// The sum is in UTF-8 bytes, not characters, so "é" counts as 2.
std::uint64_t history_size(std::span<const nlohmann::json> messages) {
  std::uint64_t size = 0;
  for (const auto& message : messages) size += message_size(message);
  return size;
}

}  // namespace quillmere::agent::context
