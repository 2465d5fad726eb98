/*
 * Keeps the list of projects as one JSON array that is read and rewritten whole. Saving locks the
 * file, rereads it, replaces the entry with the same path and writes the result back; loading
 * takes no lock. One malformed record makes the whole list unreadable: it loads as empty, and the
 * next save moves that file aside and starts a new one.
 */
#include "quillmere/workspace/projects.h"

#include <algorithm>

#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "store_file.h"

namespace quillmere::workspace {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::optional<Project> project_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("id");
  auto name = v.find("name");
  auto path = v.find("path");
  auto created = v.find("createdAt");
  if (id == v.end() || !id->is_string() || name == v.end() || !name->is_string() || path == v.end() ||
      !path->is_string() || created == v.end())
    return std::nullopt;
  auto created_at = text::as_u64(*created);
  if (!created_at) return std::nullopt;
  Project p{id->get<std::string>(), name->get<std::string>(), path->get<std::string>(), std::nullopt, *created_at};
  // A missing key and null both mean no domain, but another type rejects the record.
  if (auto store = v.find("storeDomain"); store != v.end() && !store->is_null()) {
    if (!store->is_string()) return std::nullopt;
    p.store_domain = store->get<std::string>();
  }
  return p;
}

ordered_json project_to_json(const Project& p) {
  ordered_json out = ordered_json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["path"] = p.path;
  out["storeDomain"] = p.store_domain ? ordered_json(*p.store_domain) : ordered_json(nullptr);
  out["createdAt"] = p.created_at;
  return out;
}

detail::StoredList<Project> read_projects(const std::filesystem::path& file) {
  return detail::read_stored_list<Project>(file, {}, project_from_json);
}

}  // namespace

std::vector<Project> load_projects(const std::filesystem::path& projects_json) {
  return read_projects(projects_json).list;
}

Status save_project(const std::filesystem::path& projects_json, const Project& project) {
  auto lock = files::lock_path(projects_json);
  auto stored = read_projects(projects_json);
  // Projects are matched by path, compared as exact text, not by id. Saving one again therefore
  // replaces its old entry, even under a new id, and moves it to the end of the list.
  std::erase_if(stored.list, [&](const Project& p) { return p.path == project.path; });
  stored.list.push_back(project);
  ordered_json all = ordered_json::array();
  for (const auto& p : stored.list) all.push_back(project_to_json(p));
  return detail::replace_store_file(projects_json, text::dump_indented(all, 2), stored.state);
}

}  // namespace quillmere::workspace
