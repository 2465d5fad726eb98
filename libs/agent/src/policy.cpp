/*
 * Decides which theme paths the agent's tools may touch and whether a planned change needs a
 * warning. check_theme_path turns a relative path into a full one or a refusal, and the file reads
 * here go through it. assess_change_risk hands a tool call to the risk function registered for
 * that tool. The assess functions compare findings from before a change with those after it and
 * return a reason, or nothing when there is no objection. Changed settings are also followed into
 * the Liquid files that use them.
 */
#include "quillmere/agent/policy.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/add_section.h"
#include "quillmere/agent/tools/edit_file.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/files/files.h"
#include "quillmere/text/join.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/guard/verdict.h"
#include "quillmere/workspace/git.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using theme::guard::CodeFindings;

template <std::size_t N>
std::string join(const std::array<std::string_view, N>& list) {
  return text::join(std::vector<std::string>(list.begin(), list.end()), ", ");
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string not_a_theme_path(std::string_view path) {
  return curly_quoted(path) + " isn't a theme path. Use paths like sections/header.liquid.";
}

// Names the checkpoints never record: ".git" in any letter case (a folder
// holding one is taken for a repository of its own, and everything in it
// drops out of history and undo), and the names that some file systems take
// for it (trailing dots and blanks, the short name "git~1", ignorable
// characters inside).
bool is_git_like_name(std::string_view name) {
  std::string plain;
  for (const char c : name) {
    // Dropping everything outside ASCII turns ".g", a zero-width character and "it" back into
    // ".git" before the comparison.
    if ((static_cast<unsigned char>(c) & 0x80) == 0) plain += c;
  }
  plain = text::ascii_lower(plain);
  // ".git" and ".git. ." match, because only dots and blanks may follow. ".gitignore" doesn't.
  if (plain.starts_with(".git") && plain.find_first_not_of(". ", 4) == std::string::npos) return true;
  // At least one digit is required: "git~1" and "git~12" match, a bare "git~" doesn't.
  return plain.starts_with("git~") && plain.size() > 4 &&
         plain.find_first_not_of("0123456789", 4) == std::string::npos;
}

// A theme file's text through the path guard; none when refused or unreadable.
std::optional<std::string> read_theme_text(const fs::path& project_folder, std::string_view path) {
  const auto full = check_theme_path(project_folder, path, WriteCheck::off);
  if (!full) return std::nullopt;
  auto content = read_project_file(*full);
  // Text that isn't valid UTF-8 counts as unreadable. Callers that then fall back to an empty
  // string treat the whole new content as added.
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

// Names directly inside a theme folder that end with `suffix`, in byte order;
// a folder that is refused or can't be listed gives none.
std::vector<std::string> folder_entries(const fs::path& project_folder, std::string_view folder,
                                        std::string_view suffix) {
  std::vector<std::string> names;
  const auto full = check_theme_path(project_folder, folder, WriteCheck::off);
  if (!full) return names;
  std::error_code ec;
  fs::directory_iterator it(*full, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.ends_with(suffix)) names.push_back(std::move(name));
  }
  // The directory iterator gives no particular order, so sorting keeps the results the same from
  // run to run.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_theme_file(const fs::path& project_folder, std::string_view path) {
  const auto full = check_theme_path(project_folder, path, WriteCheck::off);
  std::error_code ec;
  return full && fs::is_regular_file(*full, ec);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when `needle` stands in `text` not followed by a word character.
bool has_whole_reference(std::string_view text, std::string_view needle) {
  // Only the right side is checked, so "settings.title" is found in "section.settings.title" but
  // not in "settings.title_size". After such a miss the search goes on one character later, as a
  // true match may still follow.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const auto after = at + needle.size();
    if (after == text.size() || !is_word_char(text[after])) return true;
  }
  return false;
}

}  // namespace

// Refuses by the shape of the path first and touches the disk only after that. The file itself
// needn't exist, so the result also serves for files about to be created. A caller must use the
// returned path, not the raw one, because trimming and removal of a leading "./" happen here.
Result<fs::path> check_theme_path(const fs::path& project_folder, std::string_view raw_path, WriteCheck write_check) {
  const std::string_view path = strip_dot_slashes(text::trim(raw_path));
  if (!workspace::is_safe_relative_path(path)) return fail(not_a_theme_path(path));

  const auto first_segment = path.substr(0, path.find('/'));
  // The comparison is exact, including case. A bare folder such as "sections" passes too, which
  // folder_entries depends on.
  if (!contains(THEME_FOLDERS, first_segment)) {
    return fail("Only theme folders are available (" + join(THEME_FOLDERS) + ").");
  }
  // On this system a backslash is an ordinary file-name character, so past the
  // folder it would name an odd file rather than a subfolder.
  if (path.find('\\') != std::string_view::npos) return fail(not_a_theme_path(path));
  for (std::size_t start = 0; start < path.size();) {
    // For the last part find returns npos, and the minimum turns that into the end of the path.
    const auto end = std::min(path.find('/', start), path.size());
    if (is_git_like_name(path.substr(start, end - start))) {
      return fail(curly_quoted(path) + " goes through a .git folder, which isn't part of the theme.");
    }
    start = end + 1;
  }

  if (write_check == WriteCheck::on) {
    const auto dot = path.rfind('.');
    // Lowercased first, so "LIQUID" is judged like "liquid". A path without a dot gives an empty
    // extension.
    const auto extension = text::ascii_lower(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
    if (!contains(WRITABLE_EXTENSIONS, extension)) {
      return fail("Can't write ." + extension + " files; theme text files only (" + join(WRITABLE_EXTENSIONS) + ").");
    }
  }

  std::error_code ec;
  // Resolves links in the project folder's own path, so that the walk below judges only the parts
  // under it. This fails if the folder doesn't exist.
  fs::path full = fs::canonical(project_folder, ec);
  if (ec) return fail("project folder: " + ec.message());

  std::size_t start = 0;
  while (start < path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    // The path grows by one part at a time because a link in the middle would go unnoticed if only
    // the finished path were tested.
    full /= fs::path(std::string(path.substr(start, end - start)));
    // A component that isn't there (yet) is fine; a link is never followed.
    const auto status = fs::symlink_status(full, ec);
    if (!ec && fs::is_symlink(status)) return fail(curly_quoted(path) + " goes through a link; links aren't followed.");
    start = end + 1;
  }
  return full;
}

// An unknown tool, or one without a risk function, gives no verdict; nothing here reports the name
// as an error.
std::optional<std::string> assess_change_risk(const fs::path& project_folder, std::string_view tool_name,
                                              const Json& arguments, std::string_view store_domain) {
  const auto* spec = tools::find_tool(tool_name);
  if (!spec || !spec->risk) return std::nullopt;
  return spec->risk(project_folder, arguments, store_domain);
}

// Gives no verdict when the arguments can't be read, the file can't be read or the edit can't be
// planned, since there is then no resulting text to compare.
std::optional<std::string> assess_edit(const fs::path& project_folder, const Json& arguments, std::string_view store) {
  // The edit judged is the one the tool writes: same reading, same planning.
  const auto request = tools::read_edit_request(arguments);
  if (!request) return std::nullopt;
  const auto content = read_theme_text(project_folder, request->path);
  if (!content) return std::nullopt;
  const auto planned = tools::plan_edit(*content, *request);
  if (!planned) return std::nullopt;
  return theme::guard::guard_code_change(request->path, *content, planned->updated, store);
}

std::optional<std::string> assess_write(const fs::path& project_folder, const Json& arguments, std::string_view store) {
  const auto path = text_member(arguments, "path");
  // A file that doesn't exist yet counts as empty, so every finding in the new content is new.
  const auto old_content = read_theme_text(project_folder, path).value_or("");
  return theme::guard::guard_code_change(path, old_content, text_member(arguments, "content"), store);
}

// Checks two ways a new section can bring in code: through the values themselves, measured against
// the page template, and through settings that existing Liquid code puts to use.
std::optional<std::string> assess_add_section(const fs::path& project_folder, const Json& arguments,
                                              std::string_view store) {
  const auto template_path = tools::section_page_template(arguments);
  const CodeFindings old_findings =
      theme::guard::scan_code_risks(template_path, read_theme_text(project_folder, template_path).value_or(""), store);
  // Starts from a copy, so the two sets can differ only by what the new values add.
  CodeFindings new_findings = old_findings;

  std::vector<std::string> files{"sections/" + tools::section_type_of(text_member(arguments, "type")) + ".liquid"};
  const Json& blocks = member_of(arguments, "blocks");
  if (blocks.is_array()) {
    for (const auto& block : blocks) {
      if (member_of(block, "type").is_string()) {
        files.push_back("blocks/" + std::string(text::trim(text_member(block, "type"))) + ".liquid");
      }
    }
  }

  std::vector<std::string> keys;
  const auto add_pairs = [&](const Json& settings) {
    if (!settings.is_object()) return;
    for (const auto& [key, value] : settings.items()) {
      scan_json_setting_value(new_findings, key, value, store);
      // The ids are kept as well, because a value that looks plain by itself may still be put into
      // a script by the section's code.
      keys.push_back(key);
    }
  };
  add_pairs(member_of(arguments, "settings"));
  if (blocks.is_array()) {
    for (const auto& block : blocks) add_pairs(member_of(block, "settings"));
  }

  if (auto verdict = theme::guard::code_guard_verdict(old_findings, new_findings, store)) return verdict;
  return scan_setting_refs(project_folder, files, keys, store);
}

std::optional<std::string> assess_update_settings(const fs::path& project_folder, const Json& arguments,
                                                  std::string_view store) {
  CodeFindings old_findings;
  // folder_entries doesn't go into subfolders, so templates/customers needs its own entry. The
  // findings of all these files together form the state before the change.
  for (const std::string_view folder : {"templates", "templates/customers", "sections"}) {
    for (const auto& name : folder_entries(project_folder, folder, ".json")) {
      const auto path = std::string(folder) + "/" + name;
      old_findings.merge(
          theme::guard::scan_code_risks(path, read_theme_text(project_folder, path).value_or(""), store));
    }
  }
  const std::string type(text::trim(text_member(arguments, "type")));
  const std::string setting(text::trim(text_member(arguments, "setting")));
  CodeFindings new_findings = old_findings;
  scan_json_setting_value(new_findings, setting, member_of(arguments, "value"), store);

  std::vector<std::string> files;
  // The type may name a section or a block, so both places are tried and only files that exist are
  // kept.
  for (const auto& path : {"sections/" + type + ".liquid", "blocks/" + type + ".liquid"}) {
    if (is_theme_file(project_folder, path)) files.push_back(path);
  }
  // With no file for the type, all section files are searched instead, so an unknown type doesn't
  // skip the check.
  if (files.empty()) {
    for (const auto& name : folder_entries(project_folder, "sections", ".liquid")) files.push_back("sections/" + name);
  }

  if (auto verdict = theme::guard::code_guard_verdict(old_findings, new_findings, store)) return verdict;
  const std::string ids[] = {setting};
  return scan_setting_refs(project_folder, files, ids, store);
}

std::optional<std::string> assess_translations(const fs::path& project_folder, const Json& arguments,
                                               std::string_view store) {
  const auto path = text_member(arguments, "path");
  const CodeFindings old_findings =
      theme::guard::scan_code_risks(path, read_theme_text(project_folder, path).value_or(""), store);
  CodeFindings new_findings = old_findings;
  const Json& entries = member_of(arguments, "entries");
  if (entries.is_object()) {
    for (const auto& [key, value] : entries.items()) {
      // A value that isn't a string is scanned as empty text together with its key.
      const std::string_view text = value.is_string() ? value.get_ref<const std::string&>() : std::string_view();
      new_findings.merge(theme::guard::scan_setting_value(key, text, store));
    }
  }
  return theme::guard::code_guard_verdict(old_findings, new_findings, store);
}

// Returns the first case where a finding mentions one of the settings. For the id "Custom_JS" it
// looks for "settings.custom_js". Only the id is lowercased here, so the match depends on the
// findings being in lower case. Files that can't be read are skipped.
std::optional<std::string> scan_setting_refs(const fs::path& project_folder, std::span<const std::string> files,
                                             std::span<const std::string> setting_ids, std::string_view store_domain) {
  for (const auto& file : files) {
    const auto content = read_theme_text(project_folder, file);
    if (!content) continue;
    for (const auto& finding : theme::guard::scan_code_risks(file, *content, store_domain)) {
      for (const auto& id : setting_ids) {
        if (has_whole_reference(finding, "settings." + text::ascii_lower(id))) {
          return "the setting " + curly_quoted(id) + " feeds code in " + file +
                 " that runs scripts or loads from other sites, so changing it changes that code";
        }
      }
    }
  }
  return std::nullopt;
}

void scan_json_setting_value(CodeFindings& findings, std::string_view key, const Json& value,
                             std::string_view store_domain) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_array() || value.is_object()) {
    // Strings at any depth are gathered into one text, so nesting a value doesn't hide it from the
    // scan.
    collect_json_strings(value, text);
  } else {
    // Numbers, booleans and null are scanned in their JSON spelling, such as true or 12.
    text = text::dump_compact(value);
  }
  findings.merge(theme::guard::scan_setting_value(key, text, store_domain));
}

void collect_json_strings(const Json& value, std::string& text) {
  if (value.is_string()) {
    text += value.get_ref<const std::string&>();
    // The newline keeps neighbouring strings from running together: {"a": "x", "b": ["y", 3]}
    // gives "x\ny\n". Object keys and numbers are left out.
    text += '\n';
  } else if (value.is_array() || value.is_object()) {
    for (const auto& element : value) collect_json_strings(element, text);
  }
}

}  // namespace quillmere::agent
