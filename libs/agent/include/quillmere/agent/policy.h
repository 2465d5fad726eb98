#pragma once
// The two guards between the model's tool calls and a project's theme: the
// path guard, which keeps every tool inside the eight theme folders and away
// from links, and the change-risk assessment, which says when a change would
// add code that runs scripts or talks to other sites (or change a setting
// such code reads), so the merchant approves it first in every mode.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/theme/guard/code.h"

namespace quillmere::agent {

// The folders a tool path may start with, in the order the refusal names them.
inline constexpr std::array<std::string_view, 8> THEME_FOLDERS = {
    "assets", "blocks", "config", "layout", "locales", "sections", "snippets", "templates",
};

// The extensions (compared in ASCII lower case) the write check lets through.
inline constexpr std::array<std::string_view, 6> WRITABLE_EXTENSIONS = {"liquid", "json", "css", "js", "svg", "txt"};

// On for the tools that create or replace a file's content.
enum class WriteCheck : bool { off = false, on = true };

// The absolute path of a theme file inside the project folder's canonical
// form, or the one sentence that refuses it: blanks and leading "./" are
// dropped first; then the path must be safe and relative, start with a theme
// folder, use "/" alone as its separator, have a writable extension when
// `write_check` is on, and pass through no symbolic link. The file itself
// need not exist.
Result<std::filesystem::path> check_theme_path(const std::filesystem::path& project_folder, std::string_view path,
                                               WriteCheck write_check);

// Why a call of `tool_name` with these arguments is risky, or none. Only
// edit_file, write_file, add_section, update_settings and set_translations can
// get a verdict. Never fails: refused paths and unreadable files count as empty.
// `store_domain` is the project's own store ("name.myshopify.com", empty when
// it has none): the one store address its theme code may reach.
std::optional<std::string> assess_change_risk(const std::filesystem::path& project_folder, std::string_view tool_name,
                                              const nlohmann::json& arguments, std::string_view store_domain = {});

// The change-risk readings of the five assessed tools, as the registry's rows
// name them; the arguments are read leniently.
std::optional<std::string> assess_edit(const std::filesystem::path& project_folder, const nlohmann::json& arguments,
                                       std::string_view store_domain);
std::optional<std::string> assess_write(const std::filesystem::path& project_folder, const nlohmann::json& arguments,
                                        std::string_view store_domain);
std::optional<std::string> assess_add_section(const std::filesystem::path& project_folder,
                                              const nlohmann::json& arguments, std::string_view store_domain);
std::optional<std::string> assess_update_settings(const std::filesystem::path& project_folder,
                                                  const nlohmann::json& arguments, std::string_view store_domain);
std::optional<std::string> assess_translations(const std::filesystem::path& project_folder,
                                               const nlohmann::json& arguments, std::string_view store_domain);

// The first of these theme files (in order) whose risky code reads one of the
// settings ("settings." and the id, not followed by a letter, digit or "_"),
// as a verdict naming the setting and the file.
std::optional<std::string> scan_setting_refs(const std::filesystem::path& project_folder,
                                             std::span<const std::string> files,
                                             std::span<const std::string> setting_ids,
                                             std::string_view store_domain = {});

// Adds the findings of one JSON setting value under its id: a string as it is,
// an array or object through collect_json_strings, anything else as its JSON text.
void scan_json_setting_value(theme::guard::CodeFindings& findings, std::string_view key, const nlohmann::json& value,
                             std::string_view store_domain = {});

// Appends every string inside the value (depth first, arrays in order, objects
// in key order), each followed by a line break.
void collect_json_strings(const nlohmann::json& value, std::string& text);

}  // namespace quillmere::agent
