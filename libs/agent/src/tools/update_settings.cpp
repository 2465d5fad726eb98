/*
 * Sets one setting on the existing instances of a section or block type across the theme's JSON
 * files, in two phases. The first reads, edits and checks each file in memory and collects the
 * changed texts; the second writes them. A refusal in the first phase ends the call with nothing
 * written. A failed write in the second leaves the earlier files changed, and the result lists
 * them.
 */
#include "quillmere/agent/tools/update_settings.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "quillmere/agent/policy.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/validate.h"
#include "quillmere/files/files.h"
#include "quillmere/text/join.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/guard/verdict.h"
#include "quillmere/theme/json/editor.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/values.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kUpdateSettingsDescription =
    R"~(Set one setting on every section or block of a given type in the page templates and section groups (templates/*.json, sections/*.json) in one go, e.g. type "product-card", setting "border_radius", value 12. Use it instead of editing each template by hand when a change applies everywhere a section or block is used. Only changes existing instances; to change the default for new ones, edit the schema default too.)~";

// The folders scanned, in this order; deeper folders aren't.
constexpr std::string_view kFolders[] = {"templates", "templates/customers", "sections"};

// The ".json" files directly in a folder, in byte order of their names.
std::vector<std::string> json_files(const fs::path& folder) {
  // A folder that is missing or can't be opened gives an empty list, since the error code stops
  // the loop before its first step. Themes without customer templates therefore pass through
  // quietly. The sort is needed because directory iteration has no set order, and the order here
  // decides which problem is reported first and how the answer lists the files.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) continue;
    auto name = it->path().filename().string();
    if (name.ends_with(".json")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An edit that passed its checks and waits to be written: the theme-relative path goes into the
// answer, the full path is where the text goes.
struct ChangedFile {
  std::string path;  // theme-relative
  fs::path full;
  std::string text;
};

}  // namespace

nlohmann::json update_settings_tool() {
  return build_tool_schema(
      "update_settings", kUpdateSettingsDescription,
      Json::object(
          {{"type", Json::object({{"type", "string"}, {"description", "Section or block type, e.g. product-card"}})},
           {"setting", Json::object({{"type", "string"}})},
           {"value", Json::object({{"type", Json::array({"string", "number", "boolean"})}})}}),
      {"type", "setting", "value"});
}

Result<ToolOutput> update_settings(const fs::path& project_folder, const Json& arguments) {
  auto type_arg = require_string_arg(arguments, "type");
  if (!type_arg) return fail(type_arg.error());
  auto setting_arg = require_string_arg(arguments, "setting");
  if (!setting_arg) return fail(setting_arg.error());
  const std::string type(text::trim(*type_arg));
  const std::string setting(text::trim(*setting_arg));
  // The setting becomes one key at the end of an instance's path, so an id with a dot in it is
  // refused rather than taken as a nested path.
  if (type.empty() || setting.empty() || setting.find('.') != std::string::npos) {
    return fail("Give a section or block type and one setting id");
  }
  const auto value_it = arguments.find("value");
  // An explicit null counts as missing, so this tool can't be used to clear a setting.
  if (value_it == arguments.end() || value_it->is_null()) return fail("`value` is missing");
  const Json& value = *value_it;
  if (value.is_array() || value.is_object()) return fail("`value` must be text, a number or true/false");

  // Every file is changed and checked in memory first, so a refusal leaves
  // the whole theme as it was.
  std::vector<ChangedFile> changed;
  // Files that couldn't be looked into: the answer names them, since they
  // may hold instances that keep the old value.
  std::vector<std::string> skipped;
  std::size_t instances = 0;
  for (const auto folder : kFolders) {
    for (const auto& name : json_files(project_folder / folder)) {
      const std::string path = std::string(folder) + "/" + name;
      // A path that may not be written refuses the whole call, unlike an unreadable or unparsable
      // file below, which is only skipped and named in the answer.
      auto full = check_theme_path(project_folder, path, WriteCheck::on);
      if (!full) return fail(full.error());
      auto old_text = read_project_file(*full);
      if (!old_text || !text::is_valid_utf8(*old_text)) {
        skipped.push_back(path);
        continue;
      }
      const auto document = theme::parse_theme_json(*old_text);
      if (!document) {
        skipped.push_back(path);
        continue;
      }

      // The instances are found once, in the parsed old text, but each edit is applied to the text
      // the edit before it produced. That works because the paths are made of keys, not byte
      // positions, so they still lead to the right place after earlier edits have changed the
      // text's length.
      std::string new_text = *old_text;
      for (auto key_path : theme::find_type_instances(*document, type)) {
        key_path.push_back(setting);
        auto set = theme::json_set_value(new_text, key_path, value, false);
        if (!set) return fail(path + ": " + set.error());
        // Instances that already hold the value aren't counted, so the number in the answer is
        // that of real changes.
        if (set->changed) {
          ++instances;
          new_text = std::move(set->text);
        }
      }
      // An untouched file leaves here, before the checks, so problems it already had can't block
      // changes to the others.
      if (new_text == *old_text) continue;

      if (auto refusal = theme::guard::check_hard_rules(path, *old_text, new_text)) return fail(*refusal);
      auto problems = validate_theme_file(path, new_text);
      for (auto& problem : theme::check_theme_data_file(project_folder, path, new_text)) {
        problems.push_back(std::move(problem));
      }
      // The checks look at the whole new text, not just the edit. A fault the file had before
      // therefore also refuses the call, and with it the edits already collected for other files.
      if (!problems.empty()) return fail(path + ": " + text::join(problems, "; "));
      changed.push_back({path, std::move(*full), std::move(new_text)});
    }
  }

  const std::string shown_value = text::dump_compact(value);
  const std::string skipped_text =
      skipped.empty() ? std::string()
                      : "\nSkipped (couldn't be read or isn't valid JSON): " + text::join(skipped, ", ") +
                            ". Instances in them keep their old value; fix them first if they hold any.";
  // This covers both a type with no instances and instances that already have the value. Skipped
  // files are still named, since the missing instances may be in them.
  if (changed.empty()) {
    return tool_output_text("No " + type + " instances needed changing (none found, or " + setting + " is already " +
                            shown_value + ")." + skipped_text);
  }
  std::vector<std::string> written;
  for (const auto& file : changed) {
    // The files are written one after another with no way back. If the third of four fails, the
    // result carries the error, the two paths already written and a false ok flag.
    if (auto status = replace_project_file(file.full, file.text); !status) {
      // The files already written are changed all the same, so the turn must see them.
      return ToolOutput{status.error(), std::move(written), false};
    }
    written.push_back(file.path);
  }
  auto output =
      tool_output_text("Set " + setting + " = " + shown_value + " on " + std::to_string(instances) + " " + type +
                       " instance" + (instances == 1 ? "" : "s") + " in " + std::to_string(written.size()) + " file" +
                       (written.size() == 1 ? "" : "s") + ": " + text::join(written, ", ") + skipped_text);
  // The list is moved out only now because the message above still needs its size and names.
  output.paths = std::move(written);
  return output;
}

}  // namespace quillmere::agent::tools
