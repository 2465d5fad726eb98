/*
 * Looks up translation keys for a batch of English labels in the theme's default schema locale.
 * The labels are gathered from the arguments, the locale file is flattened into entries, and the
 * search's result lines are joined into one answer.
 */
#include "quillmere/agent/tools/find_labels.h"

#include <string>
#include <vector>

#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/settings_search.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kFindLabelsDescription =
    R"~(Look up the existing schema translation keys (t:…) for several English labels at once, e.g. ["Heading", "Alignment", "Center"], so a new section reuses them. Use it instead of searching locale files label by label.)~";

}  // namespace

nlohmann::json find_labels_tool() {
  return build_tool_schema(
      "find_labels", kFindLabelsDescription,
      Json::object(
          {{"labels",
            Json::object({{"type", "array"}, {"items", Json::object({{"type", "string"}})}, {"maxItems", 60}})}}),
      {"labels"});
}

Result<ToolOutput> find_labels(const std::filesystem::path& root, const nlohmann::json& arguments) {
  const Json* labels = nullptr;
  if (arguments.is_object()) {
    const auto it = arguments.find("labels");
    if (it != arguments.end() && it->is_array()) labels = &*it;
  }
  // A missing "labels" and one that isn't an array both end here as an error, while an empty array
  // goes on to the plain message at the end.
  if (!labels) return fail("labels must be a list of English labels");
  std::vector<std::string> texts;
  for (const auto& item : *labels) {
    // Items that aren't strings are skipped without using up the cap.
    if (!item.is_string()) continue;
    texts.push_back(item.get<std::string>());
    if (texts.size() == FIND_LABELS_MAX) break;
  }
  std::vector<theme::LocaleEntry> entries;
  // If the locale can't be read, the entries stay empty and the lookup still runs on the labels
  // alone.
  if (const auto locale = read_theme_json(root, "locales/en.default.schema.json")) {
    theme::flatten_locale(*locale, "", entries);
  }
  std::string out;
  auto lines = theme::describe_translation_keys(texts, entries);
  while (auto line = lines.next()) {
    if (!out.empty()) out += "\n";
    out += *line;
  }
  if (out.empty()) return tool_output_text("Give the English labels to look up.");
  return tool_output_text(out);
}

}  // namespace quillmere::agent::tools
