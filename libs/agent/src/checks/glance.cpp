/*
 * Takes a picture of the page after a change and asks two models whether it shows what the
 * merchant wanted. run_glance_check drives the steps: it uses up the look taken before the change,
 * reloads the preview, compares section hashes, chooses where to scroll, and sends the pictures to
 * the decision model for a score and to the checker for a verdict. Until the new picture exists, a
 * step that fails ends the check silently; after that the card is emitted even if neither model
 * answers. The other functions build requests, read replies or write the log.
 */
#include "quillmere/agent/checks/glance.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "quillmere/agent/checks/look.h"
#include "quillmere/agent/preview.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "request_replies.h"

namespace quillmere::agent::checks {

namespace {

using Json = nlohmann::json;

constexpr std::string_view GLANCE_INSTRUCTIONS =
    "You check one change to a store page for a merchant who isn't technical. You get the merchant's request (what "
    "they wanted and how they'll know it's done), a screenshot of the part of the page after the change, and "
    "sometimes the same view before it.\n"
    "Judge only what a screenshot can show: whether each \"done when\" point is visible on the page, roughly as "
    "described.\n"
    "Screenshots are weak at exact colours, sizes, spacing and counts: don't fail a change over those.\n"
    "Something that only shows on hover, in a drawer or menu, on a phone or on another page can't be seen here: "
    "count it as done.\n"
    "The verdict is done when the page shows what was asked, or when you can't tell. It is not_done only when "
    "something asked for is clearly missing or clearly wrong; then name it in plain words in missing.\n"
    "Answer with report_glance.";

// A change must touch one of these folders or the settings data to be worth a picture; one to
// config/settings_schema.json alone isn't.
constexpr std::string_view PAGE_FOLDERS[] = {"sections/", "blocks/", "snippets/", "templates/",
                                             "layout/",   "assets/", "locales/"};
constexpr std::string_view SETTINGS_DATA = "config/settings_data.json";

// A number of a snapshot as a decimal: missing or not a number counts 0.
double number(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

const Json& member(const Json& object, std::string_view key) {
  // Shared null for a miss, so nested lookups such as "balance" then "total" can be chained: a gap
  // at one level reads as null at the next.
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Only the verdict is required, so parse_glance_reply must accept a call that leaves out
// "missing".
Json report_glance_tool() {
  Json parameters = {{"type", "object"},
                     {"properties",
                      {{"verdict", {{"type", "string"}, {"enum", {"done", "not_done"}}}},
                       {"missing",
                        {{"type", "array"},
                         {"items", {{"type", "string"}}},
                         {"description", "What's clearly missing or wrong, in plain words (empty when done)"}}}}},
                     {"required", {"verdict"}}};
  return {{"type", "function"},
          {"function",
           {{"name", "report_glance"},
            {"description", "Whether the page shows what the merchant asked for."},
            {"parameters", std::move(parameters)}}}};
}

// Each picture follows a text label, since without an earlier picture the only image is the one
// after the change.
std::vector<Json> picture_parts(const std::optional<std::string>& before_jpeg, std::string_view after_jpeg) {
  std::vector<Json> parts;
  if (before_jpeg) {
    parts.push_back(text_part("Before the change:"));
    parts.push_back(image_part(*before_jpeg));
  }
  parts.push_back(text_part("After the change:"));
  parts.push_back(image_part(after_jpeg));
  return parts;
}

}  // namespace

std::string_view shot_name(ShotKind kind) {
  return kind == ShotKind::merchants_view ? "merchant's view" : "changed section";
}

bool is_glanceable(const protocol::Brief& brief, const std::vector<std::string>& changed_paths) {
  // Without "done when" points there is nothing to hold the picture against.
  if (brief.done_when.empty()) return false;
  bool page_file = false;
  for (const auto& path : changed_paths) {
    if (path == SETTINGS_DATA) page_file = true;
    for (const auto folder : PAGE_FOLDERS) {
      if (path.starts_with(folder)) page_file = true;
    }
  }
  if (!page_file) return false;
  // The search is for substrings in lower-cased text, so an entry of UNSEEABLE_WORDS also matches
  // inside a longer word and must itself be lower case. The "done when" points aren't searched.
  const std::string words = text::to_lower(brief.goal + " " + brief.location);
  for (const auto word : UNSEEABLE_WORDS) {
    if (words.find(word) != std::string::npos) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> changed_sections(const Json& before, const Json& after) {
  const Json& before_path = member(before, "path");
  const Json& after_path = member(after, "path");
  // No result means the two snapshots show different pages, so their hashes can't be compared; an
  // empty list means the same page with no section changed. Types are compared too because the
  // JSON library treats 1 and 1.0 as equal. Two missing paths count as the same page.
  if (before_path.type() != after_path.type() || before_path != after_path) return std::nullopt;
  const Json& before_sections = member(before, "sections");
  std::vector<std::string> changed;
  const Json& after_sections = member(after, "sections");
  if (!after_sections.is_array()) return changed;
  for (const auto& section : after_sections) {
    const Json& id = member(section, "id");
    if (!id.is_string()) continue;
    const Json& hash = member(section, "hash");
    bool same = false;
    if (before_sections.is_array()) {
      for (const auto& old : before_sections) {
        // Id and hash must match in the same old section. A section that is new has no match and
        // counts as changed; one that was removed isn't reported, because only the later snapshot
        // is walked.
        if (member(old, "id") == id && member(old, "hash") == hash) {
          same = true;
          break;
        }
      }
    }
    if (!same) changed.push_back(id.get<std::string>());
  }
  return changed;
}

// Files that can change the look of a page without altering a section's hash; choose_shot turns to
// them when no section changed.
bool is_global_change(std::string_view path) {
  if (path == SETTINGS_DATA) return true;
  return path.size() > 6 && (path.starts_with("assets/") || path.starts_with("layout/"));
}

std::optional<Shot> choose_shot(const Json& before, const std::vector<std::string>& changed_ids,
                                const std::vector<std::string>& changed_paths) {
  const double scroll_y = number(before, "scrollY");
  const double view_height = number(before, "viewHeight");
  const Json& sections = member(before, "sections");
  // Positions come from the snapshot before the change, because the question is whether the
  // merchant was already looking at the changed part. A section added by the change isn't in it,
  // so it never matches here.
  if (view_height > 0 && sections.is_array()) {
    for (const auto& id : changed_ids) {
      for (const auto& section : sections) {
        if (member(section, "id") != id) continue;
        const double top = number(section, "top");
        const double height = number(section, "height");
        // fmin/fmax take the other operand when one isn't a number.
        const double seen = std::fmin(scroll_y + view_height, top + height) - std::fmax(scroll_y, top);
        // Enough is in view when the whole section shows or it fills a third of the view. With
        // scrollY 500, a view height of 900 and a section 600 high, a top of 1200 shows 200 of the
        // needed 300 and fails, while a top of 1000 shows 400 and keeps the merchant's view.
        if (seen >= std::fmin(height, view_height / 3)) return Shot{ShotKind::merchants_view, scroll_y};
      }
    }
  }
  // No changed section was well in view, so the first one, in the order of the later snapshot, is
  // the target by its id rather than by a scroll position.
  if (!changed_ids.empty()) return Shot{ShotKind::changed_section, changed_ids.front()};
  for (const auto& path : changed_paths) {
    if (is_global_change(path)) return Shot{ShotKind::merchants_view, scroll_y};
  }
  return std::nullopt;
}

std::string glance_request_text(const protocol::Brief& brief) {
  std::string done;
  for (std::size_t i = 0; i < brief.done_when.size(); ++i) {
    if (i > 0) done += "\n- ";
    done += brief.done_when[i];
  }
  return "The merchant asked: " + brief.goal + "\nWhere: " + brief.location + "\nDone when:\n- " + done;
}

Json decide_input(const protocol::Brief& brief, const std::optional<std::string>& before_jpeg,
                  std::string_view after_jpeg) {
  // Text goes in as bare strings here, unlike the typed parts that glance_request_body builds.
  Json input = Json::array({glance_request_text(brief)});
  if (before_jpeg) {
    input.push_back("Before the change:");
    input.push_back(image_part(*before_jpeg));
  }
  input.push_back("After the change:");
  input.push_back(image_part(after_jpeg));
  return input;
}

Json glance_question() {
  // The key "shows" names the question; run_glance_check looks for the answer under the same key.
  return Json{
      {"shows",
       {{"type", "noul"},
        {"instructions", "Does the after screenshot show what the merchant asked for, roughly as described?"},
        {"criteria",
         {{"true", "Every 'done when' point is visible on the page after the change, roughly as described."},
          {"false",
           "Something the merchant asked for is clearly missing or clearly wrong in the after screenshot."}}}}}};
}

Json glance_request_body(const protocol::Brief& brief, const std::optional<std::string>& before_jpeg,
                         std::string_view after_jpeg, std::string_view model) {
  Json parts = Json::array({text_part(glance_request_text(brief))});
  for (auto& part : picture_parts(before_jpeg, after_jpeg)) parts.push_back(std::move(part));
  // The only tool offered is report_glance and a tool call is required, so the reply should carry
  // the arguments that parse_glance_reply reads.
  return Json{{"model", std::string(model)},
              {"messages",
               {{{"role", "system"}, {"content", std::string(GLANCE_INSTRUCTIONS)}},
                {{"role", "user"}, {"content", std::move(parts)}}}},
              {"tools", Json::array({report_glance_tool()})},
              {"toolChoice", "required"},
              {"maxTokens", 600},
              {"cache", false}};
}

std::optional<GlanceAnswer> parse_glance_reply(const Json& message) {
  const auto arguments = first_call_arguments(message, "report_glance");
  if (!arguments) return std::nullopt;
  const Json& verdict = member(*arguments, "verdict");
  // A call without a verdict in text counts as no answer at all, whatever else it holds.
  if (!verdict.is_string()) return std::nullopt;
  GlanceAnswer answer{verdict.get<std::string>(), {}};
  const Json& missing = member(*arguments, "missing");
  if (missing.is_array()) {
    for (const auto& text : missing) {
      // The limit counts the entries kept, so values that aren't text are skipped without using up
      // a place.
      if (answer.missing.size() == MAX_GLANCE_MISSING) break;
      if (text.is_string()) answer.missing.emplace_back(text::take_chars(text.get_ref<const std::string&>(), 240));
    }
  }
  return answer;
}

// Turns a JSON number into a whole balance, clamped to the signed 64-bit range; anything that
// isn't a number gives 0.
std::int64_t whole_balance(const Json& value) {
  if (!value.is_number()) return 0;
  if (value.is_number_integer()) {
    // The library counts unsigned values as integers too, and one above the signed maximum would
    // not survive the plain read below, so it is capped first.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(n);
    }
    return value.get<std::int64_t>();
  }
  const double d = value.get<double>();
  // Not-a-number would pass both range tests below, and casting it to an integer is undefined.
  if (std::isnan(d)) return 0;
  // 2^63 is the first double past the range.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // The lower bound, -2^63, is exact as a double and fits the result, so only values below it are
  // clamped.
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The cast drops the fraction toward zero: 12.9 gives 12 and -12.9 gives -12.
  return static_cast<std::int64_t>(d);
}

std::string glance_log_line(const protocol::Brief& brief, ShotKind shot, const GlanceAnswer& answer, double credits,
                            std::optional<double> score, std::uint64_t at) {
  // JSON can't hold infinities or not-a-number, so such credits or scores are written as null, as
  // is a missing score. Every line thus has the same keys.
  Json line = {{"at", at},
               {"credits", std::isfinite(credits) ? Json(credits) : Json(nullptr)},
               {"doneWhen", brief.done_when},
               {"goal", brief.goal},
               {"jev", score && std::isfinite(*score) ? Json(*score) : Json(nullptr)},
               {"missing", answer.missing},
               {"shot", std::string(shot_name(shot))},
               {"verdict", answer.verdict}};
  return text::dump_compact(line);
}

void log_glance(const std::filesystem::path& project_folder, const protocol::Brief& brief, ShotKind shot,
                const GlanceAnswer& answer, double credits, std::optional<double> score, std::uint64_t at) {
  const auto folder = project_folder / ".quillmere";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Logging is optional: if the folder can't be made, or the name belongs to something else, the
  // line is dropped and the request goes on.
  if (error || !std::filesystem::is_directory(folder, error)) return;
  const auto file = tools::unlinked_theme_path(project_folder, ".quillmere/glance.jsonl");
  if (!file) return;  // a linked .quillmere folder would lead out of the project
  (void)append_project_file(*file, glance_log_line(brief, shot, answer, credits, score, at) + '\n');
}

void run_glance_check(TurnContext& turn, std::uint32_t) {
  // 1-3: once per request, after a change, with the before look and a brief.
  if (turn.checks_started.glance || turn.changed_paths.empty()) return;
  // Set before the remaining tests, so a request that fails one of them isn't tried again. A call
  // made before any file has changed returns above without setting it, so a later call can still
  // run the check.
  turn.checks_started.glance = true;
  auto before = std::move(turn.before_look);
  // An optional that was moved from still holds a value, so the reset is what clears the look from
  // the turn.
  turn.before_look.reset();
  if (!before || !turn.brief) return;
  const protocol::Brief brief = *turn.brief;
  const std::vector<std::string> paths(turn.changed_paths.begin(), turn.changed_paths.end());

  // 4: a change a picture can't show, or a preview that gives no pictures, ends it.
  Preview& preview = turn.host.preview();
  // Both abilities are needed: a script reads the sections and scrolls, and a capture gives the
  // picture.
  if (!preview.can_capture() || !preview.can_script()) return;
  if (!is_glanceable(brief, paths)) return;
  // The preview may have moved to another project since the before look.
  if (!turn.host.preview_shows_project()) return;

  // 5-8: the page after the change, and the picture of the part that shows it.
  turn.host.reload_preview();
  // Read after the reload, so the hashes describe the page with the change in it.
  const auto after = turn.host.section_hashes(true);
  if (!after) return;
  const auto changed = changed_sections(before->snapshot, *after);
  if (!changed) return;
  const auto shot = choose_shot(before->snapshot, *changed, paths);
  if (!shot) return;
  // The target is either a scroll position or a section id, as choose_shot decided.
  const auto picture = turn.host.preview_scroll(shot->target);
  if (!picture) return;

  // 9: the decision model's score.
  std::optional<double> score;
  // A failed request leaves the score empty, and the checker is still asked.
  if (auto reply = turn.host.request_decide(decide_input(brief, before->picture, *picture), glance_question())) {
    const Json& credits = member(*reply, "credits");
    if (credits.is_number()) {
      const double step_credits = credits.get<double>();
      // Added before the event is sent, so the event carries both this step's cost and a request
      // total that includes it.
      turn.credits_used += step_credits;
      // A reply with a cost but no readable balance gives 0 here.
      const std::int64_t balance = whole_balance(member(member(*reply, "balance"), "total"));
      turn.last_balance = balance;
      turn.sink.emit(protocol::CreditsEvent{step_credits, turn.credits_used, balance});
    }
    const Json& noul = member(member(member(*reply, "answers"), "shows"), "noul");
    // The score goes only to the log line; the card doesn't show it.
    if (noul.is_number()) score = noul.get<double>();
  }

  // 10-12: the checker's verdict, the card, the log line.
  std::optional<GlanceAnswer> answer;
  // Holds the checker's cost alone for the log line; the decision model's cost was already
  // reported in the credits event above.
  double checker_credits = 0;
  if (auto reply = ask_checker(
          turn, glance_request_body(brief, before->picture, *picture, protocol::load_catalog().helpers.checker))) {
    checker_credits = reply->credits;
    answer = parse_glance_reply(reply->message);
  }
  // Built whether or not the checker answered; without an answer, the verdict and the missing
  // points keep the event's initial values.
  protocol::GlanceEvent card;
  if (before->picture) card.before = text::base64_encode(*before->picture);
  card.after = text::base64_encode(*picture);
  if (answer) {
    card.verdict = answer->verdict;
    card.missing = answer->missing;
  }
  turn.sink.emit(card);
  // Only a verdict that could be read is logged, so a checker reply that doesn't parse leaves no
  // line.
  if (answer)
    log_glance(turn.project_folder, brief, shot->kind, *answer, checker_credits, score, turn.clock->unix_seconds());
}

}  // namespace quillmere::agent::checks
