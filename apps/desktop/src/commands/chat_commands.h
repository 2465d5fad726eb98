#pragma once
// The chat commands: list a project's chats, open one, store what the
// interface shows, rename and delete. Thin over the chat store; a write
// changes only its own member under the chat's lock, so that it and the
// writes of a running turn never undo each other.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::desktop {

inline constexpr std::size_t CHAT_RENAME_CHARS = 80;

inline constexpr std::string_view kNoSuchChat = "This chat doesn't exist.";
inline constexpr std::string_view kNameTheChat = "Give the chat a name.";

// The title a rename stores: trimmed and cut to 80 characters; empty when the
// title is blank.
std::string renamed_chat_title(std::string_view title);

}  // namespace quillmere::desktop
