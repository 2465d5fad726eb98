/*
 * Passes a query to the host's docs search and joins the results into one text for the model. A
 * missing or too short query is refused before the host is asked, and a host error becomes a
 * failed tool output.
 */
#include "quillmere/agent/tools/search_docs.h"

#include "quillmere/agent/tools/registry.h"
#include "quillmere/text/unicode.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kSearchDocsDescription =
    R"~(Search Shopify's developer docs (Liquid objects, tags and filters, section and block schema, theme architecture). Use it when unsure how something works in Liquid or Online Store 2.0, instead of guessing.)~";

}  // namespace

nlohmann::json search_docs_tool() {
  return build_tool_schema(
      "search_docs", kSearchDocsDescription,
      Json::object(
          {{"query", Json::object({{"type", "string"},
                                   {"description", R"~(What to look up, e.g. "image_url filter widths")~"}})}}),
      {"query"});
}

std::string format_docs_results(const std::vector<protocol::DocsResult>& results) {
  std::string text;
  for (const auto& result : results) {
    // The blank line goes between results only, so the text neither starts nor ends with one.
    if (!text.empty()) text += "\n\n";
    text += "## " + result.title + " (" + result.url + ")\n" + result.content;
  }
  return text;
}

ToolOutput search_docs_tool(AgentHost& host, const nlohmann::json& arguments) {
  const auto query = arguments.is_object() ? arguments.find("query") : arguments.end();
  // The object test comes first, so `query` is read only when it points at a real member.
  if (!arguments.is_object() || query == arguments.end() || !query->is_string()) {
    return failed_tool_output(DOCS_QUERY_MISSING);
  }
  const auto trimmed = text::trim(query->get_ref<const std::string&>());
  // The size is in bytes after trimming, so "a" or a query of spaces is refused.
  if (trimmed.size() < 2) return failed_tool_output(DOCS_QUERY_MISSING);
  auto results = host.search_docs(trimmed);
  if (!results) return failed_tool_output(results.error());
  // Finding nothing is an ordinary answer, not a failure.
  if (results->empty()) return tool_output_text(DOCS_NOTHING_FOUND);
  return tool_output_text(format_docs_results(*results));
}

}  // namespace quillmere::agent::tools
