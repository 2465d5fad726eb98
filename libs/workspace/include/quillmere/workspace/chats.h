#pragma once
// The chat store: chats/<projectId>/<chatId>.json under the chats folder that
// callers pass in. Each project keeps its 200 most recently changed chats, each
// chat its last 1000 items.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::workspace {

inline constexpr std::size_t kMaxChatItems = 1000;
inline constexpr std::size_t kMaxChatsPerProject = 200;

struct Chat {
  std::string id;
  std::string title;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::vector<nlohmann::json> items;       // the interface's items, kept unchanged
  std::vector<nlohmann::json> ai_history;  // the model-side history, kept unchanged
};

// One entry of the chat list.
struct Head {
  std::string id;
  std::string title;
  std::uint64_t updated_at = 0;
};

// 8 to 64 of "a"-"z", "0"-"9" and "-".
bool is_valid_chat_id(std::string_view id);
// 1 to 100 ASCII letters, digits, "-" and "_".
bool is_valid_project_id(std::string_view id);

Result<std::filesystem::path> project_chats_dir(const std::filesystem::path& chats, std::string_view project_id);
Result<std::filesystem::path> chat_file_path(const std::filesystem::path& chats, std::string_view project_id,
                                             std::string_view chat_id);

// Nothing when the chat was never saved.
Result<std::optional<Chat>> load_chat(const std::filesystem::path& chats, std::string_view project_id,
                                      std::string_view chat_id);

// Cuts the items to the last 1000, sets `updated_at` to now, writes the file
// whole (saves of one chat are serialised) and prunes the project's chats.
Status save_chat(const std::filesystem::path& chats, std::string_view project_id, Chat& chat);

// One read-change-write under the chat's lock, so that writers of one chat
// never undo each other: `change` is applied to the chat as stored (to
// `initial` when its file doesn't exist), which is then written as save_chat
// writes it. Each writer changes only its own members.
Status update_chat(const std::filesystem::path& chats, std::string_view project_id, const Chat& initial,
                   const std::function<void(Chat&)>& change);

// The same read-change-write for a chat that must exist already: false, with
// nothing written, when its file doesn't exist; an error of `change` is the
// result, and nothing is written either.
Result<bool> update_stored_chat(const std::filesystem::path& chats, std::string_view project_id,
                                std::string_view chat_id, const std::function<Status(Chat&)>& change);

// Every readable chat of the project, newest first.
Result<std::vector<Head>> list_chats(const std::filesystem::path& chats, std::string_view project_id);

// Success also when there was no such chat.
Status delete_chat(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id);

// The stored form: compact JSON with the members in declared order.
std::string chat_to_json(const Chat& chat);
Result<Chat> chat_from_json(std::string_view text);

}  // namespace quillmere::workspace
