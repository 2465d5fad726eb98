#include "quillmere/agent/tools/set_translations.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/validate.h"
#include "quillmere/files/files.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/json/editor.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kSetTranslationsDescription =
    R"~(Add or change translation keys in a locales/*.json file without editing its JSON by hand. `entries` maps dotted keys to text, e.g. {"sections.testimonials.name": "Testimonials"}. Use it for the t: labels in schemas (locales/*.schema.json) and for storefront text (locales/*.json).)~";

// `key_path` runs from the outermost object to the key itself; `text` stays a JSON string value,
// ready for json_set_value.
struct Entry {
  std::vector<std::string> key_path;
  Json text;
};

bool is_blank(std::string_view piece) { return text::trim(piece).empty(); }

// "t:sections.faq.name" -> sections, faq, name; the pieces stay as written.
std::vector<std::string> key_pieces(std::string_view key) {
  key = text::trim(key);
  while (key.starts_with("t:")) key.remove_prefix(2);
  // There is at least one piece, even for an empty key. "a..b" and "a." each give an empty piece,
  // which set_translations refuses as blank.
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const auto dot = key.find('.', start);
    pieces.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return pieces;
}

// The two tests are independent: "en.default.schema.json" passes both, "en.default.json" only the
// second and "fr.json" neither.
bool is_schema_locale(std::string_view name) { return name.ends_with(".schema.json"); }
bool is_default_locale(std::string_view name) { return name.find(".default.") != std::string_view::npos; }

// The text with every entry set; an empty file starts as an empty object.
Result<std::string> apply_entries(std::string text, const std::vector<Entry>& entries, bool keep_existing) {
  if (text::trim(text).empty()) text = "{}\n";
  for (const auto& entry : entries) {
    auto set = theme::json_set_value(text, entry.key_path, entry.text, keep_existing);
    if (!set) return fail(set.error());
    text = std::move(set->text);
  }
  return text;
}

// The other locale files of the main file's kind, by name in byte order.
Result<std::vector<std::string>> sibling_locales(const fs::path& locales, std::string_view main_name) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(locales, ec);
  // A new default file may be the first in a folder yet to be made.
  if (ec == std::errc::no_such_file_or_directory) return names;
  if (ec) return fail(ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    auto name = it->path().filename().string();
    // For "en.default.json" this takes "fr.json" but not "fr.schema.json"; for
    // "en.default.schema.json" it is the other way round.
    if (name.ends_with(".json") && is_schema_locale(name) == is_schema_locale(main_name) && name != main_name &&
        !is_default_locale(name)) {
      names.push_back(std::move(name));
    }
  }
  // Directory order is unspecified; sorting makes the order of writes and of reported paths
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

nlohmann::json set_translations_tool() {
  return build_tool_schema(
      "set_translations", kSetTranslationsDescription,
      Json::object({{"path", Json::object({{"type", "string"}})},
                    {"entries", Json::object({{"type", "object"},
                                              {"additionalProperties", Json::object({{"type", "string"}})}})}}),
      {"path", "entries"});
}

Result<ToolOutput> set_translations(const fs::path& project_folder, const Json& arguments) {
  auto path_arg = require_string_arg(arguments, "path");
  if (!path_arg) return fail(path_arg.error());
  std::string_view path_view = text::trim(*path_arg);
  while (path_view.starts_with("./")) path_view.remove_prefix(2);
  const std::string path(path_view);
  static constexpr std::string_view kLocales = "locales/";
  // "locales/fr.json" gives "fr.json". The name stays empty without the prefix, and one that still
  // holds a slash lies in a subfolder and is refused.
  const std::string name = path.starts_with(kLocales) ? path.substr(kLocales.size()) : std::string();
  if (!path.starts_with(kLocales) || name.find('/') != std::string::npos || !name.ends_with(".json")) {
    return fail("set_translations only works on locales/*.json files");
  }

  const auto entries_it = arguments.find("entries");
  if (entries_it == arguments.end() || !entries_it->is_object() || entries_it->empty()) {
    return fail("`entries` must map keys to text, e.g. {\"sections.faq.name\": \"FAQ\"}");
  }
  // All entries are collected before any file is read or written, so one bad key or value refuses
  // the whole call.
  std::vector<Entry> entries;
  for (const auto& [key, value] : entries_it->items()) {
    if (!value.is_string()) return fail("The value for " + curly_quoted(key) + " must be text");
    auto pieces = key_pieces(key);
    if (std::any_of(pieces.begin(), pieces.end(), is_blank)) {
      return fail(curly_quoted(key) + " isn't a dotted key like sections.faq.name");
    }
    entries.push_back({std::move(pieces), value});
  }

  auto full = check_theme_path(project_folder, path, WriteCheck::on);
  if (!full) return fail(full.error());
  std::string old_text;
  // A file that doesn't exist leaves `old_text` empty and starts as a new object. One that exists
  // but can't be read must stop here, or the save would replace its contents with just the new
  // keys.
  if (auto bytes = read_project_file(*full)) {
    old_text = std::move(*bytes);
  } else if (exists_at(*full)) {
    return fail(bytes.error());
  }
  // False lets the given text replace what a key already holds in the main file.
  auto new_text = apply_entries(old_text, entries, false);
  if (!new_text) return fail(path + ": " + new_text.error() + ". Fix it with edit_file first.");
  std::string summary =
      "Set " + std::to_string(entries.size()) + " key" + (entries.size() == 1 ? "" : "s") + " in " + path + ".";

  // The main file's own refusals come first, so a refused save never leaves
  // the other languages changed.
  if (auto refused = check_theme_save(path, *full, *new_text); !refused) return fail(refused.error());

  std::vector<std::string> others_written;
  // Only a default locale spreads its keys; a call for "locales/fr.json" changes that file alone.
  if (is_default_locale(name)) {
    auto siblings = sibling_locales(full->parent_path(), name);
    if (!siblings) return fail(siblings.error());
    for (const auto& sibling : *siblings) {
      const std::string sibling_path = std::string(kLocales) + sibling;
      auto sibling_full = check_theme_path(project_folder, sibling_path, WriteCheck::on);
      // A sibling that fails the path check, can't be read, isn't valid UTF-8 or can't take the
      // entries is skipped, so one bad language file doesn't block the rest.
      if (!sibling_full) continue;
      auto text = read_project_file(*sibling_full);
      if (!text || !text::is_valid_utf8(*text)) continue;
      // True keeps a key the sibling already has, so existing translations aren't overwritten. A
      // file that has them all comes out unchanged and is neither written nor counted.
      auto updated = apply_entries(*text, entries, true);
      if (!updated || *updated == *text) continue;
      if (auto written = replace_project_file(*sibling_full, *updated); !written) {
        // Earlier siblings may be on disk by now, so the result names them, which a plain fail
        // could not. The failed one isn't listed, as paths are added only after a successful
        // write.
        return ToolOutput{written.error(), std::move(others_written), false};
      }
      others_written.push_back(sibling_path);
    }
    if (!others_written.empty()) {
      summary += " Also added them to " + std::to_string(others_written.size()) + " other language file" +
                 (others_written.size() == 1 ? "" : "s") + " in this language until they're translated.";
    }
  }

  auto saved = save_theme_file(path, *full, *new_text, summary);
  // The siblings are not rolled back when this last save fails; their paths go out with the error.
  if (!saved) return ToolOutput{saved.error(), std::move(others_written), false};
  // The save's own paths stay first and the siblings follow in the order they were written.
  saved->paths.insert(saved->paths.end(), others_written.begin(), others_written.end());
  return saved;
}

}  // namespace quillmere::agent::tools
