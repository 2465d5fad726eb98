#pragma once
// The agent commands: one message of the merchant as one agent turn
// (agent_send), and the commands that reach a running turn (steer, interrupt,
// approve). The helpers here are shared with the chat and project commands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/agent_state.h"
#include "quillmere/async/result.h"
#include "quillmere/workspace/attachments.h"

namespace quillmere::desktop {

struct CommandServices;

inline constexpr std::size_t MAX_ATTACHMENTS = 6;
inline constexpr std::size_t MAX_ATTACHMENT_NAME_CHARS = 100;
inline constexpr std::size_t MAX_TEXT_ATTACHMENT_BYTES = 200'000;
inline constexpr std::size_t MAX_IMAGE_BYTES = 5'242'880;
inline constexpr std::size_t MAX_PREVIEW_BYTES = 1'572'864;
inline constexpr std::size_t PROMPT_MAX_CHARS = 100'000;
inline constexpr std::size_t STEER_MAX_CHARS = 4'000;
inline constexpr std::size_t CHAT_TITLE_CHARS = 60;

// The name shown for an attached file: the part after the last separator,
// without control characters and the marks that would break quoting, at most
// 100 characters, trimmed, without leading dots; "attachment" when nothing is
// left.
std::string clean_attachment_name(std::string_view name);

// Checks the merchant's attachments in order; the first refusal is the error.
// A checked attachment has its cleaned name, the media type found in its
// content and canonical base64.
Result<std::vector<workspace::Attachment>> check_attachments(std::vector<workspace::Attachment> attachments);

inline constexpr std::string_view TURN_RUNNING_TEXT = "Wait for the agent to finish this turn.";
inline constexpr std::string_view DEPLOY_RUNNING_TEXT = "Wait for the deploy to finish.";
inline constexpr std::string_view CHANGE_RUNNING_TEXT =
    "Wait a moment: Quillmere is still saving a change to this project.";

// Refuses while the project has a running turn, or a push or pull holds it.
Status ensure_turn_idle(const RunningTurns& running, std::string_view project_id);
// The refusal while `holder` holds a project.
std::string_view project_busy_text(ProjectClaim holder);

// `<app data>/chats`; neither made nor read.
Result<std::filesystem::path> chats_dir(const CommandServices& services);

// The title of a new chat: the first non-blank line of the prompt, trimmed,
// cut to 59 characters and "…" when longer than 60.
std::string chat_title_from_prompt(std::string_view prompt);

// The addresses the store profile is read from, in order: the theme dev
// server when it serves this project, then the store's own address.
std::vector<std::string> store_addresses(const std::optional<std::string>& project_dev_server,
                                         const std::optional<std::string>& store_domain);

}  // namespace quillmere::desktop
