#pragma once
// How the agent's work reads for the merchant: chat items rebuilt from the
// model-side history (for a stored chat that has none), the short names and
// one-line summaries of tool calls, theme paths in plain words, the test that
// tells the program's own notes from the merchant's messages, and the cut of
// long text arguments for approval previews.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::agent {

// A text argument shown for review keeps this many characters.
inline constexpr std::size_t ARG_TEXT_LIMIT = 4000;
// A remember call's summary keeps this many characters of its note.
inline constexpr std::size_t NOTE_SUMMARY_CHARS = 240;

// Put between the turn's context notes and the merchant's own words.
inline constexpr std::string_view MERCHANT_MESSAGE_MARKER = "\n\n[The merchant's new message]\n";

// Chat items, in history order: {"kind": "user", "text"} for each merchant
// message, {"kind": "assistant", "text", "streaming": false} for an assistant
// message's text, and {"kind": "tool", "id", "name", "summary", "ok": true} for
// each of its tool calls. Tool results, app notes and unexpected shapes give
// nothing.
std::vector<nlohmann::json> chat_to_display_items(std::span<const nlohmann::json> history);

// True for a user message that is one of the program's own "[Quillmere]"
// notes to the model rather than something the merchant wrote.
bool is_app_note(const nlohmann::json& message);

// True when the text opens with the turn's "Last change" note or its note of
// project changes, which precede a merchant's message.
bool starts_with_context_note(std::string_view text);

// The merchant's words of a message that opens with a context note: what
// follows the first MERCHANT_MESSAGE_MARKER; otherwise the whole text.
std::string merchant_message_text(std::string_view text);

// "Read", "Glob", "Grep", "Edit", ... for each tool; "Tool" for any other name.
std::string tool_display_name(std::string_view tool_name);

// One line on what a call works on. `arguments` are the parsed arguments, null
// when they didn't parse.
std::string tool_call_summary(std::string_view tool_name, const nlohmann::json& arguments);

// A theme-relative path in plain words ("the Header area", "the Product page
// layout"); a path it doesn't know stays as it is, without a leading "./".
std::string describe_path(std::string_view path);

// A file stem as words: "-", "_" and "." become blanks, the ends trimmed and
// the first character upper-cased ("image-banner" reads "Image banner").
std::string humanize_name(std::string_view text);

// The text under `key` (empty when there is none), cut to ARG_TEXT_LIMIT
// characters with a line that says how many were left out.
std::string cut_text_arg(const nlohmann::json& arguments, std::string_view key);

}  // namespace quillmere::agent
