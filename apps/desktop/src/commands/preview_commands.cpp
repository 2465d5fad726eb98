// The preview and inspector commands.
#include "commands/dispatch.h"
#include "preview/inspector.h"
#include "preview/navigation.h"
#include "preview/pages.h"
#include "preview/server.h"

namespace quillmere::desktop {

namespace {

Outcome null_or(Status status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// The answer of an operation that ends with a status.
StatusDone replying(Reply reply) {
  return [reply = std::move(reply)](Status status) { reply(null_or(std::move(status))); };
}

}  // namespace

std::vector<BodyRegistration> preview_command_bodies() {
  return {
      // These wait for the server or the window; they answer from there
      // instead of holding a task thread.
      {"preview_open",
       {},
       [](Call& call, Reply reply) {
         preview_open(call.app(), call.text("url"), call.value("bounds"), replying(std::move(reply)));
       }},
      {"preview_set_bounds",
       {},
       [](Call& call, Reply reply) {
         preview_set_bounds(call.app(), call.value("bounds"), replying(std::move(reply)));
       }},
      {"preview_close", {}, [](Call& call, Reply reply) { preview_close(call.app(), replying(std::move(reply))); }},
      {"preview_navigate",
       [](Call& call) -> Outcome {
         auto server = call.state<PreviewServer>("server");
         if (!server) return fail(server.error());
         return null_or(navigate_preview(call.app(), **server, call.text("path")));
       }},
      {"preview_history", [](Call& call) { return null_or(preview_history(call.app(), call.text("action"))); }},
      {"preview_pages",
       {},
       [](Call& call, Reply reply) {
         if (auto server = call.state<PreviewServer>("server"); !server) return reply(fail(server.error()));
         preview_pages(call.app(), std::move(reply));
       }},
      {"preview_open_in_browser", [](Call& call) { return null_or(preview_open_in_browser(call.app())); }},
      {"preview_mark",
       [](Call& call) { return null_or(preview_mark(call.app(), call.optional_text("sectionId"))); }},
      {"preview_inspect",
       [](Call& call) { return null_or(preview_inspect(call.app(), call.boolean("on"), call.value("labels"))); }},
      {"inspector_select",
       [](Call& call) {
         return null_or(inspector_select(call.app(), call.origin(), call.text("sectionId"), call.value("element")));
       }},
      {"inspector_cancel", [](Call& call) { return null_or(inspector_cancel(call.app(), call.origin())); }},
  };
}

}  // namespace quillmere::desktop
