/*
 * Converts between the interface's JSON and the creation records: a request is read in, and each
 * progress step is written out and emitted to the main window. Reading never reports an error; a
 * member that is missing or of another type is treated as not given. So a missing name becomes
 * empty text, while a missing storeDomain or brief stays unset.
 */
#include "commands/project_records.h"

namespace quillmere::desktop {

namespace {

std::optional<std::string> optional_text(const shell::Json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

const char* status_text(SetupStatus status) {
  switch (status) {
    case SetupStatus::Running:
      return "running";
    case SetupStatus::Done:
      return "done";
    case SetupStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the three enumerators.
  return "failed";
}

}  // namespace

CreateRequest read_create_request(const shell::Json& value) {
  CreateRequest request;
  request.name = optional_text(value, "name").value_or("");
  request.store_domain = optional_text(value, "storeDomain");
  request.brief = optional_text(value, "brief");
  auto source = value.find("sourceTheme");
  if (source != value.end() && source->is_object()) {
    SourceTheme theme;
    if (auto id = source->find("id"); id != source->end() && id->is_number_integer()) {
      // The unsigned test comes first because an id above the signed 64-bit maximum could look
      // negative through get<std::int64_t>(). An id of -5 fails both tests and leaves theme.id at
      // 0.
      if (id->is_number_unsigned() || id->get<std::int64_t>() >= 0) theme.id = id->get<std::uint64_t>();
    }
    theme.name = optional_text(*source, "name").value_or("");
    theme.role = optional_text(*source, "role").value_or("");
    request.source_theme = std::move(theme);
  }
  return request;
}

shell::Json SetupProgress::to_json() const {
  return shell::Json{{"step", step},
                     {"label", label},
                     {"status", status_text(status)},
                     {"detail", detail ? shell::Json(*detail) : shell::Json(nullptr)},
                     {"ms", ms ? shell::Json(*ms) : shell::Json(nullptr)}};
}

void emit_setup_progress(shell::AppEvents& events, const SetupProgress& progress) {
  events.emit_to("main", "setup:progress", progress.to_json());
}

}  // namespace quillmere::desktop
