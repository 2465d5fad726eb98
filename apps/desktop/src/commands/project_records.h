#pragma once
// The records of a project's creation: the interface's request, the progress
// report of one creation step (the `setup:progress` event) and the store
// theme a creation copied.
#include <cstdint>
#include <optional>
#include <string>

#include "quillmere/shell/app.h"

namespace quillmere::desktop {

struct SourceTheme {
  std::uint64_t id = 0;
  std::string name;
  std::string role;
};

struct CreateRequest {
  std::string name;
  std::optional<std::string> store_domain;
  std::optional<std::string> brief;
  std::optional<SourceTheme> source_theme;
};

// The request from a value that values::create_request accepted; other keys are ignored.
CreateRequest read_create_request(const shell::Json& value);

enum class SetupStatus { Running, Done, Failed };

struct SetupProgress {
  std::string step;
  std::string label;
  SetupStatus status = SetupStatus::Running;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> ms;

  // step, label, status, detail, ms in this order; absent ones are null.
  shell::Json to_json() const;
};

struct CopiedTheme {
  std::string theme_name;
  std::string role;
  std::uint64_t theme_id = 0;
  std::string sha;  // the project's first checkpoint
};

// `setup:progress` to the main window only; a failed emission is ignored.
void emit_setup_progress(shell::AppEvents& events, const SetupProgress& progress);

}  // namespace quillmere::desktop
