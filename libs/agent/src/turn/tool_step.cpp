/*
 * Runs the tool calls of one model reply and writes their answers into the history.
 * handle_tool_calls passes the calls in order to handle_call, which refuses or executes each one
 * and updates the turn's counters: failed calls, unavailable tools, changed paths, looks and the
 * failure streak. Later calls in the same reply already feel those changes. Pictures the tools
 * produced are gathered on the way and follow in one user message after the last answer.
 */
#include "quillmere/agent/turn/tool_step.h"

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/display.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/turn/calls.h"
#include "quillmere/agent/turn/turn.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"

namespace quillmere::agent {
namespace {

using Json = nlohmann::json;
using tools::ToolKind;
using tools::ToolOutput;

// An unknown tool has no kind, and an empty optional equals no ToolKind, so callers can compare
// without checking first.
std::optional<ToolKind> kind_of(std::string_view name) {
  const auto* spec = tools::find_tool(name);
  if (!spec) return std::nullopt;
  return spec->kind;
}

bool is_service_tool(std::string_view name) {
  const auto* spec = tools::find_tool(name);
  return spec && spec->service_backed;
}

bool names_service_failure(std::string_view output) {
  const std::string lowered = text::ascii_lower(output);
  // The output is lowered but the phrases aren't, so a phrase with a capital letter would never
  // match.
  for (const auto phrase : SERVICE_FAILURE_PHRASES) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// The preview before the request's first theme edit, for the checks to
// compare with. A failed look keeps nothing; the next edit tries again.
void take_before_look(TurnContext& turn) {
  // Another project's preview would be compared with this project's change.
  if (!turn.host.preview_shows_project()) return;
  auto snapshot = turn.host.section_hashes(false);
  if (!snapshot) return;
  // Stays at the top of the page when the snapshot carries no numeric scrollY.
  double scroll_y = 0;
  if (snapshot->is_object()) {
    const auto it = snapshot->find("scrollY");
    if (it != snapshot->end() && it->is_number()) scroll_y = it->get<double>();
  }
  auto picture = turn.host.preview_scroll(ScrollTarget{scroll_y});
  turn.before_look = BeforeLook{std::move(*snapshot), std::move(picture)};
}

// Answers the text to give the model instead of running the call, or nothing when it may run. The
// first match wins: a tool lost for the request, then the photo limit, then this same call having
// failed too often.
std::optional<std::string> refusal(const TurnContext& turn, const std::string& name, const std::string& key) {
  if (turn.unavailable_tools.contains(name)) {
    return "[Quillmere] " + name +
           " isn't available for the rest of this request (its service failed). Don't call it again: continue "
           "without it, and say in your summary what's left for the merchant.";
  }
  if (name == "find_image" && turn.photo_searches >= PHOTO_SEARCH_LIMIT) {
    return "[Quillmere] That's " + std::to_string(turn.photo_searches) +
           " photo searches in this request. Use the photos already found (each search returned several), or leave "
           "the remaining image settings for the merchant and say so.";
  }
  // The key holds the arguments as well, so the same tool with other arguments has its own count.
  const auto failed = turn.failed_calls.find(key);
  if (failed != turn.failed_calls.end() && failed->second >= REPEAT_FAILURE_LIMIT) {
    return std::string(REPEATED_FAILURE_TEXT);
  }
  return std::nullopt;
}

// A successful edit changes the files, so an edit that failed before may work now and gets a fresh
// count. Failures of other tools stay counted.
void forget_failed_edits(TurnContext& turn) {
  for (auto it = turn.failed_calls.begin(); it != turn.failed_calls.end();) {
    // Keys are the tool name, a space and the arguments, so the part before the first space is the
    // name. The view points into the key and must not be used after the erase.
    const auto name = std::string_view(it->first).substr(0, it->first.find(' '));
    if (kind_of(name) == ToolKind::theme_edit) {
      it = turn.failed_calls.erase(it);
    } else {
      ++it;
    }
  }
}

// Whichever way a call goes here, one tool message with its id joins the history.
void handle_call(TurnContext& turn, const Json& call, PendingPictures& pictures) {
  const std::string id(text_member(call, "id"));
  const Json function = call.is_object() ? call.value("function", Json()) : Json();
  const std::string name(text_member(function, "name"));
  auto& history = *turn.history;

  // After Stop the rest of the reply's calls neither run nor ask: each still
  // gets its answer, so the history stays a valid conversation.
  if (stop_requested(turn.stop_flag)) {
    history.push_back(Json{{"content", STOPPED_TEXT}, {"role", "tool"}, {"tool_call_id", id}});
    return;
  }

  const auto arguments = read_call_arguments(call);
  if (!arguments) {
    // Nothing ran, so neither the failure counts nor the streak change.
    history.push_back(Json{{"content", BAD_ARGUMENTS_TEXT}, {"role", "tool"}, {"tool_call_id", id}});
    return;
  }
  if (name != "ask_user" && name != "update_plan") {
    turn.sink.emit(protocol::ToolUseEvent{id, tool_display_name(name), tool_call_summary(name, *arguments)});
  }
  const auto kind = kind_of(name);
  const bool theme_edit = kind == ToolKind::theme_edit;
  // Has to come before the edit runs, or the picture would already show it. changed_paths stays
  // empty until an edit is recorded, so when the first one leaves nothing behind, the next edit
  // looks again.
  if (theme_edit && turn.changed_paths.empty()) take_before_look(turn);

  // Built from the parsed arguments, so different spacing or member order in the model's text
  // still gives the same key.
  const std::string key = name + " " + text::dump_compact(*arguments);
  ToolOutput output;
  if (auto refused = refusal(turn, name, key)) {
    output = tools::failed_tool_output(*refused);
  } else {
    output = execute_tool_calls(turn, name, *arguments, pictures);
    // Counts searches that ran, failed ones included; refused ones don't add to it.
    if (name == "find_image") turn.photo_searches += 1;
    if (output.ok && theme_edit) forget_failed_edits(turn);
    // Texts that open with this mark don't count as failures of the call.
    if (!output.ok && !output.text.starts_with("[Quillmere]")) {
      turn.failed_calls[key] += 1;
      // Takes both a service-backed tool and a telling phrase. From then on refusal turns the tool
      // away by name, whatever its arguments.
      if (is_service_tool(name) && names_service_failure(output.text)) turn.unavailable_tools.insert(name);
    }
  }

  // A write whose new content still has problems stays on disk (ok false,
  // its path listed): it is recorded like any change, so the checks and the
  // ladder see it.
  if (theme_edit && (output.ok || !output.paths.empty())) {
    const auto path = arguments->is_object() ? arguments->find("path") : arguments->end();
    if (path != arguments->end() && path->is_string()) {
      turn.changed_paths.insert(std::string(strip_dot_slashes(path->get_ref<const std::string&>())));
    }
    for (const auto& extra : output.paths) turn.changed_paths.emplace(strip_dot_slashes(extra));
    turn.look_arounds = 0;
  }
  // Looks since the last recorded edit; tools of other kinds leave the count as it is.
  if (kind == ToolKind::look_around) turn.look_arounds += 1;
  turn.failure_streak = output.ok ? 0 : turn.failure_streak + 1;
  turn.sink.emit(protocol::ToolResultEvent{id, output.ok});
  // The text is moved away here, so nothing after this may read it.
  history.push_back(Json{{"content", std::move(output.text)}, {"role", "tool"}, {"tool_call_id", id}});
}

}  // namespace

// Keeps missing apart from unreadable: no arguments, or a JSON null, gives an empty object and the
// call goes on, while broken JSON or another value such as [1] gives nothing and the call is
// answered as bad.
std::optional<Json> read_call_arguments(const Json& call) {
  if (!call.is_object()) return Json::object();
  const auto function = call.find("function");
  if (function == call.end() || !function->is_object()) return Json::object();
  const auto arguments = function->find("arguments");
  if (arguments == function->end() || !arguments->is_string()) return Json::object();
  auto parsed = text::parse_json(arguments->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  if (parsed->is_null()) return Json::object();
  if (parsed->is_object()) return std::move(*parsed);
  return std::nullopt;
}

// Goes by the names alone, before anything runs, so an edit that later fails or is refused still
// makes this true.
bool names_theme_edit(const Json& tool_calls) {
  if (!tool_calls.is_array()) return false;
  for (const auto& call : tool_calls) {
    if (!call.is_object()) continue;
    const auto name = text_member(member_of(call, "function"), "name");
    if (kind_of(name) == ToolKind::theme_edit) return true;
  }
  return false;
}

void handle_tool_calls(TurnContext& turn, const Json& tool_calls) {
  PendingPictures pictures;
  for (const auto& call : tool_calls) handle_call(turn, call, pictures);

  // Chat services expect the tool answers right after the message that made the calls, so the
  // pictures wait until all of them are in.
  if (!pictures.empty()) {
    Json content = Json::array();
    content.push_back(Json{{"text", PREVIEW_PICTURES_TEXT}, {"type", "text"}});
    for (const auto& picture : pictures) {
      const std::string mime = picture.mime.empty() ? "image/jpeg" : picture.mime;
      content.push_back(
          Json{{"image_url", Json{{"url", "data:" + mime + ";base64," + picture.base64}}}, {"type", "image_url"}});
    }
    turn.history->push_back(Json{{"content", std::move(content)}, {"role", "user"}});
  }

  // Checked once the whole reply has run, so the count can pass the limit: with a limit of 8 and 6
  // looks so far, a reply with three more gives the note at 9. The flag keeps it from being
  // repeated.
  if (turn.look_arounds >= turn.limits.look_note_after && !turn.look_note_given) {
    turn.look_note_given = true;
    push_user_message(*turn.history,
                      "[Quillmere] You've looked at " + std::to_string(turn.look_arounds) +
                          " files without changing anything. You have the theme map and enough context: if the "
                          "request needs a change, make it now and read more only if one specific detail is "
                          "missing; if it's a question, answer it now.");
  }
}

}  // namespace quillmere::agent
