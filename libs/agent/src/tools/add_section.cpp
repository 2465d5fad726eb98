/*
 * Adds a section to a JSON page template in one checked write and holds the path and id helpers
 * for it. add_section_to_template resolves the page, reads its text, loads the section's schema,
 * checks settings and blocks against it, picks an id and a place in the order, then edits the text
 * and validates the result. The write is the last step, after every check, so a refused call
 * leaves the template untouched. The parsed document is used only for lookups, while the edits are
 * applied to the text that was read. Ids draw on a token source passed in by the caller.
 */
#include "quillmere/agent/tools/add_section.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/validate.h"
#include "quillmere/files/files.h"
#include "quillmere/text/join.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/guard/verdict.h"
#include "quillmere/theme/json/editor.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"
#include "quillmere/workspace/random_token.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kAddSectionDescription =
    R"~(Put a section on a page in one step: adds it to the page's template (templates/<page>.json) with its settings and blocks, in the right place in the order. Settings and block types are checked against the section's schema. Use it instead of editing templates/*.json by hand to add a section.)~";

// Shopify's limit of sections on one page template.
constexpr std::size_t kMaxPageSections = theme::MAX_TEMPLATE_SECTIONS;

// Shrinks the caller's view in place and strips repeats too, so "sections/sections/a" becomes "a".
// The prefix must not be empty: every text starts with an empty one, and the loop would not end.
void remove_prefixes(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

// Same rule at the other end: "a.json.json" becomes "a", and an empty suffix would loop forever.
void remove_suffixes(std::string_view& text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
}

// Only the shape of the path is settled here; the path guard runs later, in
// add_section_to_template. A name that already starts with "templates/" comes back from
// page_template_of unchanged, so "templates/page.liquid" gets this far and is refused by its
// ending.
Result<std::string> page_template_path(const Json& arguments) {
  auto page = require_string_arg(arguments, "page");
  if (!page) return fail(page.error());
  std::string path = page_template_of(*page);
  if (path.size() < 5 || !path.ends_with(".json")) {
    return fail("Sections go on JSON page templates (templates/<page>.json).");
  }
  return path;
}

// A theme file's text, read only where the path guard lets it; none when it is
// refused or can't be read, so a link never leads out of the theme.
std::optional<std::string> read_guarded(const fs::path& project_folder, const std::string& path) {
  auto full = check_theme_path(project_folder, path, WriteCheck::off);
  if (!full) return std::nullopt;
  auto bytes = read_project_file(*full);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The text entries of the schema's enabled_on or disabled_on "templates" list.
std::optional<std::vector<std::string>> template_list(const Json& schema, std::string_view key) {
  const Json& list = member_of(member_of(schema, key), "templates");
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : list) {
    if (entry.is_string()) names.push_back(entry.get<std::string>());
  }
  return names;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The type is what stands before the first dot: "templates/page.about.json" gives "page.about" and
// then "page". Without a dot, find returns npos and substr keeps the whole name.
std::string page_type_of(std::string_view path) {
  remove_prefixes(path, "templates/");
  remove_suffixes(path, ".json");
  return std::string(path.substr(0, path.find('.')));
}

// Builds the list for the refusal message in build_blocks. "@app" is left out because build_blocks
// refuses it as a type, and "@theme" is spelled out, so "text, @theme" reads "text, any theme
// block (blocks/)".
std::string accepted_blocks(const Json& definitions) {
  std::vector<std::string> types;
  for (const auto& definition : definitions) {
    const Json& type = member_of(definition, "type");
    if (type.is_string() && type.get<std::string>() != "@app") types.push_back(type.get<std::string>());
  }
  if (types.empty()) return "no blocks";
  std::string list = text::join(types, ", ");
  static constexpr std::string_view kTheme = "@theme";
  static constexpr std::string_view kAnyThemeBlock = "any theme block (blocks/)";
  // The search resumes behind the inserted words, which are longer than the marker they replace,
  // so they are not scanned again.
  for (auto at = list.find(kTheme); at != std::string::npos; at = list.find(kTheme, at + kAnyThemeBlock.size())) {
    list.replace(at, kTheme.size(), kAnyThemeBlock);
  }
  return list;
}

// Both members hold the same ids. The array is what carries the order, since a nlohmann::json
// object sorts its keys.
struct Blocks {
  Json order = Json::array();
  Json instances = Json::object();
};

// Turns the "blocks" argument into instances with fresh ids, in the order given. The first bad
// block ends the call with an error, so a partial list is not returned.
Result<Blocks> build_blocks(const fs::path& project_folder, const std::string& section_type, const Json& schema,
                            const Json& given, const RandomTokenSource& random_token) {
  Blocks blocks;
  // A missing argument, or one that isn't an array, counts as no blocks rather than as an error.
  if (!given.is_array()) return blocks;
  // The conditional yields a temporary, which the const reference keeps alive to the end of the
  // function. With no "blocks" list in the schema the definitions are empty, and any block given
  // is refused below.
  const Json& definitions = member_of(schema, "blocks").is_array() ? member_of(schema, "blocks") : Json::array();
  const bool takes_theme_blocks = std::any_of(definitions.begin(), definitions.end(), [](const Json& definition) {
    return member_of(definition, "type") == Json("@theme");
  });
  std::set<std::string> ids;
  std::size_t number = 0;
  for (const auto& element : given) {
    // Counted from 1, so the message for the first element says "Block 1".
    ++number;
    const Json& raw_type = member_of(element, "type");
    const std::string type(raw_type.is_string() ? text::trim(raw_type.get_ref<const std::string&>()) : "");
    // Names with "@" are markers in a schema, such as "@theme", and not types that an instance can
    // have.
    if (type.empty() || type.starts_with('@')) return fail("Block " + std::to_string(number) + " needs a block type.");
    // Must come before the lookup below, which puts the type into a file path.
    if (!theme::is_valid_id(type))
      return fail(curly_quoted(type) + " isn't a block type. Use a name from the theme map.");

    // The schema that owns the block's settings. A definition in the section comes first, and the
    // first match wins; a file in blocks/ is tried only when no definition has that type.
    std::optional<Json> owner;
    for (const auto& definition : definitions) {
      if (member_of(definition, "type") == Json(type)) {
        owner = definition;
        break;
      }
    }
    // A type that starts with "_" is taken only when the section's definitions name it, so
    // "@theme" alone doesn't open it.
    if (!owner && takes_theme_blocks && !type.starts_with('_')) {
      if (auto file = read_guarded(project_folder, "blocks/" + type + ".liquid")) {
        // A block file without a readable schema is still accepted, but as a block with no
        // settings, so any setting given for it is refused.
        owner = theme::extract_schema(*file).value_or(Json::object());
      }
    }
    if (!owner) {
      return fail("The " + section_type + " section doesn't take " + curly_quoted(type) +
                  " blocks. It takes: " + accepted_blocks(definitions) + ".");
    }
    const Json& block_settings = member_of(element, "settings");
    // A null pointer stands for "no settings given", which check_setting_ids turns into an empty
    // object.
    auto settings = check_setting_ids(element.is_object() && element.contains("settings") ? &block_settings : nullptr,
                                      *owner, "The " + curly_quoted(type) + " block");
    if (!settings) return fail(settings.error());
    const auto id = make_instance_id(type, ids, random_token);
    // Must follow each new id, or a later block of the same type could be given the same one and
    // overwrite this entry.
    ids.insert(id);
    Json& block = blocks.instances[id];
    block["settings"] = std::move(*settings);
    block["type"] = type;
    blocks.order.push_back(id);
  }
  return blocks;
}

}  // namespace

// Accepts the loose forms a page name can come in: " ./product.json " and "product" both give
// "templates/product.json". A name that starts with "templates/" is returned as it is, whatever
// its ending, so callers have to check that themselves.
std::string page_template_of(std::string_view page) {
  std::string_view view = text::trim(page);
  remove_prefixes(view, "./");
  if (view.starts_with("templates/")) return std::string(view);
  remove_suffixes(view, ".json");
  return "templates/" + std::string(view) + ".json";
}

// Falls back to the home page when the arguments hold no page text, whereas page_template_path
// reports that as an error.
std::string section_page_template(const Json& arguments) {
  return page_template_of(has_text_member(arguments, "page") ? text_member(arguments, "page") : "index");
}

// "sections/rich-text.liquid" and "rich-text" both give "rich-text". The result may still be empty
// or malformed, so it needs the is_valid_id check before it is used in a path.
std::string section_type_of(std::string_view type) {
  std::string_view view = text::trim(type);
  remove_prefixes(view, "sections/");
  remove_suffixes(view, ".liquid");
  return std::string(view);
}

// The names here must match those add_section_to_template reads. When both "after" and "position"
// are given, a non-empty "after" wins, and "end" is the same as leaving "position" out.
nlohmann::json add_section_tool() {
  return build_tool_schema(
      "add_section", kAddSectionDescription,
      Json::object(
          {{"page",
            Json::object(
                {{"type", "string"},
                 {"description",
                  R"~(The page template, e.g. "index" (home page), "product", or "templates/page.about.json")~"}})},
           {"type", Json::object({{"type", "string"},
                                  {"description",
                                   R"~(The section file name in sections/, without .liquid, e.g. "rich-text")~"}})},
           {"settings",
            Json::object({{"type", "object"}, {"description", "Setting ids and values from the section's schema"}})},
           {"blocks",
            Json::object({{"type", "array"},
                          {"items", Json::object({{"type", "object"},
                                                  {"properties",
                                                   Json::object({{"type", Json::object({{"type", "string"}})},
                                                                 {"settings", Json::object({{"type", "object"}})}})},
                                                  {"required", Json::array({"type"})}})}})},
           {"after",
            Json::object(
                {{"type", "string"},
                 {"description",
                  R"~(Id of the section on that page to put it after (see the template); default: the end)~"}})},
           {"position", Json::object({{"type", "string"}, {"enum", Json::array({"start", "end"})}})}}),
      {"page", "type"});
}

// Joins a cleaned type name and six random letters or digits: "_Image-Banner" gives
// "image_banner_" plus the suffix. The token source must keep yielding ASCII letters or digits and
// must vary, because both loops below run until they have a full, unused id.
std::string make_instance_id(std::string_view type, const std::set<std::string>& ids_in_use,
                             const RandomTokenSource& random_token) {
  remove_prefixes(type, "_");
  std::string prefix;
  for (const char c : type) {
    if (c >= 'A' && c <= 'Z') {
      prefix += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      prefix += c;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // One "_" per character, not per byte of a longer UTF-8 sequence.
      prefix += '_';
    }
  }
  for (;;) {
    std::string suffix;
    // One token may hold too few usable characters, so more are drawn until there are six: "A-9"
    // and then "xYz7" make "a9xyz7".
    while (suffix.size() < 6) {
      for (const char c : random_token()) {
        if (suffix.size() == 6) break;
        if (c >= 'A' && c <= 'Z') {
          suffix += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
          suffix += c;
        }
      }
    }
    std::string id = prefix + "_" + suffix;
    if (!ids_in_use.contains(id)) return id;
  }
}

// Checks ids only; the values are returned as given. Absent and null settings both become an empty
// object.
Result<nlohmann::json> check_setting_ids(const nlohmann::json* given, const nlohmann::json& owner_schema,
                                         std::string_view label) {
  if (given == nullptr || given->is_null()) return Json::object();
  if (!given->is_object()) {
    return fail("Settings for " + std::string(label) + " must be an object of setting ids and values.");
  }
  std::vector<std::string> known;
  const Json& settings = member_of(owner_schema, "settings");
  if (settings.is_array()) {
    for (const auto& setting : settings) {
      // Schema entries such as headers have no id and hold no value, so they don't count as
      // settings.
      const Json& id = member_of(setting, "id");
      if (id.is_string()) known.push_back(id.get<std::string>());
    }
  }
  // All unknown ids are gathered first, so one reply names every wrong id along with the valid
  // ones.
  std::vector<std::string> unknown;
  for (const auto& [key, value] : given->items()) {
    if (!contains(known, key)) unknown.push_back(curly_quoted(key));
  }
  if (!unknown.empty()) {
    return fail(std::string(label) + " has no setting " + text::join(unknown, ", ") +
                ". Its settings: " + (known.empty() ? std::string("none") : text::join(known, ", ")) + ".");
  }
  return *given;
}

// The form bound to the tool; the other overload lets the caller choose the tokens and so the ids.
Result<ToolOutput> add_section_to_template(const fs::path& project_folder, const Json& arguments) {
  return add_section_to_template(project_folder, arguments, workspace::random_token);
}

Result<ToolOutput> add_section_to_template(const fs::path& project_folder, const Json& arguments,
                                           const RandomTokenSource& random_token) {
  auto page_path = page_template_path(arguments);
  if (!page_path) return fail(page_path.error());
  const std::string& page = *page_path;
  // Checked for writing from the start, since the final write goes to this same path.
  auto full = check_theme_path(project_folder, page, WriteCheck::on);
  if (!full) return fail(full.error());
  auto old_text = read_project_file(*full);
  if (!old_text) return fail("There's no " + page + ". Pages are the templates/*.json files in the theme map.");
  const auto document = theme::parse_theme_json(*old_text);
  if (!document) return fail(page + " isn't valid JSON; fix it first.");

  auto type_arg = require_string_arg(arguments, "type");
  if (!type_arg) return fail(type_arg.error());
  const std::string type = section_type_of(*type_arg);
  if (!theme::is_valid_id(type)) {
    return fail(curly_quoted(type) + " isn't a section type. Use a name from the theme map, like image-banner.");
  }
  const std::string section_path = "sections/" + type + ".liquid";
  const auto section_text = read_guarded(project_folder, section_path);
  if (!section_text) {
    return fail("There's no section " + curly_quoted(type) + " (" + section_path +
                "). Create it first, or pick one from the theme map.");
  }
  // A section without a readable schema goes on with an empty one: no page limits, but also no
  // settings or blocks that it would accept.
  const Json schema = theme::extract_schema(*section_text).value_or(Json::object());

  auto missing = theme::missing_translation_keys(project_folder, section_path, *section_text);
  if (!missing.empty()) {
    // Shortens only the message; the refusal itself was decided on the full list.
    if (missing.size() > MAX_LISTED_LABELS) missing.resize(MAX_LISTED_LABELS);
    return fail(section_path + " uses schema labels that don't exist in " + theme::load_schema_locale(project_folder) +
                ": " + text::join(missing, ", ") +
                ". Shopify refuses to upload it, so it can't go on a page yet. Add them with set_translations, save " +
                section_path + " again (so it uploads), then add it.");
  }

  const std::string page_type = page_type_of(page);
  const auto enabled = template_list(schema, "enabled_on");
  const auto disabled = template_list(schema, "disabled_on");
  // For "templates/product.json" the type is "product": enabled_on ["index"] refuses it, ["*"] or
  // ["product"] lets it through. When both lists are present, a match in disabled_on refuses the
  // page even if enabled_on allows it.
  if ((enabled && !contains(*enabled, "*") && !contains(*enabled, page_type)) ||
      (disabled && (contains(*disabled, "*") || contains(*disabled, page_type)))) {
    return fail("The " + type + " section can't go on the " + page_type + " page (its schema limits where it's used).");
  }

  const Json& given_settings = member_of(arguments, "settings");
  auto settings = check_setting_ids(arguments.is_object() && arguments.contains("settings") ? &given_settings : nullptr,
                                    schema, "The " + type + " section");
  if (!settings) return fail(settings.error());
  auto blocks = build_blocks(project_folder, type, schema, member_of(arguments, "blocks"), random_token);
  if (!blocks) return fail(blocks.error());

  Json instance = Json::object();
  instance["settings"] = std::move(*settings);
  instance["type"] = type;
  // Counted before the order is moved into the instance, because the final message still needs the
  // number.
  const std::size_t block_count = blocks->order.size();
  if (block_count > 0) {
    instance["block_order"] = std::move(blocks->order);
    instance["blocks"] = std::move(blocks->instances);
  }

  const Json& order_list = member_of(*document, "order");
  if (!order_list.is_array()) return fail(page + " has no \"order\" list.");
  std::vector<std::string> order;
  for (const auto& entry : order_list) {
    if (entry.is_string()) order.push_back(entry.get<std::string>());
  }
  // Tested before the new id is inserted, so a page one below the limit can still take a section.
  // The message spells out the number itself and has to follow kMaxPageSections.
  if (order.size() >= kMaxPageSections) {
    return fail(page + " already has 25 sections, Shopify's limit. Remove one first.");
  }

  std::set<std::string> ids_in_use;
  // Taken from the "sections" object and not from the order, so an entry that the order doesn't
  // list can't be given a twin id.
  if (const Json& sections = member_of(*document, "sections"); sections.is_object()) {
    for (const auto& [key, value] : sections.items()) ids_in_use.insert(key);
  }
  const std::string id = make_instance_id(type, ids_in_use, random_token);

  // Index the new id will have. With order a, b, c and "after" b, found is at 1 and at becomes 2,
  // giving a, b, new, c. An unknown "after" id is an error rather than a silent move to the end.
  std::size_t at = order.size();
  const Json& after = member_of(arguments, "after");
  if (after.is_string() && !after.get_ref<const std::string&>().empty()) {
    const auto& after_id = after.get_ref<const std::string&>();
    const auto found = std::find(order.begin(), order.end(), after_id);
    if (found == order.end()) {
      return fail("There's no section " + curly_quoted(after_id) +
                  " on this page. Its sections, in order: " + text::join(order, ", ") + ".");
    }
    at = static_cast<std::size_t>(found - order.begin()) + 1;
  } else if (member_of(arguments, "position") == Json("start")) {
    at = 0;
  }
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
  // Worked out after the insert, so order.size() includes the new id: with four entries, at 3 is
  // the end and at 2 is "after" order[1]. The first section on an empty page counts as "at the
  // top".
  const std::string place = at == 0                  ? "at the top"
                            : at + 1 == order.size() ? "at the end"
                                                     : "after " + curly_quoted(order[at - 1]);

  // The second edit works on the output of the first, so the new instance and the new order reach
  // the file together.
  auto added = theme::json_add_members(*old_text, id, instance);
  if (!added) return fail(page + ": " + added.error());
  auto new_text = theme::json_replace_order(*added, Json(order));
  if (!new_text) return fail(page + ": " + new_text.error());

  // A refusal by the guard ends the call at once, while the findings of both validators are
  // collected and joined, so one reply can list them all.
  if (auto refusal = theme::guard::check_hard_rules(page, *old_text, *new_text)) return fail(*refusal);
  auto problems = validate_theme_file(page, *new_text);
  for (auto& problem : theme::check_theme_data_file(project_folder, page, *new_text)) {
    problems.push_back(std::move(problem));
  }
  if (!problems.empty()) return fail(page + ": " + text::join(problems, "; "));

  if (auto written = replace_project_file(*full, *new_text); !written) {
    return fail(written.error());
  }
  const std::string blocks_part =
      block_count > 0 ? ", with " + std::to_string(block_count) + " block" + (block_count == 1 ? "" : "s") : "";
  return ToolOutput{"Added the " + type + " section to " + page + " as " + curly_quoted(id) + ", " + place +
                        blocks_part + ". Page order now: " + text::join(order, ", ") + ".",
                    {page},
                    true};
}

}  // namespace quillmere::agent::tools
