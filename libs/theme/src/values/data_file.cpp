// Checks of settings data, JSON templates and section groups against Shopify's
// limits and the schemas: Shopify rejects a whole file that breaks them.
#include <charconv>

#include "json_members.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;

constexpr std::string_view kSettingsData = "config/settings_data.json";

bool is_true(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

// These two overloads let setting_with_id run over both a JSON array of settings and a list of
// pointers to settings.
const json& as_ref(const json& setting) { return setting; }
const json& as_ref(const json* setting) { return *setting; }

// The first schema setting whose "id" is `id`; `settings` holds values or pointers.
template <class Settings>
const json* setting_with_id(const Settings& settings, const std::string& id) {
  for (const auto& entry : settings) {
    const json& setting = as_ref(entry);
    if (const auto* setting_id = text_member(setting, "id"); setting_id && *setting_id == id) return &setting;
  }
  return nullptr;
}

bool is_negative(const json& n) {
  // The library counts unsigned numbers as integers too. They are ruled out before the signed
  // read, where a very large one would turn negative.
  return n.is_number_integer() && !n.is_number_unsigned() && n.get<std::int64_t>() < 0;
}

// Whole numbers compare exactly; any float makes it a floating comparison.
int compare_numbers(const json& a, const json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    // Different signs settle the result at once. Past this point both numbers fit the same type,
    // so neither conversion can change a value.
    if (is_negative(a) != is_negative(b)) return is_negative(a) ? -1 : 1;
    if (is_negative(a)) {
      const auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
      return (x > y) - (x < y);
    }
    const auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
    return (x > y) - (x < y);
  }
  const auto x = a.get<double>(), y = b.get<double>();
  return (x > y) - (x < y);
}

// The shortest decimal form, without a fraction part for a whole number.
std::string format_bound(const json& bound) {
  if (bound.is_number_integer()) return text::dump_compact(bound);
  // Fixed notation writes out all the zeros, and the largest double has 309 digits before the
  // point. The buffer must hold that and the long fractions of tiny values, because the result of
  // to_chars isn't tested for failure.
  char buffer[512];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, bound.get<double>(), std::chars_format::fixed).ptr;
  return std::string(buffer, end);
}

// Gives the end of a message, to which the caller adds the setting's id. A value of -1 with a min
// of 0 gives "can't be less than 0". Settings of other types, values that aren't numbers and
// bounds that are missing or not numbers give no problem.
std::optional<std::string> range_problem(const json& setting, const json& value) {
  const auto* type = text_member(setting, "type");
  if (!type || *type != "range" || !value.is_number()) return std::nullopt;
  const auto* min = member(setting, "min");
  if (min && min->is_number() && compare_numbers(value, *min) < 0) return "can't be less than " + format_bound(*min);
  const auto* max = member(setting, "max");
  if (max && max->is_number() && compare_numbers(value, *max) > 0) return "can't be more than " + format_bound(*max);
  return std::nullopt;
}

void check_theme_settings(const std::filesystem::path& theme, const json& document, Problems& problems) {
  const auto* current = object_member(document, "current");
  if (!current) return;
  const auto schema = theme_json_file(theme / "config" / "settings_schema.json");
  if (!schema) return;
  const auto settings = list_theme_settings(*schema);
  for (const auto& [id, value] : current->items()) {
    const auto* setting = setting_with_id(settings, id);
    // Ids the schema doesn't define are passed over without a problem.
    if (!setting) continue;
    auto problem = check_rich_text_value(*setting, value);
    // The range is checked only if the rich text check found nothing, so a setting adds at most
    // one problem.
    if (!problem) problem = range_problem(*setting, value);
    if (problem) problems.push_back("theme settings: '" + id + "' " + *problem);
  }
}

void check_template(const std::filesystem::path& theme, const json& document, Problems& problems) {
  const auto* sections = object_member(document, "sections");
  if (sections && sections->size() > MAX_TEMPLATE_SECTIONS) {
    problems.push_back("this page has " + std::to_string(sections->size()) + " sections; Shopify allows at most " +
                       std::to_string(MAX_TEMPLATE_SECTIONS) + " in one template or group");
  }
  if (const auto* order = list_member(document, "order")) {
    for (const auto& entry : *order) {
      // When the document has no "sections" object, each id in "order" is reported. Entries that
      // aren't text are skipped.
      if (entry.is_string() && !(sections && sections->contains(entry.get_ref<const std::string&>()))) {
        problems.push_back("\"order\" lists '" + entry.get<std::string>() + "', but there's no section with that id");
      }
    }
  }
  if (!sections) return;
  // Runs as a separate loop so that limit problems for all sections come before any setting
  // problems. The final list is cut from its end, so this order decides what is kept.
  for (const auto& [id, section] : sections->items()) check_block_limits("section '" + id + "'", section, problems);
  for (const auto& [id, section] : sections->items()) {
    const auto* type = text_member(section, "type");
    if (!type || type->starts_with("shopify://")) continue;  // app sections have no schema here
    // Owns the schema while the checks below use plain pointers into it, so it must live until the
    // end of this pass.
    std::shared_ptr<const json> schema;
    // The type becomes part of a file path, so it has to pass the id check first. Without a schema
    // the section's own settings go unchecked, but its blocks are still visited.
    if (is_valid_id(*type)) schema = schema_file(theme / "sections" / (*type + ".liquid"));
    const auto label = "section '" + id + "' (" + *type + ")";
    check_instance_settings(label, schema ? member(*schema, "settings") : nullptr, section, problems);
    check_instance_blocks(theme, label, schema.get(), section, problems);
  }
}

// The entry of the parent schema's own "blocks" that defines `type`.
const json* defined_block(const json* schema, const std::string& type) {
  const auto* blocks = schema ? list_member(*schema, "blocks") : nullptr;
  if (!blocks) return nullptr;
  for (const auto& block : *blocks) {
    const auto* block_type = text_member(block, "type");
    // An entry that only names a type, without "settings", isn't a definition. The caller then
    // looks for the block's own file.
    if (block_type && *block_type == type && member(block, "settings")) return &block;
  }
  return nullptr;
}

}  // namespace

// The path must be relative to the theme, use forward slashes and have no leading "./", because it
// is compared as it stands.
bool is_theme_data_file(std::string_view path) {
  return path == kSettingsData || (path.starts_with("templates/") && path.ends_with(".json")) ||
         (path.starts_with("sections/") && path.ends_with("-group.json"));
}

// Text that can't be parsed gives no problems here, so an empty result doesn't show that the file
// is valid JSON.
Problems check_theme_data_file(const std::filesystem::path& theme, std::string_view path, std::string_view text) {
  Problems problems;
  if (!is_theme_data_file(path)) return problems;
  const auto document = parse_theme_json(text);
  if (!document) return problems;
  return check_theme_data_document(theme, path, *document);
}

Problems check_theme_data_document(const std::filesystem::path& theme, std::string_view path, const json& document) {
  Problems problems;
  if (!is_theme_data_file(path)) return problems;
  if (path == kSettingsData) {
    check_theme_settings(theme, document, problems);
  } else {
    check_template(theme, document, problems);
  }
  // The checks run to the end before the list is cut, so the limit shortens the answer but not the
  // work.
  if (problems.size() > MAX_DATA_FILE_PROBLEMS) problems.resize(MAX_DATA_FILE_PROBLEMS);
  return problems;
}

// Checks one level of blocks and then calls itself for each block, so nested blocks are counted
// against the limit of their direct parent and not added to the section's total.
void check_block_limits(const std::string& label, const json& instance, Problems& problems) {
  const auto* blocks = object_member(instance, "blocks");
  if (blocks) {
    std::size_t counted = 0;
    // Static blocks don't use up the limit: 60 blocks of which 12 are static count as 48.
    for (const auto& block : *blocks) counted += is_true(member(block, "static")) ? 0 : 1;
    if (counted > MAX_SECTION_BLOCKS) {
      problems.push_back(label + " has " + std::to_string(counted) + " blocks; Shopify allows at most " +
                         std::to_string(MAX_SECTION_BLOCKS) + " in one section");
    }
  }
  if (const auto* order = list_member(instance, "block_order")) {
    for (const auto& entry : *order) {
      if (entry.is_string() && !(blocks && blocks->contains(entry.get_ref<const std::string&>()))) {
        problems.push_back(label + ": \"block_order\" lists '" + entry.get<std::string>() +
                           "', but there's no block with that id");
      }
    }
  }
  if (!blocks) return;
  // The label grows at each level, as in "section 'main' block 'a' block 'b'", so a message shows
  // the way to a nested block.
  for (const auto& [id, block] : blocks->items()) check_block_limits(label + " block '" + id + "'", block, problems);
}

// Accepts a null schema and then does nothing, which lets callers pass on a failed lookup. Ids the
// schema doesn't know are skipped.
void check_instance_settings(const std::string& label, const json* schema_settings, const json& instance,
                             Problems& problems) {
  const auto* settings = object_member(instance, "settings");
  if (!schema_settings || !schema_settings->is_array() || !settings) return;
  for (const auto& [id, value] : settings->items()) {
    const auto* setting = setting_with_id(*schema_settings, id);
    if (!setting) continue;
    if (auto problem = check_rich_text_value(*setting, value)) {
      problems.push_back(label + ": setting '" + id + "' " + *problem);
    }
  }
}

// Here schema belongs to the parent that holds the blocks, and may be null. It is needed because a
// parent can define its block types itself.
void check_instance_blocks(const std::filesystem::path& theme, const std::string& label, const json* schema,
                           const json& instance, Problems& problems) {
  const auto* blocks = object_member(instance, "blocks");
  if (!blocks) return;
  for (const auto& [id, block] : blocks->items()) {
    const auto* type = text_member(block, "type");
    if (!type) continue;
    // Theme blocks ("@theme") and app blocks ("@app") have no schema of their own here.
    std::shared_ptr<const json> loaded;
    const json* block_schema = nullptr;
    if (!type->starts_with("@") && is_valid_id(*type)) {
      // A definition in the parent's schema wins over a file of the same name in blocks/, which is
      // loaded only when the parent has none. In both cases block_schema is a plain pointer: into
      // the parent's schema, or into the one that loaded keeps alive through the calls below.
      block_schema = defined_block(schema, *type);
      if (!block_schema && (loaded = schema_file(theme / "blocks" / (*type + ".liquid")))) block_schema = loaded.get();
    }
    const auto block_label = label + " block '" + id + "' (" + *type + ")";
    check_instance_settings(block_label, block_schema ? member(*block_schema, "settings") : nullptr, block, problems);
    // The block now acts as the parent, so its own schema is searched first for the types of the
    // blocks inside it. Blocks without a schema are still entered, because those nested in them
    // may have one.
    check_instance_blocks(theme, block_label, block_schema, block, problems);
  }
}

std::optional<json> load_file_schema(const std::filesystem::path& theme, std::string_view path) {
  const auto schema = schema_file(theme / path);
  if (!schema) return std::nullopt;
  // Returns a copy, so the caller can change it without touching the shared schema.
  return *schema;
}

}  // namespace quillmere::theme
