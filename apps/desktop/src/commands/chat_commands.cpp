/*
 * Answers the interface's chat requests: each handler gets the chats folder from the call's
 * services, asks the chat store for a read or a write, and turns the result into JSON or a failure
 * text. Saving items and renaming both hand the store a callback that edits the chat as it is
 * stored, so neither handler loads and rewrites a chat by itself. Deleting first asks whether the
 * project's turn is idle. chat_commands() ties the handlers to their command names.
 */
#include "commands/chat_commands.h"

#include "commands/agent_commands.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "commands/values.h"
#include "quillmere/agent/display.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/chats.h"

namespace quillmere::desktop {

namespace {

// The chat store's values are free-form JSON; the answer keeps them as they are.
Json answer_list(const std::vector<nlohmann::json>& values) {
  // Starts as an array, so that no values answer as [] and not as null.
  Json list = Json::array();
  for (const auto& value : values) list.push_back(Json(value));
  return list;
}

struct ChatArgs {
  arg::ProjectId project_id;
  arg::ChatId chat_id;
};
struct SaveItemsArgs {
  arg::ProjectId project_id;
  arg::ChatId chat_id;
  arg::Value<"items", values::chat_items> items;
};
struct RenameArgs {
  arg::ProjectId project_id;
  arg::ChatId chat_id;
  arg::Text<"title"> title;
};

Outcome list(Call& call, const ProjectArgs& args) {
  auto chats = chats_dir(command_services(call));
  if (!chats) return fail(chats.error());
  auto heads = workspace::list_chats(*chats, *args.project_id);
  if (!heads) return fail(heads.error());
  Json list = Json::array();
  for (const auto& head : *heads) {
    Json entry = Json::object();
    entry["id"] = head.id;
    entry["title"] = head.title;
    entry["updatedAt"] = head.updated_at;
    list.push_back(std::move(entry));
  }
  return list;
}

// A chat the store doesn't have answers null, which is not a failure here. An empty stored list is
// treated like one that was never stored.
Outcome load(Call& call, const ChatArgs& args) {
  auto chats = chats_dir(command_services(call));
  if (!chats) return fail(chats.error());
  auto chat = workspace::load_chat(*chats, *args.project_id, *args.chat_id);
  if (!chat) return fail(chat.error());
  if (!*chat) return Json(nullptr);
  if (!(*chat)->items.empty()) return answer_list((*chat)->items);
  // Items never stored: the conversation rebuilt from the history, each time,
  // and not written back.
  return answer_list(agent::chat_to_display_items((*chat)->ai_history));
}

Outcome save_items(Call& call, const SaveItemsArgs& args) {
  auto chats = chats_dir(command_services(call));
  if (!chats) return fail(chats.error());
  const Json& given = *args.items;
  std::vector<nlohmann::json> items;
  if (given.is_array()) {
    // Only the last ones are kept; the rest needn't be converted.
    const std::size_t skip = given.size() > workspace::kMaxChatItems ? given.size() - workspace::kMaxChatItems : 0;
    // The sizes are unsigned, so the subtraction is done only when there are more items than the
    // limit. With a limit of 3 and 5 items given, skip is 2 and the items at 2, 3 and 4 are kept
    // in their order.
    items.reserve(given.size() - skip);
    for (std::size_t i = skip; i < given.size(); ++i) items.emplace_back(given[i]);
  }
  // The items alone change: the title and the turn's history stay as stored.
  auto written = workspace::update_stored_chat(*chats, *args.project_id, *args.chat_id,
                                               [&](workspace::Chat& chat) -> Status {
                                                 // The list is moved out, so the callback can deliver
                                                 // it only once.
                                                 chat.items = std::move(items);
                                                 return {};
                                               });
  if (!written) return fail(written.error());
  return Json(nullptr);
}

Outcome rename(Call& call, const RenameArgs& args) {
  auto chats = chats_dir(command_services(call));
  if (!chats) return fail(chats.error());
  const std::string title = renamed_chat_title(*args.title);
  auto written = workspace::update_stored_chat(*chats, *args.project_id, *args.chat_id,
                                               [&](workspace::Chat& chat) -> Status {
                                                 // Checked inside the callback because it needs a
                                                 // chat to work on; a check before the update would
                                                 // answer a blank title first, even for a chat that
                                                 // doesn't exist. The failure comes back through
                                                 // written.error().
                                                 if (title.empty()) return fail(std::string(kNameTheChat));
                                                 chat.title = title;
                                                 return {};
                                               });
  if (!written) return fail(written.error());
  // A missing chat is reported before its title is looked at.
  if (!*written) return fail(std::string(kNoSuchChat));
  return Json(nullptr);
}

Outcome remove(Call& call, const ChatArgs& args) {
  auto running = call.state<RunningTurns>("running");
  if (!running) return fail(running.error());
  const std::string project_id = *args.project_id;
  // The check goes by project, not by chat, and comes before the store is touched: a refusal
  // leaves the chat as it was.
  if (auto idle = ensure_turn_idle(**running, project_id); !idle) return fail(idle.error());
  auto chats = chats_dir(command_services(call));
  if (!chats) return fail(chats.error());
  if (auto deleted = workspace::delete_chat(*chats, project_id, *args.chat_id); !deleted)
    return fail(deleted.error());
  return Json(nullptr);
}

}  // namespace

// Trimming comes before the cut, so blanks in front don't use up the limit: 3 spaces and 90
// letters give the first 80 letters, not 77.
std::string renamed_chat_title(std::string_view title) {
  return std::string(text::take_chars(text::trim(title), CHAT_RENAME_CHARS));
}

// Only chat_delete names the running turns, as remove is the one handler here that reads them from
// the call's state.
std::vector<Command> chat_commands() {
  constexpr Runs M = Runs::MainThread;
  return {
      command("chat_list", M, {}, list),
      command("chat_load", M, {}, load),
      command("chat_save_items", M, {}, save_items),
      command("chat_rename", M, {}, rename),
      command("chat_delete", M, {managed::running()}, remove),
  };
}

}  // namespace quillmere::desktop
