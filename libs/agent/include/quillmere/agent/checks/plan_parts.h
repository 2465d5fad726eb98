#pragma once
// Unfinished plan parts: the parts still open when the agent answers.
#include <optional>
#include <string>

#include "quillmere/agent/planning/plan.h"

namespace quillmere::agent::checks {

// Every open item of `plan`, one line each, in plan order; none when no item is open.
std::optional<std::string> check_plan_parts(const planning::Plan& plan);

}  // namespace quillmere::agent::checks
