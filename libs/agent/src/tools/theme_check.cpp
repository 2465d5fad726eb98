/*
 * Runs Theme Check over a theme folder and turns the report into plain text for the agent. The
 * call blocks until the check finishes. A run that can't be carried out comes back as an error,
 * while a run that finds faults is still a result, with its ok flag showing whether there were
 * errors.
 */
#include "quillmere/agent/tools/theme_check.h"

#include <string>

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kThemeCheckDescription = R"~(Run Shopify Theme Check on the whole theme. Use after making changes.)~";

std::string_view severity_label(theme::Severity severity) {
  switch (severity) {
    case theme::Severity::error:
      return "Error";
    case theme::Severity::warning:
      return "Warning";
    case theme::Severity::info:
      break;
  }
  return "Info";
}

}  // namespace

nlohmann::json theme_check_tool() { return build_tool_schema("theme_check", kThemeCheckDescription, Json::object(), {}); }

Result<ToolOutput> theme_check(const std::filesystem::path& root, const shopify::ThemeCheckOptions& options) {
  auto report = shopify::run_theme_check(root, options).get();
  if (!report) return fail("Theme Check couldn't run: " + report.error());
  std::string out = "Theme Check: " + std::to_string(report->errors) + " errors, " + std::to_string(report->warnings) +
                    " warnings, " + std::to_string(report->suggestions) + " suggestions.\n";
  // Only the list is capped. The totals in the first line come from the report, so they still
  // count findings left out here.
  std::size_t written = 0;
  for (const auto& offense : report->offenses) {
    if (written++ == THEME_CHECK_MAX_FINDINGS) break;
    out.append(severity_label(offense.severity)).append(" ").append(offense.path).append(":");
    out.append(std::to_string(offense.line)).append(" ").append(offense.check).append(": ");
    out.append(offense.message).append("\n");
  }
  auto output = tool_output_text(out);
  // Warnings and suggestions alone leave the result ok; a single error doesn't.
  output.ok = report->errors == 0;
  return output;
}

}  // namespace quillmere::agent::tools
