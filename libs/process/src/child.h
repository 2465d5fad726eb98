#pragma once
// Starting the child: pipes, file actions and spawn attributes.
#include <sys/types.h>

#include <expected>

#include "fd.h"
#include "quillmere/process/process.h"

namespace quillmere::process::detail {

struct Child {
  pid_t pid = -1;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
  UniqueFd stdin_write;  // only when the spec gives input
};

std::expected<Child, RunError> spawn_child(const ProcessSpec& spec);

}  // namespace quillmere::process::detail
