/*
 * Turns the plan items still open into one note that asks the agent to build them, one formatted
 * item after another in the order given, or gives none when no item is open.
 */
#include "quillmere/agent/checks/plan_parts.h"

namespace quillmere::agent::checks {

std::optional<std::string> check_plan_parts(const planning::Plan& plan) {
  const auto open = planning::open_plan_items(plan);
  if (open.empty()) return std::nullopt;
  std::string lines;
  for (const auto* item : open) {
    if (!lines.empty()) lines += '\n';
    lines += planning::format_plan_item(*item);
  }
  return "[Quillmere] These parts of the plan aren't done yet:\n" + lines +
         "\nBuild them now, calling update_plan as each is done. If one truly can't be done, mark it blocked with "
         "the reason. Then summarize.";
}

}  // namespace quillmere::agent::checks
