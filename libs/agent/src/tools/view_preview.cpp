/*
 * Takes a screenshot of the store preview for the agent. The picture doesn't travel in the tool's
 * result: it is queued in the caller's pending pictures, and the result only says that it will
 * follow. The order matters: the look limit and the project check come first, then a reload if the
 * request has changed files, then the look itself.
 */
#include "quillmere/agent/tools/view_preview.h"

#include <optional>
#include <string>

#include "quillmere/agent/preview.h"
#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kViewPreviewDescription =
    R"~(Look at the store preview (a screenshot of what the merchant sees). Use it to check a visual change after editing, or to see the current design before redesigning. Optionally open a page first, e.g. /products/some-product or /collections/all.)~";

}  // namespace

nlohmann::json view_preview_tool() {
  // There is no list of required parameters, so the path can be left out.
  return Json::object(
      {{"type", "function"},
       {"function",
        Json::object(
            {{"name", "view_preview"},
             {"description", kViewPreviewDescription},
             {"parameters",
              Json::object(
                  {{"type", "object"},
                   {"properties",
                    Json::object(
                        {{"path", Json::object({{"type", "string"},
                                                {"description", "A page on the store to open first (optional)"}})}})},
                   {"additionalProperties", false}})}})}});
}

ToolOutput view_preview(AgentHost& host, TurnContext& turn, const nlohmann::json& arguments,
                        PendingPictures& pending_pictures) {
  if (turn.preview_looks >= PREVIEW_LOOK_LIMIT) {
    return failed_tool_output("You've looked at the preview " + std::to_string(PREVIEW_LOOK_LIMIT) +
                              " times in this request; finish with what you have.");
  }
  // Only this project's own store: another project's preview, open while
  // this request runs, is not this theme.
  if (!host.preview_shows_project()) {
    return failed_tool_output("Couldn't look at the preview: " + std::string(PREVIEW_NOT_OPEN));
  }
  auto& preview = host.preview();
  // The look shows the request's changes only once the page has them.
  if (!turn.changed_paths.empty()) (void)preview.reload_preview();
  std::optional<std::string> path;
  if (arguments.is_object()) {
    // A path that isn't a string is treated like a missing one, not refused.
    if (const auto it = arguments.find("path"); it != arguments.end() && it->is_string()) path = it->get<std::string>();
  }
  auto picture = look(preview, path);
  if (!picture) return failed_tool_output("Couldn't look at the preview: " + picture.error());
  // Only a look that gave a picture counts towards the limit; the failures above return before
  // this line.
  ++turn.preview_looks;
  pending_pictures.push_back(std::move(*picture));
  return tool_output_text("The screenshot is attached in the next message.");
}

}  // namespace quillmere::agent::tools
