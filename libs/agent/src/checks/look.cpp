/*
 * Inspects the previewed page on a desktop and a phone, asks a model whether the plan's finished
 * parts can be seen in the pictures, and turns the result into a note for the agent.
 * run_eyes_check drives the path: layout findings come first, then, if the turn has a plan,
 * eyes_request_body builds the request and parse_check_reply reads the forced tool call. Parts
 * reported as not done are set back to open in the turn's plan, which is then saved.
 * look_may_start only answers whether a look is possible; run_checks marks it as started before
 * running it.
 */
#include "quillmere/agent/checks/look.h"

#include <atomic>

#include "quillmere/agent/checks/page_layout.h"
#include "quillmere/agent/display.h"
#include "quillmere/agent/preview.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/join.h"
#include "quillmere/text/utf8.h"
#include "request_replies.h"

namespace quillmere::agent::checks {

namespace {

using Json = nlohmann::json;

// The three verdict words must stay the same as the enum in report_check_tool and the "done" test
// in parse_check_reply. Doubt counts as done because any other verdict can reopen a plan item.
constexpr std::string_view EYES_INSTRUCTIONS =
    "You check a store page for a merchant who isn't technical. You get pictures of the page, first on a desktop "
    "and then on a phone, each from the top down; maybe a reference design the merchant wanted; and the plan of "
    "parts that were supposed to be built.\n"
    "For each plan item, decide from the pictures only:\n"
    "- done: the part is visible and roughly as described\n"
    "- missing: you can't find it on the page\n"
    "- different: it's there but clearly not as described (wrong text, a part of it absent, a broken layout)\n"
    "Rules:\n"
    "- Judge only what's clearly visible.\n"
    "- Don't judge exact colours, spacing, fonts or counts.\n"
    "- Grey boxes or line drawings where photos should be count as missing photos: list them as a problem.\n"
    "- When unsure, say done.\n"
    "Also list other clear problems a shopper would notice (overlapping text, a section cut off, unreadable text "
    "on a phone) as issues.\n"
    "Answer with report_check.";

Json report_check_tool() {
  // The double braces matter: {{"type", "string"}} becomes an object, while {"type", "string"}
  // alone would become an array of two strings.
  Json item = {{"type", "object"},
               {"properties",
                {{"id", {{"type", "string"}}},
                 {"verdict", {{"type", "string"}, {"enum", {"done", "missing", "different"}}}},
                 {"evidence", {{"type", "string"}, {"description", "What you see, briefly"}}}}},
               {"required", {"id", "verdict", "evidence"}}};
  Json parameters = {{"type", "object"},
                     {"properties",
                      {{"items", {{"type", "array"}, {"items", item}}},
                       {"issues", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                     {"required", {"items"}}};
  return {{"type", "function"},
          {"function",
           {{"name", "report_check"},
            {"description", "Your verdict for each plan item, and other clear problems."},
            {"parameters", std::move(parameters)}}}};
}

}  // namespace

Json image_part(std::string_view jpeg) {
  return Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64," + text::base64_encode(jpeg)}}}};
}

// Takes the pictures from the newest user message that isn't an app note and looks no further
// back: if that message holds only text, the result is empty even when an older one had a design.
std::vector<Json> design_parts(const std::vector<Json>& history) {
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    // value() throws on anything but an object, so is_object() has to come first. The null default
    // makes a missing role simply unequal to "user".
    if (!it->is_object() || it->value("role", Json()) != "user" || is_app_note(*it)) continue;
    std::vector<Json> parts;
    const auto content = it->find("content");
    if (content == it->end() || !content->is_array()) return parts;
    for (const auto& part : *content) {
      if (parts.size() == MAX_DESIGN_PICTURES) break;
      if (part.is_object() && part.value("type", Json()) == "image_url") parts.push_back(part);
    }
    return parts;
  }
  return {};
}

Json eyes_request_body(const planning::Plan& plan, const PageLook& look, const std::vector<Json>& design,
                       std::string_view model) {
  Json parts = Json::array();
  if (!design.empty()) {
    parts.push_back(text_part("The design the merchant wanted:"));
    for (std::size_t i = 0; i < design.size() && i < MAX_DESIGN_PICTURES; ++i) parts.push_back(design[i]);
  }
  parts.push_back(text_part("The page now, on a desktop (top down):"));
  for (const auto& picture : look.desktop_pictures) parts.push_back(image_part(picture));
  parts.push_back(text_part("The page now, on a phone (top down):"));
  // Pictures run from the top down, so the limit drops the lower end of a long page on the phone;
  // desktop pictures are all sent.
  for (std::size_t i = 0; i < look.phone_pictures.size() && i < MAX_PHONE_PICTURES_SENT; ++i) {
    parts.push_back(image_part(look.phone_pictures[i]));
  }
  std::vector<std::string> done;
  for (const auto& item : plan) {
    // The id leads the line because run_eyes_check matches verdicts by it: id "p1", part "Hero"
    // and done_when "headline shows" give "p1: Hero. Done when: headline shows".
    if (item.status == "done") done.push_back(item.id + ": " + item.part + ". Done when: " + item.done_when);
  }
  parts.push_back(text_part("The plan items marked done:\n" + text::join(done, "\n")));
  return Json{{"model", std::string(model)},
              {"messages",
               {{{"role", "system"}, {"content", std::string(EYES_INSTRUCTIONS)}},
                {{"role", "user"}, {"content", std::move(parts)}}}},
              {"tools", Json::array({report_check_tool()})},
              {"toolChoice", "required"},
              {"maxTokens", 2000},
              {"cache", false}};
}

// None means no readable report_check call; an empty report means the call was read but named no
// usable problem, or its arguments weren't an object. parts holds only items not done, with
// missing and different treated alike.
std::optional<CheckReport> parse_check_reply(const Json& message) {
  const auto arguments = first_call_arguments(message, "report_check");
  if (!arguments) return std::nullopt;
  CheckReport report;
  if (!arguments->is_object()) return report;
  if (const auto items = arguments->find("items"); items != arguments->end() && items->is_array()) {
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      const auto verdict = item.find("verdict");
      const auto id = item.find("id");
      // A string outside the enum still counts as a problem; an entry without a string verdict is
      // dropped.
      if (verdict == item.end() || !verdict->is_string() || *verdict == "done") continue;
      if (id == item.end() || !id->is_string()) continue;
      const auto evidence = item.find("evidence");
      std::string seen;
      if (evidence != item.end() && evidence->is_string()) {
        seen = std::string(text::take_chars(evidence->get_ref<const std::string&>(), CHECK_TEXT_CHARS));
      }
      report.parts.push_back({id->get<std::string>(), std::move(seen)});
    }
  }
  if (const auto issues = arguments->find("issues"); issues != arguments->end() && issues->is_array()) {
    for (const auto& issue : *issues) {
      if (report.issues.size() == MAX_CHECK_ISSUES) break;
      if (issue.is_string()) {
        report.issues.emplace_back(text::take_chars(issue.get_ref<const std::string&>(), CHECK_TEXT_CHARS));
      }
    }
  }
  return report;
}

bool look_may_start(TurnContext& turn) {
  if (turn.checks_started.look || turn.changed_paths.empty()) return false;
  Preview& preview = turn.host.preview();
  if (!preview.can_capture() || !preview.can_script()) return false;
  return turn.host.preview_shows_project();
}

// None covers both a page without findings and a look that couldn't be taken or was stopped. Each
// way out sends one ToolResultEvent under the same id as the ToolUseEvent; its flag is false only
// when there are findings.
std::optional<std::string> run_eyes_check(TurnContext& turn, std::uint32_t step) {
  const std::string id = "look-" + std::to_string(step);
  // The page the preview shows: the chat words this step "Looked at the preview".
  turn.sink.emit(protocol::ToolUseEvent{id, "Preview", "current page"});

  turn.host.reload_preview();
  // Stop is tested on both sides of the inspection, so a Stop that comes while the page is being
  // inspected discards the pictures too.
  const auto look = stop_requested(turn.stop_flag) ? std::nullopt : turn.host.inspect_page(std::nullopt);
  if (!look || stop_requested(turn.stop_flag)) {
    turn.sink.emit(protocol::ToolResultEvent{id, true});
    return std::nullopt;
  }

  std::vector<std::string> findings = check_page_layout(look->desktop_facts, look->phone_facts);
  // After Stop no model request is sent for the look.
  if (turn.plan && !stop_requested(turn.stop_flag)) {
    static const std::vector<Json> no_history;
    const auto body = eyes_request_body(*turn.plan, *look, design_parts(turn.history ? *turn.history : no_history),
                                        protocol::load_catalog().helpers.checker);
    // Without a reply or a readable report the plan stays as it was and only the layout findings
    // count.
    if (auto reply = ask_checker(turn, body)) {
      if (const auto report = parse_check_reply(reply->message)) {
        for (const auto& part : report->parts) {
          for (auto& item : *turn.plan) {
            // Ids the plan doesn't have are ignored, and a second verdict for the same item finds
            // it open already, so it adds no second finding.
            if (item.id != part.id || item.status != "done") continue;
            item.status = "open";
            item.note = "Not on the page yet: " + part.evidence;
            turn.sink.emit(protocol::PlanItemEvent{item.id, item.status, item.note});
            findings.push_back(item.id + ": " + item.part + ". Seen: " + part.evidence);
            break;
          }
        }
        findings.insert(findings.end(), report->issues.begin(), report->issues.end());
        planning::save_plan(*turn.plan, turn.project_folder);
      }
    }
  }

  turn.sink.emit(protocol::ToolResultEvent{id, findings.empty()});
  if (findings.empty()) {
    // The card shows the topmost picture of each screen and needs a desktop one; the phone picture
    // is optional.
    if (!look->desktop_pictures.empty()) {
      protocol::GlanceEvent card;
      card.after = text::base64_encode(look->desktop_pictures.front());
      if (!look->phone_pictures.empty()) card.phone = text::base64_encode(look->phone_pictures.front());
      card.verdict = "done";
      turn.sink.emit(card);
    }
    return std::nullopt;
  }
  return "[Quillmere] A look at the page (screenshots on a desktop and a phone) found:\n- " +
         text::join(findings, "\n- ") +
         "\nFix these, mark reopened plan items done again with update_plan, then summarize.";
}

}  // namespace quillmere::agent::checks
