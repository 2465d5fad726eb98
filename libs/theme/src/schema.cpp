/*
 * Reads what a theme's files say about themselves: the schema JSON inside Liquid files, the
 * translations its "t:" labels point to, display names, theme facts and file listings. A label
 * check runs through several of these in turn: extract_schema cuts the JSON out,
 * collect_translation_keys gathers its labels, and resolve_translation looks each one up in the
 * locale file that load_schema_locale picks. Unreadable files and folders mostly show up as empty
 * results or fallback names instead of errors.
 */
#include "quillmere/theme/schema.h"

#include <algorithm>
#include <set>

#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/file_cache.h"

namespace quillmere::theme {
namespace {

constexpr std::string_view kTranslationPrefix = "t:";

// Trims white space and "-" markers from both ends of a Liquid tag's name.
std::string_view tag_name(std::string_view s) {
  // Repeats until a pass removes nothing, because removing a marker can expose white space. For "-
  // schema -" the first pass leaves " schema ", the second "schema", and the third finds no
  // change.
  for (;;) {
    const auto before = s.size();
    s = text::trim(s);
    while (!s.empty() && s.front() == '-') s.remove_prefix(1);
    while (!s.empty() && s.back() == '-') s.remove_suffix(1);
    if (s.size() == before) return s;
  }
}

void collect_keys(const nlohmann::json& value, std::set<std::string>& seen, std::vector<std::string>& out) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // The set drops repeats while the vector keeps the order of first appearance. Only values are
    // looked at, never member names.
    if (std::string_view(s).starts_with(kTranslationPrefix) && seen.insert(s).second) out.push_back(s);
  } else if (value.is_array() || value.is_object()) {
    for (const auto& child : value) collect_keys(child, seen, out);
  }
}


}  // namespace

// Walks the Liquid tags in order and parses the text between the first schema tag and the next
// endschema tag. Gives nothing when either tag is missing or the text between them isn't valid
// JSON.
std::optional<nlohmann::json> extract_schema(std::string_view liquid) {
  std::size_t pos = 0;
  std::optional<std::size_t> body_start;
  for (;;) {
    const std::size_t open = liquid.find("{%", pos);
    if (open == std::string_view::npos) return std::nullopt;
    // A "%}" overlapping the opening "{%" (as in "{%}") doesn't close the tag.
    const std::size_t close = liquid.find("%}", open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    const auto name = tag_name(liquid.substr(open + 2, close - open - 2));
    if (name == "schema") {
      // Only the first schema tag sets the start, so a second one before endschema doesn't move
      // it.
      if (!body_start) body_start = close + 2;
    } else if (name == "endschema" && body_start) {
      auto parsed = text::parse_json(liquid.substr(*body_start, open - *body_start));
      if (!parsed) return std::nullopt;
      return std::move(*parsed);
    }
    pos = close + 2;
  }
}

// Returns a path relative to the theme, not the file's content. The path may name a file that
// doesn't exist, so the reader has to cope with that.
std::string load_schema_locale(const fs::path& theme) {
  static constexpr std::string_view kSuffix = ".default.schema.json";
  std::error_code ec;
  std::optional<std::string> first;
  for (fs::directory_iterator it(theme / "locales", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Directory order isn't fixed, so the alphabetically smallest name is taken to give the same
    // answer on every run.
    if (std::string_view(name).ends_with(kSuffix) && (!first || name < *first)) first = name;
  }
  return "locales/" + (first ? text::to_valid_utf8(*first) : std::string("en.default.schema.json"));
}

// Follows the dotted key one object at a time: "t:a.b" looks up "a" in the locale, then "b" inside
// it. A missing step, or a step into something that isn't an object, gives nothing.
std::optional<std::string> resolve_translation(std::string_view label, const nlohmann::json& locale) {
  if (!label.starts_with(kTranslationPrefix)) return std::nullopt;
  std::string_view rest = label.substr(kTranslationPrefix.size());
  const nlohmann::json* current = &locale;
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string piece(rest.substr(0, dot));
    if (!current->is_object()) return std::nullopt;
    const auto it = current->find(piece);
    if (it == current->end()) return std::nullopt;
    current = &*it;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A key that stops at a whole group of translations has no text of its own and counts as
  // unresolved.
  if (!current->is_string()) return std::nullopt;
  return current->get<std::string>();
}

std::vector<std::string> collect_translation_keys(const nlohmann::json& value) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  collect_keys(value, seen, out);
  return out;
}

// Lists the "t:" labels in a section's or block's schema that the theme's default schema locale
// can't resolve. Other paths, and files without a readable schema, give an empty list.
std::vector<std::string> missing_translation_keys(const fs::path& theme, std::string_view path,
                                                  std::string_view file_text) {
  path = text::trim(path);
  while (path.starts_with("./")) path.remove_prefix(2);
  if (!path.ends_with(".liquid") || !(path.starts_with("sections/") || path.starts_with("blocks/"))) return {};
  const auto schema = extract_schema(file_text);
  if (!schema) return {};
  auto keys = collect_translation_keys(*schema);
  if (keys.empty()) return {};
  static const nlohmann::json kNoLocale;
  const auto locale = theme_json_file(theme / load_schema_locale(theme));
  // With no readable locale each lookup runs against null and fails, so all the keys are reported
  // as missing.
  std::erase_if(keys, [&](const std::string& key) {
    return resolve_translation(key, locale ? *locale : kNoLocale).has_value();
  });
  return keys;
}

// Turns nested objects into dotted keys: {"a": {"b": "x"}} becomes the entry "a.b" with the text
// "x". Arrays, numbers and other values are left out.
void flatten_locale(const nlohmann::json& value, const std::string& prefix, std::vector<LocaleEntry>& out) {
  if (value.is_string()) {
    out.push_back({prefix, value.get<std::string>()});
  } else if (value.is_object()) {
    for (const auto& [name, child] : value.items())
      flatten_locale(child, prefix.empty() ? name : prefix + "." + name, out);
  }
}

// Makes a readable name from an id: "image_banner" becomes "Image banner".
std::string humanize_id(std::string_view id) {
  std::string spaced(id);
  std::replace_if(
      spaced.begin(), spaced.end(), [](char c) { return c == '-' || c == '_' || c == '.'; }, ' ');
  return text::upper_first(spaced);
}

// An unresolved "t:" name gives an empty string here, so a caller can tell that the translation is
// lacking. section_display_name falls back to the id in that case.
std::string display_name(const nlohmann::json& locale, const nlohmann::json& item, std::string_view fallback_id) {
  if (item.is_object()) {
    const auto it = item.find("name");
    if (it != item.end() && it->is_string()) {
      const auto& name = it->get_ref<const std::string&>();
      if (std::string_view(name).starts_with(kTranslationPrefix)) return resolve_translation(name, locale).value_or("");
      return name;
    }
  }
  return humanize_id(fallback_id);
}

std::string section_display_name(const nlohmann::json& locale, const std::optional<std::string>& name,
                                 std::string_view fallback_id) {
  if (name) {
    if (std::string_view(*name).starts_with(kTranslationPrefix)) {
      if (auto resolved = resolve_translation(*name, locale)) return *resolved;
      return humanize_id(fallback_id);
    }
    // A blank name is treated like a missing one, so the result doesn't become an empty label.
    if (!text::trim(*name).empty()) return *name;
  }
  return humanize_id(fallback_id);
}

ThemeInfo read_theme_info(const fs::path& theme) {
  ThemeInfo info;
  const auto schema = theme_json_file(theme / "config" / "settings_schema.json");
  if (!schema || !schema->is_array()) return info;
  for (const auto& element : *schema) {
    if (!element.is_object()) continue;
    const auto name = element.find("name");
    if (name == element.end() || *name != "theme_info") continue;
    auto field = [&](const char* key) {
      const auto it = element.find(key);
      if (it == element.end() || !it->is_string()) return std::string();
      // Trims first, then keeps at most 60 characters, so leading white space doesn't use up the
      // limit.
      return std::string(text::take_chars(text::trim(it->get_ref<const std::string&>()), 60));
    };
    info.theme_name = field("theme_name");
    info.theme_version = field("theme_version");
    info.theme_author = field("theme_author");
    break;
  }
  return info;
}

// Returns the names without the suffix, sorted because directory order isn't fixed. A missing
// folder gives an empty list, since the error code ends the loop before it starts.
std::vector<std::string> list_files_with_suffix(const fs::path& theme, std::string_view subfolder,
                                                std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(theme / subfolder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = text::to_valid_utf8(it->path().filename().string());
    if (std::string_view(name).ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Looks only one level down: entries in the folder that aren't folders count, and so does each
// entry inside its direct subfolders. A folder nested deeper counts as one entry, whatever it
// holds.
std::uint64_t count_theme_files(const fs::path& folder, std::uint64_t running_total) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The listing's own entry type answers both questions without a stat per
    // file (Theme Check recounts on every run, cache hits included).
    std::error_code entry_ec;
    // Asked before is_directory, which follows links. A link to a folder thus counts as one entry
    // and is never walked.
    const bool is_link = it->is_symlink(entry_ec);
    if (entry_ec) continue;
    const bool is_folder = !is_link && it->is_directory(entry_ec);
    if (entry_ec) continue;
    if (!is_folder) {
      ++running_total;
      continue;
    }
    std::error_code inner_ec;
    for (fs::directory_iterator inner(it->path(), inner_ec), inner_end; !inner_ec && inner != inner_end;
         inner.increment(inner_ec))
      ++running_total;
  }
  return running_total;
}

// Allows 1 to 100 ASCII letters, digits, hyphens and underscores. Callers build file names from
// ids that pass, so slashes and dots must stay excluded or an id could name a file in another
// folder.
bool is_valid_id(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Expects an object that maps ids to instances, such as "sections" or "blocks", and adds to the
// counts already there. Nested blocks are counted along with their parents, even when a parent has
// no text type.
void collect_block_types(const nlohmann::json& value, TypeCounts& counts) {
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_object()) continue;
    const auto type = member.find("type");
    if (type != member.end() && type->is_string()) ++counts[type->get<std::string>()];
    const auto blocks = member.find("blocks");
    if (blocks != member.end()) collect_block_types(*blocks, counts);
  }
}

}  // namespace quillmere::theme
