#pragma once
// What one tool call gives back to the model. Every tool answers one, refusals
// included; no tool raises an error to the turn.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::agent::tools {

// The longest text, in bytes, that goes back to the model whole.
inline constexpr std::size_t TOOL_OUTPUT_LIMIT = 24000;
// Appended to a text cut at the limit (39 bytes).
inline constexpr std::string_view TOOL_OUTPUT_CUT_MARKER = "\n… (output cut; read a smaller range)";

struct ToolOutput {
  std::string text;                // the tool message's content
  std::vector<std::string> paths;  // theme paths changed besides the call's own `path`
  bool ok = true;                  // false for every refusal and failure
};

// A text of at most TOOL_OUTPUT_LIMIT bytes unchanged; a longer one cut at the
// last character start at or before the limit, with the cut marker appended.
std::string cut_tool_output(std::string_view text);

// An ordinary result: the text passed through cut_tool_output.
ToolOutput tool_output_text(std::string_view text);

// A refusal or failure: the text unchanged.
ToolOutput failed_tool_output(std::string_view text);

}  // namespace quillmere::agent::tools
