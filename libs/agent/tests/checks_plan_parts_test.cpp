// Unfinished plan parts: every open part, in plan order, in the plan's own line form.
#include "quillmere/agent/checks/plan_parts.h"

#include <gtest/gtest.h>

namespace quillmere::agent::checks {
namespace {

TEST(PlanParts, ListsEveryOpenPartInPlanOrder) {
  // The fields are id, title, detail, what shows when it's done, status and note. p1 alone has a
  // detail, which appears in square brackets after its title.
  const planning::Plan plan = {
      {"p1", "Hero banner", "new section", "a banner shows on the home page", "open", ""},
      {"p2", "Reviews", "", "reviews show", "done", "added"},
      {"p3", "FAQ", "", "questions show", "open", ""},
      {"p4", "Video", "", "a video plays", "blocked", "no video"},
  };
  // p2 is done and p4 is blocked, so neither is listed; a blocked part isn't asked for again.
  EXPECT_EQ(check_plan_parts(plan),
            "[Quillmere] These parts of the plan aren't done yet:\n"
            "p1: Hero banner [new section]. Done when: a banner shows on the home page\n"
            "p3: FAQ. Done when: questions show\n"
            "Build them now, calling update_plan as each is done. If one truly can't be done, mark it blocked with the "
            "reason. Then summarize.");
}

TEST(PlanParts, NoOpenPartNoNote) {
  EXPECT_FALSE(check_plan_parts({}));
  // The status must match exactly: "Open" with a capital doesn't count as open.
  EXPECT_FALSE(check_plan_parts(
      {{"p1", "A", "", "", "done", ""}, {"p2", "B", "", "", "blocked", ""}, {"p3", "C", "", "", "Open", ""}}));
}

}  // namespace
}  // namespace quillmere::agent::checks
