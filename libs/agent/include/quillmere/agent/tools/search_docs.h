#pragma once
// The search_docs tool: searching Shopify's developer documentation.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/protocol/docs.h"

namespace quillmere::agent::tools {

inline constexpr std::string_view DOCS_QUERY_MISSING = "Give a search query, e.g. “section schema presets”.";
inline constexpr std::string_view DOCS_NOTHING_FOUND = "No matching docs found. Try other words.";

// The tool's definition for the model.
nlohmann::json search_docs_tool();

// The tool's body: the trimmed `query` (at least 2 bytes) searched through
// the host; the results as one text, or the service's sentence as a failure.
ToolOutput search_docs_tool(AgentHost& host, const nlohmann::json& arguments);

// Each result as "## {title} ({url})", a line feed and its content; results
// apart by one empty line.
std::string format_docs_results(const std::vector<protocol::DocsResult>& results);

}  // namespace quillmere::agent::tools
