#pragma once
// The add_section tool: putting a section on a page. The page's JSON template
// gets a new instance of the section, with its settings and blocks checked
// against the section's schema, at the asked place in its order; every other
// byte of the template stays as it was.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json add_section_tool();

// The page template a `page` argument names: trimmed, leading "./" dropped;
// a path under "templates/" as it is, else "templates/{}.json" with the name
// less any ".json" ending ("product" and "product.json" alike).
std::string page_template_of(std::string_view page);

// The page template an add_section call names, for the approval card and the
// change-risk reading: page_template_of its `page`, "index" when that isn't a
// string.
std::string section_page_template(const nlohmann::json& arguments);

// The section type a `type` argument names: trimmed, without leading
// "sections/" and trailing ".liquid".
std::string section_type_of(std::string_view type);

// Where the random part of new instance ids comes from: a fresh token per
// call (the program uses workspace::random_token; tests give a fixed sequence).
using RandomTokenSource = std::function<std::string()>;

// The body: adds the section `type` to the page template `page`. On success
// `paths` holds the template's path; the error is one sentence for the model,
// and then nothing was written.
Result<ToolOutput> add_section_to_template(const std::filesystem::path& project_folder,
                                           const nlohmann::json& arguments);
Result<ToolOutput> add_section_to_template(const std::filesystem::path& project_folder, const nlohmann::json& arguments,
                                           const RandomTokenSource& random_token);

// A new id for an instance of `type`: its prefix (the type without leading
// "_", lower-cased, every character but an ASCII letter or digit as "_"), "_"
// and six lower-case letters or digits; never one of `ids_in_use`.
std::string make_instance_id(std::string_view type, const std::set<std::string>& ids_in_use,
                             const RandomTokenSource& random_token);

// The settings given for a section or block (`given` may be null or absent)
// checked against the ids of its owner's schema; `label` names the owner in
// the refusal ("The rich-text section").
Result<nlohmann::json> check_setting_ids(const nlohmann::json* given, const nlohmann::json& owner_schema,
                                         std::string_view label);

}  // namespace quillmere::agent::tools
