#pragma once
// The agent's events on their way to the interface: one compact JSON message
// per event on the call's channel, and a desktop notice when the agent waits
// for the merchant while the main window isn't in front.
#include <functional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

inline constexpr std::size_t NOTIFY_BODY_CHARS = 180;
inline constexpr std::string_view APPROVAL_NOTICE_TITLE = "Quillmere AI needs your OK";
inline constexpr std::string_view QUESTION_NOTICE_TITLE = "Quillmere AI has a question";

// Shows one desktop notice; failures are the notifier's own business.
using Notifier = std::function<void(const std::string& title, const std::string& body)>;

// The event as compact JSON on the channel, written once; byte sequences that
// aren't UTF-8 arrive as U+FFFD, so no event is ever lost to its text.
Status send_agent_event(const shell::Channel& channel, const protocol::AgentEvent& event);

// Raises the notice (body: the text's first 180 characters, no mark) unless the
// window "main" has the focus; no window "main", no notice. Runs on the main
// thread, where the window may be asked.
void notify_if_unfocused(shell::App& app, const Notifier& notifier, const std::string& title, std::string_view text);

// The sink a turn reports through: approvals and questions raise the notice
// first, then every event goes onto the channel; a channel that can't deliver
// never stops the turn.
class ChannelEventSink final : public protocol::EventSink {
 public:
  ChannelEventSink(shell::App& app, shell::Channel channel, Notifier notifier);
  void emit(const protocol::AgentEvent& event) override;

 private:
  shell::App* app_;
  std::shared_ptr<shell::AppEvents> events_;
  shell::Channel channel_;
  Notifier notifier_;
};

}  // namespace quillmere::desktop
