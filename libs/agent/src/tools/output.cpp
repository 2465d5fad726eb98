#include "quillmere/agent/tools/output.h"

namespace quillmere::agent::tools {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string cut_tool_output(std::string_view text) {
  if (text.size() <= TOOL_OUTPUT_LIMIT) return std::string(text);
  // The byte at the limit is the first one left out; back up while it would
  // split a character.
  std::size_t cut = TOOL_OUTPUT_LIMIT;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  std::string out(text.substr(0, cut));
  out += TOOL_OUTPUT_CUT_MARKER;
  return out;
}

ToolOutput tool_output_text(std::string_view text) { return ToolOutput{cut_tool_output(text), {}, true}; }

ToolOutput failed_tool_output(std::string_view text) { return ToolOutput{std::string(text), {}, false}; }

}  // namespace quillmere::agent::tools
