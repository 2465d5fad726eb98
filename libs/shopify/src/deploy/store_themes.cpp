/*
 * Turns the Shopify CLI's theme output into StoreTheme values, and those values into JSON.
 * list_store_themes runs the CLI and hands its standard output to parse_cli_json, while
 * find_theme_object handles output where an object with a theme member sits among other lines.
 * Both build themes through parse_store_theme, which alone decides what counts as a theme.
 */
#include "quillmere/shopify/deploy/store_themes.h"

#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"

namespace quillmere::shopify {
namespace {

using json = nlohmann::json;

std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

nlohmann::ordered_json optional_to_json(const std::optional<std::string>& value) {
  if (value) return *value;
  return nullptr;
}

}  // namespace

// Only an id that as_u64 accepts is required. A missing or non-string name or role becomes empty
// text, and the two URLs become nullopt.
std::optional<StoreTheme> parse_store_theme(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  auto number = text::as_u64(*id);
  if (!number) return std::nullopt;
  return StoreTheme{*number, text_member(value, "name"), text_member(value, "role"),
                    optional_text_member(value, "preview_url"), optional_text_member(value, "editor_url")};
}

// Elements that aren't themes are skipped, and output without a JSON array gives an empty list
// rather than an error.
std::vector<StoreTheme> parse_cli_json(std::string_view output) {
  std::vector<StoreTheme> themes;
  auto value = parse_first_json(output);
  if (!value || !value->is_array()) return themes;
  for (const auto& element : *value) {
    if (auto theme = parse_store_theme(element)) themes.push_back(std::move(*theme));
  }
  return themes;
}

std::optional<StoreTheme> find_theme_object(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const auto line = output.substr(start, end - start);
    const auto rest = text::trim(line);
    // The pointer difference is the line's indent, which needs trim to return a view into line.
    // After a first line of 7 characters start is 8, and an indent of 2 makes this 10.
    const std::size_t at = start + static_cast<std::size_t>(rest.data() - line.data());
    // Moved on before the checks below, so that each continue goes to the next line instead of
    // looping on this one.
    start = end + 1;
    if (rest.empty() || (rest.front() != '{' && rest.front() != '[')) continue;
    // Parses from here to the end of output, not of the line, so an object spread over several
    // lines is read whole.
    auto value = parse_first_json(output.substr(at));
    if (!value || !value->is_object()) continue;
    auto theme = value->find("theme");
    if (theme == value->end()) continue;
    if (auto found = parse_store_theme(*theme)) return found;
  }
  return std::nullopt;
}

// The caller starts position at 0 and passes the same variable again. It ends up just past the
// returned theme, so repeated calls give each match once.
std::optional<StoreTheme> find_unpublished_theme(const std::vector<StoreTheme>& themes, std::size_t& position) {
  while (position < themes.size()) {
    const auto& theme = themes[position++];
    if (theme.role == "unpublished") return theme;
  }
  return std::nullopt;
}

nlohmann::ordered_json theme_to_json(const StoreTheme& theme) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = theme.id;
  j["name"] = theme.name;
  j["role"] = theme.role;
  j["previewUrl"] = optional_to_json(theme.preview_url);
  j["editorUrl"] = optional_to_json(theme.editor_url);
  return j;
}

nlohmann::ordered_json themes_to_json(const std::vector<StoreTheme>& themes) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& theme : themes) out.push_back(theme_to_json(theme));
  return out;
}

Result<std::vector<StoreTheme>> list_store_themes(const StoreAccess& access, const fs::path& folder,
                                                  const DeployCliSettings& settings) {
  auto output = run_deploy_cli(access, folder, theme_list_args(access.store_domain), cli_limit::theme_list, settings);
  if (!output) return fail(output.error());
  if (!output->success) return fail(cli_failure_message(*output));
  return parse_cli_json(output->stdout);
}

}  // namespace quillmere::shopify
