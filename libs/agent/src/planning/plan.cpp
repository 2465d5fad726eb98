/*
 * Keeps the list of parts a big piece of work is split into, from the model's first proposal to
 * the last report. plan_from_make_plan builds the items and numbers them, and handle_update_plan
 * records the model's reports, announces them, saves the file and answers with what comes next.
 * save_plan and load_plan carry the list to and from the project as JSON. An item counts as open
 * until its status changes, and the progress texts are worked out from those statuses.
 */
#include "quillmere/agent/planning/plan.h"

#include <algorithm>
#include <system_error>

#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::planning {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoPlan = "There's no plan for this request.";
constexpr std::string_view kBadStatus = "status must be \"done\" or \"blocked\"";
constexpr std::string_view kBlockedWithoutNote = "Say why it's blocked in the note.";

// The order must match the fields of Item, because item_from_stored fills them by position. These
// are the stored names plan_json writes; the model's own arguments say "done_when" instead of
// "doneWhen".
constexpr std::array<const char*, 6> kItemKeys = {"id", "part", "approach", "doneWhen", "status", "note"};

std::string design_pushback(std::string_view id) {
  return "[Quillmere] Before " + std::string(id) +
         " counts as done: the merchant attached a design to match, and a part that merely exists isn't done. "
         "Compare it with their screenshot (layout, order, sizes, spacing, wording, style). If the store doesn't "
         "look like the design yet, change it to match: restyle the section or rebuild it. If it truly already "
         "matches, call update_plan again and say what matches.";
}

std::string content_pushback(std::string_view id) {
  return "[Quillmere] Don't block " + std::string(id) +
         " because it needs the merchant's content. Use what the store has: its products, collections, pages and "
         "photos, its reviews app, a stock photo (find_image) for a lifestyle image. For facts only the merchant "
         "knows, ask with ask_user if you haven't asked in this request. Never build it with placeholder or example "
         "text. If a fact is still missing, build the rest and leave that setting empty so the part hides; mark it "
         "done and say in the note what they can add. Block only what truly can't be built. If that's the case "
         "here, call update_plan again with the reason.";
}

// The search is case-sensitive. handle_update_plan lowers the note first, so a phrase holding
// capitals would not match.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// Any status other than the open one counts as closed, including an unfamiliar one read from a
// stored plan.
bool is_open(const Item& item) { return item.status == STATUS_OPEN; }

// All six keys must be present as text, though they may be empty. The status wording isn't checked
// here.
std::optional<Item> item_from_stored(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  std::array<std::string, 6> values;
  for (std::size_t i = 0; i < kItemKeys.size(); ++i) {
    const auto it = element.find(kItemKeys[i]);
    if (it == element.end() || !it->is_string()) return std::nullopt;
    values[i] = it->get<std::string>();
  }
  return Item{values[0], values[1], values[2], values[3], values[4], values[5]};
}

}  // namespace

// Trims before cutting, so outer white space doesn't use up the limit. A missing key, a wrong type
// and blank text all come back as empty, and callers can't tell them apart.
std::string text_field(const nlohmann::json& object, std::string_view key, std::size_t limit) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(text::take_chars(text::trim(it->get_ref<const std::string&>()), limit));
}

// Only the part is required. The id stays empty until plan_from_make_plan assigns it, so this
// result isn't ready for use in a plan by itself.
std::optional<Item> plan_item_from_json(const nlohmann::json& element) {
  auto part = text_field(element, "part", PLAN_PART_CHARS);
  if (part.empty()) return std::nullopt;
  return Item{"",
              std::move(part),
              text_field(element, "approach", PLAN_APPROACH_CHARS),
              text_field(element, "done_when", PLAN_DONE_WHEN_CHARS),
              std::string(STATUS_OPEN),
              ""};
}

// Unusable elements are skipped, not fatal, but a list that yields no item at all gives no plan.
std::optional<Plan> plan_from_make_plan(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const auto items = arguments.find("items");
  if (items == arguments.end() || !items->is_array()) return std::nullopt;
  Plan plan;
  for (const auto& element : *items) {
    // Counts accepted items, so skipped elements don't use up the maximum.
    if (plan.size() == PLAN_MAX_ITEMS) break;
    auto item = plan_item_from_json(element);
    if (!item) continue;
    // Numbering follows the accepted items and leaves no gaps: if the second of three elements
    // lacks a part, the other two become p1 and p2. The "p1 to pN" hint in handle_update_plan
    // relies on this.
    item->id = "p" + std::to_string(plan.size() + 1);
    plan.push_back(std::move(*item));
  }
  if (plan.empty()) return std::nullopt;
  return plan;
}

// Gives for example "p2: Footer [reuse the menu]. Done when: links show", without the brackets
// when there is no approach.
std::string format_plan_item(const Item& item) {
  std::string out = item.id + ": " + item.part;
  if (!item.approach.empty()) out += " [" + item.approach + "]";
  out += ". Done when: " + item.done_when;
  return out;
}

// The pointer leads into the given plan and is valid only while that plan lives and isn't resized;
// null means nothing is open. The same lifetime holds for the pointers from open_plan_items.
const Item* first_open_item(const Plan& items) {
  const auto it = std::find_if(items.begin(), items.end(), is_open);
  return it == items.end() ? nullptr : &*it;
}

std::vector<const Item*> open_plan_items(const Plan& items) {
  std::vector<const Item*> open;
  for (const auto& item : items) {
    if (is_open(item)) open.push_back(&item);
  }
  return open;
}

std::size_t count_done_items(const Plan& items) {
  return static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [](const Item& item) { return item.status == STATUS_DONE; }));
}

// Covers blocked items as well as done ones: five items with two open give 3, even if one of those
// three is blocked.
std::size_t count_closed_items(const Plan& items) {
  return items.size() - static_cast<std::size_t>(std::count_if(items.begin(), items.end(), is_open));
}

std::vector<protocol::PlanEventItem> plan_event_items(const Plan& items) {
  std::vector<protocol::PlanEventItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back({item.id, item.part, item.status, item.note});
  return out;
}

// ordered_json keeps the keys in the order they are added, where plain json would sort them by
// name. parse_plan reads this form back, so a key changed here must change in kItemKeys too.
std::string plan_json(const Plan& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = item.id;
    entry["part"] = item.part;
    entry["approach"] = item.approach;
    entry["doneWhen"] = item.done_when;
    entry["status"] = item.status;
    entry["note"] = item.note;
    list.push_back(std::move(entry));
  }
  return text::dump_indented(list, 2);
}

// Stricter than plan_from_make_plan: one bad item or a repeated key fails the whole plan instead
// of being skipped. An empty list is accepted and gives an empty plan.
Result<Plan> parse_plan(std::string_view text) {
  auto parsed = text::parse_json(text, {.duplicates = text::Duplicates::Reject});
  if (!parsed) return fail("the plan doesn't read: " + parsed.error());
  if (!parsed->is_array()) return fail("the plan isn't a list of items");
  Plan plan;
  for (const auto& element : *parsed) {
    auto item = item_from_stored(element);
    if (!item) return fail("a plan item lacks one of id, part, approach, doneWhen, status and note as text");
    plan.push_back(std::move(*item));
  }
  return plan;
}

void save_plan(const Plan& items, const fs::path& project_folder) {
  // Never through a link out of the project.
  const auto file = tools::unlinked_theme_path(project_folder, PLAN_FILE);
  if (!file) return;
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  // A plan that can't be saved still guides this request; the next save tries again.
  (void)replace_project_file(*file, plan_json(items));
}

// A path through a link, an unreadable file and malformed content each come back as a failure with
// its own reason, so the caller can tell why there is no plan.
Result<Plan> load_plan(const fs::path& project_folder) {
  const auto file = tools::unlinked_theme_path(project_folder, PLAN_FILE);
  if (!file) return fail(std::string(PLAN_FILE) + " goes through a link; links aren't followed.");
  auto bytes = read_project_file(*file);
  if (!bytes) return fail(bytes.error());
  return parse_plan(*bytes);
}

// Built afresh from the statuses. With four items, p1 done and p2 blocked, it says "Plan: 2 of 4
// done. Next: p3: ..." and then " Then: p4."; the first open item is spelled out and later ones
// are named by id.
std::string plan_done_nudge(const Plan& items) {
  const auto open = open_plan_items(items);
  if (open.empty()) {
    return "Plan: all " + std::to_string(items.size()) +
           " parts are done or blocked. Run theme_check once, then summarize.";
  }
  std::string out = "Plan: " + std::to_string(count_closed_items(items)) + " of " + std::to_string(items.size()) +
                    " done. Next: " + format_plan_item(*open.front());
  if (open.size() > 1) {
    out += " Then: ";
    // Starts at 1 because the item at 0 is already written out as the next step.
    for (std::size_t i = 1; i < open.size(); ++i) {
      if (i > 1) out += ", ";
      out += open[i]->id;
    }
    out += ".";
  }
  return out;
}

// Asks for all three fields, but the schema is only a request to the model; handle_update_plan
// checks the values again.
nlohmann::json update_plan_tool() {
  return {
      {"type", "function"},
      {"function",
       {{"name", "update_plan"},
        {"description",
         "Report progress on the plan: mark an item done when what it describes is really in the theme (with a short "
         "note on what you did), or blocked when it truly can't be done (with the reason, e.g. it needs the "
         "merchant's own content). You can't change the plan itself."},
        {"parameters",
         {{"type", "object"},
          {"properties",
           {{"id", {{"type", "string"}, {"description", "The item's id, e.g. p3"}}},
            {"status", {{"type", "string"}, {"enum", {"done", "blocked"}}}},
            {"note", {{"type", "string"}}}}},
          {"required", {"id", "status", "note"}}}}}},
  };
}

// Runs in a fixed order: a possible pushback, then the checks, then the change. Every early return
// leaves the plan, the sink and the saved file as they were.
tools::ToolOutput handle_update_plan(const fs::path& project_folder, const nlohmann::json& arguments,
                                     std::optional<Plan>& plan, PlanPushbacks& plan_pushbacks, bool design_attached,
                                     protocol::EventSink& sink) {
  // The id exactly as sent, used as the key in plan_pushbacks; the trimmed id below is the one
  // looked up in the plan. A missing or non-text id leaves this empty.
  std::string raw_id;
  if (arguments.is_object()) {
    if (const auto it = arguments.find("id"); it != arguments.end() && it->is_string()) raw_id = it->get<std::string>();
  }
  // Ten characters are enough for "done" and "blocked", and cutting a longer text at ten can't
  // turn it into either.
  const auto status = text_field(arguments, "status", 10);
  // Lowered for phrase matching alone; the note is read again further down so the stored one keeps
  // its capitals.
  const auto note_lower = text::to_lower(text_field(arguments, "note", 240));
  const auto id = text_field(arguments, "id", 10);

  // A pushback is an ordinary tool result that asks the model to reconsider, and the item stays as
  // it was. Ids are remembered without their status, so after p2 is pushed back as done, a blocked
  // report for p2 goes through too.
  std::optional<std::string> pushback;
  // A done report is questioned only when a design is attached, since there is then something to
  // compare with. A blocked one is questioned with or without a design.
  if (status == STATUS_DONE && design_attached && contains_any(note_lower, DONE_PUSHBACK_PHRASES)) {
    pushback = design_pushback(id);
  } else if (status == STATUS_BLOCKED && contains_any(note_lower, BLOCKED_PUSHBACK_PHRASES)) {
    pushback = content_pushback(id);
  }
  // Each id is pushed back once; when the model insists, its report is taken.
  if (pushback && plan && plan_pushbacks.insert(raw_id).second) return tools::tool_output_text(*pushback);

  // Comes after the pushback, which tests for a plan itself, so without one no id is remembered
  // and the model gets this failure.
  if (!plan) return tools::failed_tool_output(kNoPlan);
  if (status != STATUS_DONE && status != STATUS_BLOCKED) return tools::failed_tool_output(kBadStatus);
  auto note = text_field(arguments, "note", 240);
  // The reason is required for blocked items; a done item may have an empty note.
  if (status == STATUS_BLOCKED && note.empty()) return tools::failed_tool_output(kBlockedWithoutNote);
  const auto item = std::find_if(plan->begin(), plan->end(), [&](const Item& i) { return i.id == id; });
  if (item == plan->end()) {
    return tools::failed_tool_output("There's no plan item \"" + id + "\". Items: p1 to p" +
                                     std::to_string(plan->size()) + ".");
  }

  // The status has to be set before the reply is built, because plan_done_nudge counts it. In a
  // two-item plan, marking p1 done gives "Plan: 1 of 2 done" and names p2 next.
  item->status = status;
  item->note = std::move(note);
  // Reads the note from the item, as the local one has been moved from.
  sink.emit(protocol::PlanItemEvent{item->id, item->status, item->note});
  // Writes the whole plan after each accepted report. A failed save doesn't change the reply to
  // the model.
  save_plan(*plan, project_folder);
  return tools::tool_output_text(plan_done_nudge(*plan));
}

}  // namespace quillmere::agent::planning
