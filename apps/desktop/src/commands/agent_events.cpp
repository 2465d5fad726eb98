#include "commands/agent_events.h"

#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

Status send_agent_event(const shell::Channel& channel, const protocol::AgentEvent& event) {
  // Written straight to text, once, with every byte sequence that isn't UTF-8
  // replaced: an event whose model text was cut inside a character still
  // reaches the page rather than leaving it waiting for "done".
  channel.send_text(protocol::to_json_text(event));
  return {};
}

void notify_if_unfocused(shell::App& app, const Notifier& notifier, const std::string& title, std::string_view text) {
  shell::Window* main = app.shell().window("main");
  if (!main) return;
  if (main->is_focused()) return;
  if (notifier) notifier(title, std::string(text::take_chars(text, NOTIFY_BODY_CHARS)));
}

ChannelEventSink::ChannelEventSink(shell::App& app, shell::Channel channel, Notifier notifier)
    : app_(&app), events_(app.events()), channel_(std::move(channel)), notifier_(std::move(notifier)) {}

void ChannelEventSink::emit(const protocol::AgentEvent& event) {
  const std::string* text = nullptr;
  std::string_view title;
  if (const auto* approval = std::get_if<protocol::ApprovalEvent>(&event)) {
    text = &approval->title;
    title = APPROVAL_NOTICE_TITLE;
  } else if (const auto* question = std::get_if<protocol::QuestionEvent>(&event)) {
    text = &question->question;
    title = QUESTION_NOTICE_TITLE;
  }
  if (text) {
    // The window and the notice belong to the main thread; the job is queued
    // before the event goes out.
    events_->post([app = app_, notifier = notifier_, title = std::string(title), body = *text] {
      notify_if_unfocused(*app, notifier, title, body);
    });
  }
  (void)send_agent_event(channel_, event);
}

}  // namespace quillmere::desktop
