#include "commands/agent_commands.h"

#include <mutex>

#include "commands/agent_events.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "commands/store_commands.h"
#include "commands/values.h"
#include "desktop_host.h"
#include "preview.h"
#include "preview/desktop_preview.h"
#include "preview/dev_server.h"
#include "preview/navigation.h"
#include "quillmere/agent/approvals.h"
#include "quillmere/agent/checkpoints.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/agent/turn/turn.h"
#include "quillmere/async/clock.h"
#include "quillmere/client/account.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/protocol/decision.h"
#include "quillmere/shopify/store_page.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/chats.h"

namespace quillmere::desktop {

namespace {

bool dropped_from_name(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'<' || c == U'>' || c == U'`';
}

// Trims, then decodes strictly: white space inside the text, stray padding or
// non-zero unused bits make it unreadable.
std::optional<std::string> decode_picture(std::string_view data) { return text::base64_decode(text::trim(data)); }

}  // namespace

std::string clean_attachment_name(std::string_view name) {
  const auto separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string kept;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < name.size() && count < MAX_ATTACHMENT_NAME_CHARS) {
    const std::size_t start = pos;
    auto c = text::decode_next(name, pos);
    if (c && dropped_from_name(*c)) continue;
    // An invalid sequence stays as the interface sent it; the JSON writer
    // replaces it later.
    kept.append(name.substr(start, pos - start));
    ++count;
  }
  std::string_view trimmed = text::trim(kept);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  if (trimmed.empty()) return "attachment";
  return std::string(trimmed);
}

Result<std::vector<workspace::Attachment>> check_attachments(std::vector<workspace::Attachment> attachments) {
  if (attachments.size() > MAX_ATTACHMENTS)
    return fail("Attach at most " + std::to_string(MAX_ATTACHMENTS) + " files per message.");
  for (auto& attachment : attachments) {
    attachment.name = clean_attachment_name(attachment.name);
    const std::string& name = attachment.name;
    attachment.preview_mime.clear();
    if (attachment.kind == workspace::AttachmentKind::Text) {
      attachment.preview.reset();
      if (attachment.data.size() > MAX_TEXT_ATTACHMENT_BYTES) return fail(name + " is larger than 200 KB.");
      if (attachment.data.find('\0') != std::string::npos) return fail(name + " isn't a text file.");
      attachment.mime = "text/plain";
      continue;
    }
    auto bytes = decode_picture(attachment.data);
    if (!bytes) return fail(name + " couldn't be read.");
    if (bytes->size() > MAX_IMAGE_BYTES) return fail(name + " is larger than 5 MB.");
    auto mime = workspace::sniff_image_mime(*bytes);
    if (!mime) return fail(name + " isn't a PNG, JPEG, GIF or WebP image.");
    attachment.mime = std::string(*mime);
    attachment.data = text::base64_encode(*bytes);
    if (attachment.preview) {
      auto preview = decode_picture(*attachment.preview);
      if (!preview) return fail(name + " couldn't be read.");
      if (preview->size() > MAX_PREVIEW_BYTES) return fail(name + "'s preview is too large.");
      auto preview_mime = workspace::sniff_image_mime(*preview);
      if (!preview_mime) return fail(name + "'s preview isn't an image.");
      attachment.preview_mime = std::string(*preview_mime);
      attachment.preview = text::base64_encode(*preview);
    }
  }
  return attachments;
}

Status ensure_turn_idle(const RunningTurns& running, std::string_view project_id) {
  if (auto holder = running.holder(std::string(project_id))) return fail(std::string(project_busy_text(*holder)));
  return {};
}

std::string_view project_busy_text(ProjectClaim holder) {
  switch (holder) {
    case ProjectClaim::Deploy:
      return DEPLOY_RUNNING_TEXT;
    case ProjectClaim::Change:
      return CHANGE_RUNNING_TEXT;
    case ProjectClaim::Turn:
      break;
  }
  return TURN_RUNNING_TEXT;
}

Result<std::filesystem::path> chats_dir(const CommandServices& services) {
  auto folder = services.app_data_folder ? services.app_data_folder() : std::nullopt;
  if (!folder) return fail("the application data folder isn't known yet");
  return *folder / "chats";
}

std::string chat_title_from_prompt(std::string_view prompt) {
  std::string_view line;
  std::size_t start = 0;
  while (start <= prompt.size()) {
    std::size_t end = prompt.find('\n', start);
    if (end == std::string_view::npos) end = prompt.size();
    line = text::trim(prompt.substr(start, end - start));
    if (!line.empty() || end == prompt.size()) break;
    start = end + 1;
  }
  if (text::char_count(line) <= CHAT_TITLE_CHARS) return std::string(line);
  std::string title(text::take_chars(line, CHAT_TITLE_CHARS - 1));
  // Only trailing white space goes; text::trim drops both ends, and the start
  // is already trimmed.
  title = std::string(text::trim(title));
  return title + "\u2026";
}

std::vector<std::string> store_addresses(const std::optional<std::string>& project_dev_server,
                                         const std::optional<std::string>& store_domain) {
  std::vector<std::string> addresses;
  if (project_dev_server) addresses.push_back(*project_dev_server);
  if (store_domain && !store_domain->empty()) addresses.push_back("https://" + *store_domain);
  return addresses;
}

namespace {

constexpr std::string_view kPromptError = "Write a message first (max 100k characters).";
constexpr std::string_view kBusyError = "Quillmere AI is still working on the last message.";
constexpr std::string_view kAttachedPrompt = "See the attached files.";

agent::ApprovalMode approval_mode(const Json& options) {
  if (!options.is_object()) return agent::ApprovalMode::accept_edits;
  auto permissions = options.find("permissions");
  if (permissions == options.end() || !permissions->is_string()) return agent::ApprovalMode::accept_edits;
  const auto& mode = permissions->get_ref<const std::string&>();
  if (mode == "supervised") return agent::ApprovalMode::supervised;
  if (mode == "auto") return agent::ApprovalMode::auto_;
  if (mode == "full_access") return agent::ApprovalMode::full_access;
  return agent::ApprovalMode::accept_edits;
}

std::optional<std::string> option_text(const Json& options, const char* key) {
  if (!options.is_object()) return std::nullopt;
  auto member = options.find(key);
  if (member == options.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The project's turn slot from admission to release: the stop flag and the
// inbox leave first, then the project's leftover waiting requests, then the
// project itself, each under its own lock.
class TurnSlot {
 public:
  TurnSlot(std::shared_ptr<RunningTurns> running, std::shared_ptr<AiSessions> sessions,
           std::shared_ptr<agent::PendingApprovals> approvals, std::string project_id)
      : running_(std::move(running)),
        sessions_(std::move(sessions)),
        approvals_(std::move(approvals)),
        project_id_(std::move(project_id)) {
    {
      std::lock_guard lock(sessions_->stop_mutex);
      sessions_->stop_flags[project_id_] = stop_;
    }
    std::lock_guard lock(sessions_->inbox_mutex);
    sessions_->inboxes[project_id_] = inbox_;
  }
  TurnSlot(const TurnSlot&) = delete;
  TurnSlot& operator=(const TurnSlot&) = delete;
  ~TurnSlot() {
    {
      std::lock_guard lock(sessions_->stop_mutex);
      sessions_->stop_flags.erase(project_id_);
    }
    {
      std::lock_guard lock(sessions_->inbox_mutex);
      sessions_->inboxes.erase(project_id_);
    }
    approvals_->drop_project(project_id_);
    running_->remove(project_id_);
  }

  const AiSessions::StopFlag& stop() const { return stop_; }
  const AiSessions::Inbox& inbox() const { return inbox_; }

 private:
  std::shared_ptr<RunningTurns> running_;
  std::shared_ptr<AiSessions> sessions_;
  std::shared_ptr<agent::PendingApprovals> approvals_;
  std::string project_id_;
  AiSessions::StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  AiSessions::Inbox inbox_ = std::make_shared<agent::SteeringInbox>();
};

struct SendArgs {
  arg::ProjectId project_id;
  arg::ChatId chat_id;
  arg::Text<"prompt"> prompt;
  arg::OptionalValue<"attachments", values::attachments> attachments;
  arg::OptionalValue<"options", values::turn_options> options;
  arg::OnEvent on_event;
};
struct SteerArgs {
  arg::ProjectId project_id;
  arg::Text<"text"> text;
};
struct InterruptArgs {
  arg::ProjectId project_id;
};
struct ApproveArgs {
  arg::Text<"requestId"> request_id;
  arg::Value<"decision", values::decision> decision;
};

// The managed state a message reads.
struct SendState {
  std::shared_ptr<RunningTurns> running;
  std::shared_ptr<AiSessions> sessions;
  std::shared_ptr<client::Account> account;
  std::shared_ptr<LevelCache> levels;
  std::shared_ptr<agent::PendingApprovals> approvals;
};

Result<SendState> send_state(const Call& call) {
  SendState state;
  auto running = call.state<RunningTurns>("running");
  if (!running) return fail(running.error());
  state.running = std::move(*running);
  auto sessions = call.state<AiSessions>("aiSessions");
  if (!sessions) return fail(sessions.error());
  state.sessions = std::move(*sessions);
  auto account = call.state<client::Account>("account");
  if (!account) return fail(account.error());
  state.account = std::move(*account);
  auto levels = call.state<LevelCache>("levelCache");
  if (!levels) return fail(levels.error());
  state.levels = std::move(*levels);
  auto approvals = call.state<agent::PendingApprovals>("approvals");
  if (!approvals) return fail(approvals.error());
  state.approvals = std::move(*approvals);
  return state;
}

// What the merchant sent, checked: the trimmed prompt and the attachments.
struct Message {
  std::string prompt;
  std::vector<workspace::Attachment> attachments;
};

Result<Message> read_message(const SendArgs& args) {
  std::vector<workspace::Attachment> given;
  if (const auto& list = *args.attachments; list && list->is_array()) {
    for (const auto& item : *list) {
      auto attachment = workspace::attachment_from_json(nlohmann::json(item));
      if (!attachment) return fail(attachment.error());
      given.push_back(std::move(*attachment));
    }
  }
  auto attachments = check_attachments(std::move(given));
  if (!attachments) return fail(attachments.error());
  std::string prompt(text::trim(*args.prompt));
  if (prompt.empty()) {
    if (attachments->empty()) return fail(std::string(kPromptError));
    prompt = kAttachedPrompt;
  }
  if (text::char_count(prompt) > PROMPT_MAX_CHARS) return fail(std::string(kPromptError));
  return Message{std::move(prompt), std::move(*attachments)};
}

// The project the message is for and its chat: as stored, or a new one titled
// from the prompt.
struct Conversation {
  workspace::Project project;
  std::filesystem::path chats;
  workspace::Chat chat;
};

Result<Conversation> open_conversation(const CommandServices& services, const std::string& project_id,
                                       const std::string& chat_id, std::string_view prompt) {
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  auto chats = chats_dir(services);
  if (!chats) return fail(chats.error());
  auto loaded = workspace::load_chat(*chats, project_id, chat_id);
  if (!loaded) return fail(loaded.error());
  Conversation conversation{std::move(*project), std::move(*chats), {}};
  if (*loaded) {
    conversation.chat = std::move(**loaded);
  } else {
    conversation.chat.id = chat_id;
    conversation.chat.title = chat_title_from_prompt(prompt);
    conversation.chat.created_at = conversation.chat.updated_at = async::unix_now();
  }
  return conversation;
}

// Each step's failure that a test put in its place, if any.
using FaultSeam = std::function<std::optional<std::string>(std::string_view step)>;

FaultSeam fault_seam(const CommandServices& services) {
  return [&services](std::string_view step) -> std::optional<std::string> {
    return services.agent_send_fault ? services.agent_send_fault(step) : std::nullopt;
  };
}

// Before the turn: the chat written as it stands, the project's outside
// changes as their own checkpoint, then the snapshot the turn's change is
// measured against.
Result<workspace::WorkingState> prepare_project(const std::string& project_id, const Conversation& conversation,
                                                const FaultSeam& fault) {
  if (auto injected = fault("chat")) return fail(*injected);
  if (auto written = workspace::update_chat(conversation.chats, project_id, conversation.chat, [](workspace::Chat&) {});
      !written)
    return fail(written.error());
  const std::filesystem::path folder = conversation.project.path;
  if (auto injected = fault("outside changes")) return fail("couldn't save the project's changes: " + *injected);
  if (auto outside = agent::checkpoint_outside_changes(folder).get(); !outside)
    return fail("couldn't save the project's changes: " + outside.error());
  if (auto injected = fault("snapshot")) return fail("couldn't read the project's git state: " + *injected);
  auto snapshot = agent::snapshot_working_folder(folder).get();
  if (!snapshot) return fail("couldn't read the project's git state: " + snapshot.error());
  return std::move(*snapshot);
}

// The store profile, refreshed for the turn's prompt when it is a day old; the
// turn reads whatever file is there, so the outcome isn't looked at. Another
// project's dev server must not feed this project's profile.
void refresh_store_profile(shell::App& app, const std::string& project_id, const workspace::Project& project) {
  const CommandServices& services = command_services(app);
  const bool own_dev_server = own_dev_server_shown(app, project_id);
  workspace::build_store_profile(
      project.path,
      store_addresses(own_dev_server ? std::optional<std::string>(workspace::PROFILE_DEV_SERVER_BASE) : std::nullopt,
                      project.store_domain),
      services.now(), services.store.profile_http);
}

// The turn on the application's host: the agent opens store pages the way
// the preview bar does, and reads the dev server only when it is the
// project's own.
void run_agent_turn(Call& call, const SendState& state, const TurnSlot& slot, const shell::Channel& channel,
                    const std::string& project_id, const workspace::Project& project, const Message& message,
                    const std::string& spec, const Json& options, agent::History& history) {
  shell::App& app = call.app();
  const CommandServices& services = command_services(call);
  DesktopHost host(app.events(), project.store_domain, state.account, slot.inbox());
  host.set_preview(DesktopPreview::for_app(app,
                                           [&app](std::string_view path) -> Status {
                                             auto server = app.state<PreviewServer>();
                                             if (!server) return fail("The preview isn't running");
                                             return navigate_preview(app, *server, path);
                                           }),
                   [&app, project_id] { return own_dev_server_shown(app, project_id); });
  host.set_dev_server(std::string(shopify::DEV_SERVER_HOME_URL), [server = app.state<PreviewServer>(), project_id] {
    return dev_server_is_own(server, project_id);
  });
  ChannelEventSink sink(app, channel, services.notify);
  agent::TurnOptions turn_options;
  turn_options.project_id = project_id;
  turn_options.store_domain = project.store_domain.value_or("");
  turn_options.hooks = services.turn_hooks.get();
  agent::run_turn(project.path, spec, message.prompt, message.attachments, sink, history, *state.approvals,
                  *slot.stop(), host, approval_mode(options), turn_options);
}

// The second write replaces only the history: the title and the items the
// interface stored meanwhile stay as they are on disk.
Status store_history(const std::string& project_id, const Conversation& conversation, const agent::History& history,
                     const FaultSeam& fault) {
  if (auto injected = fault("final chat")) return fail(*injected);
  if (auto written = workspace::update_chat(conversation.chats, project_id, conversation.chat,
                                            [&](workspace::Chat& stored) { stored.ai_history = history; });
      !written)
    return fail(written.error());
  return {};
}

// The turn's change as one checkpoint. The turn has answered on the channel
// by now, so the outcome goes there too, a failure included.
void checkpoint_turn(const shell::Channel& channel, const std::filesystem::path& folder, const std::string& prompt,
                     workspace::WorkingState snapshot, const FaultSeam& fault) {
  Result<std::optional<workspace::CheckpointSummary>> checkpoint;
  if (auto injected = fault("checkpoint"))
    checkpoint = fail(*injected);
  else
    checkpoint = agent::checkpoint_agent_change(folder, prompt, std::move(snapshot)).get();
  if (!checkpoint) {
    (void)send_agent_event(channel, protocol::FailedEvent{"checkpoint failed: " + checkpoint.error()});
  } else if (*checkpoint) {
    protocol::CheckpointEvent event{(*checkpoint)->sha, {}};
    for (const auto& file : (*checkpoint)->files) event.files.push_back({file.path, file.added, file.removed});
    (void)send_agent_event(channel, event);
  }
}

// A message to the agent: checked, admitted (one turn per project), then the
// turn between two writes of its chat and before its checkpoint.
Outcome send(Call& call, const SendArgs& args) {
  auto state = send_state(call);
  if (!state) return fail(state.error());
  const CommandServices& services = command_services(call);
  const std::string project_id = *args.project_id;
  const Json options = args.options->value_or(Json(nullptr));

  auto message = read_message(args);
  if (!message) return fail(message.error());

  // Admission: one turn per project, and none while a deploy or a change holds
  // it. It comes before the level list, which may wait on the network: the
  // interface shows Stop from the moment it sends, and a Stop pressed while
  // the list is awaited must find the turn's flag and end it at its first look.
  if (auto holder = state->running->claim(project_id, ProjectClaim::Turn))
    return fail(std::string(*holder == ProjectClaim::Turn ? kBusyError : project_busy_text(*holder)));
  TurnSlot slot(state->running, state->sessions, state->approvals, project_id);

  const auto level_list = fetch_levels(*state->account, *state->levels, slot.stop().get());
  auto spec = choose_model_spec(option_text(options, "aiModel"), option_text(options, "aiEffort"), level_list);
  if (!spec) return fail(spec.error());
  auto conversation = open_conversation(services, project_id, *args.chat_id, message->prompt);
  if (!conversation) return fail(conversation.error());

  const FaultSeam fault = fault_seam(services);
  auto snapshot = prepare_project(project_id, *conversation, fault);
  if (!snapshot) return fail(snapshot.error());
  refresh_store_profile(call.app(), project_id, conversation->project);
  const shell::Channel channel = *args.on_event;
  agent::History history = conversation->chat.ai_history;
  run_agent_turn(call, *state, slot, channel, project_id, conversation->project, *message, *spec, options, history);
  if (auto stored = store_history(project_id, *conversation, history, fault); !stored) return fail(stored.error());
  checkpoint_turn(channel, conversation->project.path, message->prompt, std::move(*snapshot), fault);
  return Json(nullptr);
}

Outcome steer(Call& call, const SteerArgs& args) {
  auto sessions = call.state<AiSessions>("aiSessions");
  if (!sessions) return fail(sessions.error());
  const std::string text(text::take_chars(text::trim(*args.text), STEER_MAX_CHARS));
  if (text.empty()) return Json(false);
  std::lock_guard lock((*sessions)->inbox_mutex);
  auto found = (*sessions)->inboxes.find(*args.project_id);
  if (found == (*sessions)->inboxes.end()) return Json(false);
  // A closed inbox belongs to a turn that is ending and would never read it.
  return Json(found->second->append(text));
}

Outcome interrupt(Call& call, const InterruptArgs& args) {
  auto approvals = call.state<agent::PendingApprovals>("approvals");
  if (!approvals) return fail(approvals.error());
  auto sessions = call.state<AiSessions>("aiSessions");
  if (!sessions) return fail(sessions.error());
  const std::string project_id = *args.project_id;
  // The flag first: a call that registers its wait after the drop below then
  // sees it, and the turn asks nothing more.
  {
    std::lock_guard lock((*sessions)->stop_mutex);
    if (auto found = (*sessions)->stop_flags.find(project_id); found != (*sessions)->stop_flags.end())
      found->second->store(true);
  }
  // Only this project's waiting requests: another project's turn keeps its
  // pending approvals.
  (*approvals)->drop_project(project_id);
  return Json(nullptr);
}

Outcome approve(Call& call, const ApproveArgs& args) {
  auto approvals = call.state<agent::PendingApprovals>("approvals");
  if (!approvals) return fail(approvals.error());
  auto decision = protocol::decision_from_json(nlohmann::json(*args.decision));
  // The dispatcher has checked the form already.
  if (!decision) return fail("This request was already answered.");
  auto sender = (*approvals)->take(*args.request_id);
  if (!sender) return fail("This request was already answered.");
  if (!sender->send(std::move(*decision))) return fail("The agent stopped before this was answered.");
  return Json(nullptr);
}

}  // namespace

std::vector<Command> agent_commands() {
  constexpr Runs M = Runs::MainThread;
  return {
      command("agent_send", Runs::Long,
              {managed::running(), managed::ai_sessions(), managed::account(), managed::level_cache(),
               managed::approvals()},
              send),
      command("agent_steer", M, {managed::ai_sessions()}, steer),
      command("agent_interrupt", M, {managed::approvals(), managed::ai_sessions()}, interrupt),
      command("agent_approve", M, {managed::approvals()}, approve),
  };
}

}  // namespace quillmere::desktop
