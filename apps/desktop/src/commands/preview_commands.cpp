// The preview and inspector commands.
#include "commands/dispatch.h"
#include "commands/values.h"
#include "preview/inspector.h"
#include "preview/navigation.h"
#include "preview/pages.h"
#include "preview/server.h"

namespace quillmere::desktop {

namespace {

// A Status carries no value, so success is answered with JSON null and a failure with its error
// text.
Outcome null_or(Status status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// The answer of an operation that ends with a status.
StatusDone replying(Reply reply) {
  // The reply is moved into the callback, which may run after the command's body has returned and
  // its locals are gone.
  return [reply = std::move(reply)](Status status) { reply(null_or(std::move(status))); };
}

}  // namespace

namespace {
struct OpenArgs {
  arg::Text<"url"> url;
  arg::Value<"bounds", values::bounds> bounds;
};
struct BoundsArgs {
  arg::Value<"bounds", values::bounds> bounds;
};
struct NavigateArgs {
  arg::Text<"path"> path;
};
struct HistoryArgs {
  arg::Value<"action", values::history_action> action;
};
struct MarkArgs {
  arg::OptionalText<"sectionId"> section_id;
};
struct InspectArgs {
  arg::Bool<"on"> on;
  arg::OptionalValue<"labels", values::text_map> labels;
};
struct SelectArgs {
  arg::Text<"sectionId"> section_id;
  arg::OptionalValue<"element", values::picked_element> element;
};

// A missing optional member reaches the body as null, as sent.
Json or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }
}  // namespace

// Two kinds of entry: command() bodies return their Outcome, while later_command() bodies get a
// Reply and must see that it is called on each path, or the caller waits without an answer. The
// braces name the managed state a command uses.
std::vector<Command> preview_commands() {
  constexpr Runs M = Runs::MainThread;
  constexpr Runs T = Runs::Task;
  return {
      // These wait for the server or the window; they answer from there
      // instead of holding a task thread.
      later_command("preview_open", T, {managed::preview_server()},
                    [](Call& call, const OpenArgs& args, Reply reply) {
                      // The reply is handed over here, so the body must not use it again; the
                      // operation's final status answers the command.
                      preview_open(call.app(), *args.url, *args.bounds, replying(std::move(reply)));
                    }),
      later_command("preview_close", T, {managed::preview_server()},
                    [](Call& call, const NoArgs&, Reply reply) { preview_close(call.app(), replying(std::move(reply))); }),
      later_command("preview_set_bounds", T, {},
                    [](Call& call, const BoundsArgs& args, Reply reply) {
                      preview_set_bounds(call.app(), *args.bounds, replying(std::move(reply)));
                    }),
      command("preview_navigate", T, {managed::preview_server()},
              [](Call& call, const NavigateArgs& args) -> Outcome {
                // The lookup can fail, and its error becomes the answer. Below, the first * opens
                // the result and the second reaches the server.
                auto server = call.state<PreviewServer>("server");
                if (!server) return fail(server.error());
                return null_or(navigate_preview(call.app(), **server, *args.path));
              }),
      command("preview_history", T, {},
              [](Call& call, const HistoryArgs& args) {
                // The checked action is still a JSON value, so its string is taken out here.
                return null_or(preview_history(call.app(), args.action->get<std::string>()));
              }),
      later_command("preview_pages", T, {managed::preview_server()},
                    [](Call& call, const NoArgs&, Reply reply) {
                      // Looked up only to answer at once when there is no server; the value itself
                      // isn't used. The reply then goes on unwrapped, because this operation
                      // answers with data and not with a bare status.
                      if (auto server = call.state<PreviewServer>("server"); !server) return reply(fail(server.error()));
                      preview_pages(call.app(), std::move(reply));
                    }),
      command("preview_open_in_browser", T, {managed::preview_server()},
              [](Call& call, const NoArgs&) { return null_or(preview_open_in_browser(call.app())); }),
      command("preview_mark", T, {},
              [](Call& call, const MarkArgs& args) { return null_or(preview_mark(call.app(), *args.section_id)); }),
      command("preview_inspect", T, {managed::pick_armed()},
              [](Call& call, const InspectArgs& args) {
                // Labels are optional: when they are left out, null is passed on and not an empty
                // map.
                return null_or(preview_inspect(call.app(), *args.on, or_null(*args.labels)));
              }),
      command("inspector_select", M, {managed::pick_armed()},
              [](Call& call, const SelectArgs& args) {
                // The two inspector commands run on the main thread, and they alone pass on the
                // call's origin along with the app.
                return null_or(inspector_select(call.app(), call.origin(), *args.section_id, or_null(*args.element)));
              }),
      command("inspector_cancel", M, {managed::pick_armed()},
              [](Call& call, const NoArgs&) { return null_or(inspector_cancel(call.app(), call.origin())); }),
  };
}

}  // namespace quillmere::desktop
