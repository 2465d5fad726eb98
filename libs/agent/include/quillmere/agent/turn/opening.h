#pragma once
// The opening of a request: what earlier requests left in the history is
// cleaned and capped, the model is told what its previous change was, and the
// merchant's message is added with its attached files and pictures.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/turn/context.h"
#include "quillmere/workspace/attachments.h"
#include "quillmere/workspace/git_last_change.h"

namespace quillmere::agent {

inline constexpr std::size_t HISTORY_MESSAGE_LIMIT = 240;
inline constexpr std::uint64_t HISTORY_SIZE_LIMIT = 48000;
inline constexpr std::size_t UNDO_QUOTE_CHARS = 120;

inline constexpr std::string_view LAST_CHANGE_PREFIX = "[Quillmere] Last change: ";
inline constexpr std::string_view IMAGE_GONE_TEXT = "[An image was attached here; it isn't available any more.]";
inline constexpr std::string_view SAVE_IMAGE_SENTENCE = "To use one in the theme, save it with save_image.";

// Shortens old tool texts, drops the provider's thinking and server-tool
// blocks, reduces old context notes to the merchant's words and replaces old
// pictures by a line saying they're gone. Entries that aren't objects stay.
void clean_history(History& history);

// Drops the oldest exchanges, each time everything before the next message
// of the merchant, while the history holds more than 240 messages or (with at
// least two) measures more than 48000. A history whose only merchant message
// is its first is never cut.
void cap_history(History& history);

// "[Quillmere] Last change: ..." for the previous agent change; none without one.
std::optional<std::string> last_change_note(const std::optional<workspace::LastAgentChange>& change);

// The request's first user message: the notes before the merchant's words
// (joined by blank lines and the new-message marker), the text files, the
// names of the pictures, and the pictures themselves.
nlohmann::json first_user_message(std::string_view prompt, const std::vector<std::string>& notes,
                                  const std::vector<workspace::Attachment>& attachments);

}  // namespace quillmere::agent
