// Readers of settings schemas and instance settings, for the agent's tools and
// post-change checks.
#include "json_members.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/values.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;

// `path` is one buffer shared by the whole recursion: what a step pushes it must pop again, or
// later siblings get wrong paths. Instances of another type are still descended into, and a match
// comes before the matches nested in it.
void walk_type_instances(const json& container, std::string_view type, KeyPath& path, std::vector<KeyPath>& out) {
  for (const auto& [id, instance] : container.items()) {
    path.push_back(id);
    if (const auto* instance_type = text_member(instance, "type"); instance_type && *instance_type == type) {
      // Stores a copy, so adding "settings" leaves the shared path alone. It is added whether or
      // not the instance has such a member, giving for example sections, main, blocks, b1,
      // settings.
      out.push_back(path);
      out.back().push_back("settings");
    }
    if (const auto* blocks = object_member(instance, "blocks")) {
      path.push_back("blocks");
      walk_type_instances(*blocks, type, path, out);
      path.pop_back();
    }
    path.pop_back();
  }
}

// Null stands for a missing member, which lets the callers that build lists keep one entry per
// input.
json member_or_null(const json& value, std::string_view key) {
  const auto* found = member(value, key);
  return found ? *found : json();
}

}  // namespace

// The pointers lead into `schema`, which must outlive them and stay unchanged. Categories without
// a settings list add nothing.
std::vector<const json*> list_theme_settings(const json& schema) {
  std::vector<const json*> out;
  if (!schema.is_array()) return out;
  for (const auto& category : schema) {
    if (const auto* settings = list_member(category, "settings")) {
      for (const auto& setting : *settings) out.push_back(&setting);
    }
  }
  return out;
}

// Copies the settings, because the parsed schema they point into is gone on return. Text that
// doesn't parse gives an empty list.
std::vector<json> flatten_settings_schema(std::string_view text) {
  std::vector<json> out;
  const auto schema = parse_theme_json(text);
  if (!schema) return out;
  for (const auto* setting : list_theme_settings(*schema)) out.push_back(*setting);
  return out;
}

std::vector<KeyPath> find_type_instances(const json& document, std::string_view type) {
  std::vector<KeyPath> out;
  if (const auto* sections = object_member(document, "sections")) {
    KeyPath path{"sections"};
    walk_type_instances(*sections, type, path, out);
  }
  return out;
}

// Visits instances in the same order as find_type_instances, but gathers the values themselves,
// with null for a matching instance that has no settings.
void collect_instance_settings(const json& container, std::string_view type, std::vector<json>& out) {
  if (!container.is_object()) return;
  for (const auto& instance : container) {
    if (const auto* instance_type = text_member(instance, "type"); instance_type && *instance_type == type) {
      out.push_back(settings_of(instance));
    }
    if (const auto* blocks = member(instance, "blocks")) collect_instance_settings(*blocks, type, out);
  }
}

json settings_of(const json& value) { return member_or_null(value, "settings"); }

// Tries in turn the declared default, false for a checkbox, the first option's value, and null. A
// default of null counts as none.
json setting_default_value(const json& setting) {
  if (const auto* value = member(setting, "default"); value && !value->is_null()) return *value;
  if (const auto* type = text_member(setting, "type"); type && *type == "checkbox") return false;
  auto options = option_values(setting);
  return options.empty() ? json() : std::move(options.front());
}

// Keeps one entry per option, null where an option has no value, so positions match the schema's
// list.
std::vector<json> option_values(const json& setting) {
  std::vector<json> out;
  if (const auto* options = list_member(setting, "options")) {
    for (const auto& option : *options) out.push_back(member_or_null(option, "value"));
  }
  return out;
}

std::vector<json> member_of_each(const std::vector<json>& values, std::string_view key) {
  std::vector<json> out;
  out.reserve(values.size());
  for (const auto& value : values) out.push_back(member_or_null(value, key));
  return out;
}

// Strings keep their JSON quotes, so the number 1 and the text "1" stay distinct.
std::vector<std::string> json_texts(const std::vector<json>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& value : values) out.push_back(text::dump_compact(value));
  return out;
}

}  // namespace quillmere::theme
