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

}  // namespace

std::vector<BodyRegistration> preview_command_bodies() {
  return {
      {"preview_open", [](Call& call) { return null_or(preview_open(call.app(), call.text("url"), call.value("bounds"))); }},
      {"preview_set_bounds", [](Call& call) { return null_or(preview_set_bounds(call.app(), call.value("bounds"))); }},
      {"preview_close", [](Call& call) { return null_or(preview_close(call.app())); }},
      {"preview_navigate",
       [](Call& call) -> Outcome {
         auto server = call.state<PreviewServer>("server");
         if (!server) return fail(server.error());
         return null_or(navigate_preview(call.app(), **server, call.text("path")));
       }},
      {"preview_history", [](Call& call) { return null_or(preview_history(call.app(), call.text("action"))); }},
      {"preview_pages",
       [](Call& call) -> Outcome {
         if (auto server = call.state<PreviewServer>("server"); !server) return fail(server.error());
         return preview_pages(call.app());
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
