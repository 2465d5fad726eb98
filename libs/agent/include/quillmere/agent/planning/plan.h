#pragma once
// The plan of a big request: an ordered list of at most 16 parts, made from
// the model's make_plan call, kept in .quillmere/plan.json, and moved along
// one part at a time by the model's update_plan calls.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"
#include "quillmere/protocol/agent_event.h"

namespace quillmere::agent::planning {

inline constexpr std::size_t PLAN_MAX_ITEMS = 16;
inline constexpr std::size_t PLAN_PART_CHARS = 160;
inline constexpr std::size_t PLAN_APPROACH_CHARS = 120;
inline constexpr std::size_t PLAN_DONE_WHEN_CHARS = 300;

// Item statuses, compared byte for byte.
inline constexpr std::string_view STATUS_OPEN = "open";
inline constexpr std::string_view STATUS_DONE = "done";
inline constexpr std::string_view STATUS_BLOCKED = "blocked";

// Where the plan is kept, relative to the project folder.
inline constexpr std::string_view PLAN_FILE = ".quillmere/plan.json";

// One part of the plan, written to plan.json with its members in this order.
struct Item {
  std::string id;         // "p1" to "p16"
  std::string part;       // the part in a merchant's words
  std::string approach;   // which section to use, or "new section"; may be empty
  std::string done_when;  // "doneWhen": what the merchant will see; may be empty
  std::string status;     // "open", "done" or "blocked"
  std::string note;       // what the model did, or why it is blocked
};

using Plan = std::vector<Item>;

// The ids that already got a pushback in this request, exactly as the model
// sent them.
using PlanPushbacks = std::unordered_set<std::string>;

// A done report that only says the part exists gets a second look when the
// merchant attached a design.
inline constexpr std::array<std::string_view, 8> DONE_PUSHBACK_PHRASES = {
    "already", "no change", "existing", "unchanged", "as it is", "left it", "left them", "kept"};
// A part blocked for want of the merchant's content is usually buildable.
inline constexpr std::array<std::string_view, 9> BLOCKED_PUSHBACK_PHRASES = {
    "send ", "install", "needs your", "from you", "provide", "upload", "add them", "you add", "once you"};

// The member `key` as trimmed text cut to `limit` characters; empty when
// `object` isn't an object or the member is missing or not a string.
std::string text_field(const nlohmann::json& object, std::string_view key, std::size_t limit);

// One element of make_plan's `items` as an open item without an id; none when
// its part is empty or it isn't an object.
std::optional<Item> plan_item_from_json(const nlohmann::json& element);

// The plan of a make_plan call: its usable items numbered p1, p2, ... (at most
// 16); none when `items` isn't an array or yields no item.
std::optional<Plan> plan_from_make_plan(const nlohmann::json& arguments);

// "p3: Hero [new section]. Done when: ..." (no brackets for an empty approach).
std::string format_plan_item(const Item& item);

const Item* first_open_item(const Plan& items);
std::vector<const Item*> open_plan_items(const Plan& items);
std::size_t count_done_items(const Plan& items);
// Items that aren't open: the done and the blocked ones.
std::size_t count_closed_items(const Plan& items);

std::vector<protocol::PlanEventItem> plan_event_items(const Plan& items);

// The text of plan.json: indented by two spaces, members in Item order, no
// line break after the closing "]"; "[]" for an empty plan.
std::string plan_json(const Plan& items);

// Reads plan.json's text: an array of objects holding each of the six members
// once, as strings, in any order; other members are ignored.
Result<Plan> parse_plan(std::string_view text);

// Writes .quillmere/plan.json whole, creating the folder. Failures are
// ignored: the plan in memory stays what counts for the request.
void save_plan(const Plan& items, const std::filesystem::path& project_folder);

// Reads .quillmere/plan.json of the project.
Result<Plan> load_plan(const std::filesystem::path& project_folder);

// Where the plan stands, for the model: the next open item and the ids after
// it, or that every part is done or blocked.
std::string plan_done_nudge(const Plan& items);

// The update_plan tool definition for the model request's tool list.
nlohmann::json update_plan_tool();

// Runs one update_plan call: may push back once per id, refuses a call it
// can't apply (changing nothing), or sets the item's status and note, sends
// plan_item, saves the plan and answers the plan's progress.
tools::ToolOutput handle_update_plan(const std::filesystem::path& project_folder, const nlohmann::json& arguments,
                                     std::optional<Plan>& plan, PlanPushbacks& plan_pushbacks, bool design_attached,
                                     protocol::EventSink& sink);

}  // namespace quillmere::agent::planning
