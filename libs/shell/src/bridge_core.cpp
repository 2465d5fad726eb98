/*
 * Carries page calls in and answers, channel messages and events out. on_message() parses a call,
 * checks its form, asks the access check, tries the shell's own commands and only then the command
 * handler. Answers and channel messages may come from other threads, so they go through PageLink,
 * which posts them to the main thread; events are delivered directly. Responders and channels
 * share ownership of the link and can therefore outlive the BridgeCore, whose destructor marks the
 * link dead.
 */
#include "bridge_core.h"

#include <atomic>
#include <mutex>

namespace quillmere::shell {

// The way back to the pages, shared by every responder and channel. A worker
// thread may answer after the shell is gone: then nothing is sent.
struct PageLink {
  std::mutex mutex;
  bool alive = true;
  Shell* shell = nullptr;
  BridgeCore::Deliver deliver;
  BridgeCore::DeliverChannel deliver_channel;  // empty: channel messages go as scripts

  // The page reference travels with the script, so the deliver function can compare it with the
  // page now shown.
  static void send(const std::shared_ptr<PageLink>& self, PageRef page, std::string script) {
    on_main_thread(self, [page, script = std::move(script)](PageLink& link) { link.deliver(page, script); });
  }
  static void send_channel(const std::shared_ptr<PageLink>& self, PageRef page, std::uint64_t channel,
                           std::uint64_t index, std::string json) {
    if (!self->deliver_channel) return send(self, page, channel_text_script(channel, index, json));
    on_main_thread(self, [page, channel, index, json = std::move(json)](PageLink& link) {
      link.deliver_channel(page, channel, index, json);
    });
  }

 private:
  // Runs `job` on the main thread, where `alive` is also cleared, unless the
  // shell is gone by then.
  template <class Job>
  static void on_main_thread(const std::shared_ptr<PageLink>& self, Job job) {
    // Posting under the lock makes the BridgeCore destructor wait, so the shell pointer stays
    // usable during the call. The job tests `alive` again because the shell may go between posting
    // and running; it needs no lock, being on the thread that clears the flag.
    std::lock_guard lock(self->mutex);
    if (!self->alive) return;
    self->shell->post([self, job = std::move(job)] {
      if (self->alive) job(*self);
    });
  }
};

// Shared by the copies of one Responder, so the call gets one answer whichever copy gives it.
struct Responder::State {
  std::shared_ptr<PageLink> link;
  PageRef page;
  std::uint64_t id = 0;
  std::string command;
  std::atomic<bool> answered{false};

  void answer(bool ok, const Json& value) {
    // The exchange lets exactly one thread through; later answers are dropped silently.
    if (answered.exchange(true)) return;
    PageLink::send(link, page, answer_script(id, ok, value));
  }
  ~State() {
    // When the last copy goes unanswered, the call is rejected, or the page's promise would stay
    // pending for good.
    if (!answered.load()) answer(false, Json("command " + command + " ended without an answer"));
  }
};

Responder::Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
void Responder::resolve(Json value) const { state_->answer(true, value); }
void Responder::reject(Json failure) const { state_->answer(false, failure); }
bool Responder::answered() const { return state_->answered.load(); }

// Each channel handle made from an argument counts from 0, as the page does for a newly registered
// callback. Copies of a Channel share this state and so one sequence.
struct Channel::State {
  std::shared_ptr<PageLink> link;
  PageRef page;
  std::uint64_t id = 0;
  std::mutex mutex;
  std::uint64_t next = 0;
};

Channel::Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}
std::uint64_t Channel::id() const { return state_->id; }
void Channel::send(Json message) const {
  // The index is taken and the delivery posted under one lock, so the page
  // receives the messages in the order of these calls.
  std::lock_guard lock(state_->mutex);
  const std::uint64_t index = state_->next++;
  PageLink::send_channel(state_->link, state_->page, state_->id, index, dump_json(message));
}
// Takes text that is already JSON and skips the dump; it draws from the same index sequence as
// send(), so the two may be mixed.
void Channel::send_text(std::string_view json) const {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t index = state_->next++;
  PageLink::send_channel(state_->link, state_->page, state_->id, index, std::string(json));
}

// The three failures are a missing argument, a call without a channel maker, and a value that
// isn't a channel handle.
Result<Channel> Invocation::channel(std::string_view key) const {
  auto member = args.find(std::string(key));
  if (member == args.end()) return fail("missing channel `" + std::string(key) + "`");
  if (!make_channel) return fail("this call can't carry channels");
  return make_channel(*member);
}

BridgeCore::BridgeCore(Shell& shell, Deliver deliver, DeliverChannel deliver_channel)
    : shell_(shell), link_(std::make_shared<PageLink>()) {
  link_->shell = &shell;
  link_->deliver = std::move(deliver);
  link_->deliver_channel = std::move(deliver_channel);
}

// Waits for a thread that is just posting. Afterwards nothing more is posted, and jobs already
// queued do nothing when they run.
BridgeCore::~BridgeCore() {
  std::lock_guard lock(link_->mutex);
  link_->alive = false;
}

// Compares the prefix letter by letter, case included. Without the look at the next character, a
// longer host name that merely begins with the local one would match too.
bool BridgeCore::is_local_url(std::string_view scheme, std::string_view url) {
  const std::string prefix = std::string(scheme) + "://" + std::string(Shell::kLocalHost);
  if (url.substr(0, prefix.size()) != prefix) return false;
  if (url.size() == prefix.size()) return true;
  const char next = url[prefix.size()];
  return next == '/' || next == ':' || next == '?' || next == '#';
}

Responder BridgeCore::make_responder(PageRef page, std::uint64_t id, const std::string& command) {
  auto state = std::make_shared<Responder::State>();
  state->link = link_;
  state->page = page;
  state->id = id;
  state->command = command;
  return Responder(std::move(state));
}

// Captures the link rather than the BridgeCore, so a held call can still open its channels later
// without depending on this object.
std::function<Result<Channel>(const Json&)> BridgeCore::channel_maker(PageRef page) {
  return [link = link_, page](const Json& value) -> Result<Channel> {
    auto id = channel_id(value);
    if (!id) return fail(id.error());
    auto state = std::make_shared<Channel::State>();
    state->link = link;
    state->page = page;
    state->id = *id;
    return Channel(std::move(state));
  };
}

void BridgeCore::on_message(WebView& view, PageRef page, const CallOrigin& origin, std::string_view text) {
  auto message = parse_bridge_message(text);
  if (!message) return;  // nothing to answer: the page sent no usable call id
  if (message->probe) {
    if (probe_) probe_(message->probe->probe);
    return;
  }
  CallMessage& call = *message->call;
  // Built with empty arguments first, so that a malformed call can already be rejected through its
  // responder; the real arguments move in once call_error() finds nothing.
  Invocation invocation{call.cmd, Json::object(), origin, make_responder(page, call.id, call.cmd), {}};
  if (auto error = call_error(call)) {
    invocation.responder.reject(*error);
    return;
  }
  invocation.args = std::move(call.args);
  invocation.make_channel = channel_maker(page);

  // Asked before shell_command(), so the shell's own event and window commands are subject to it
  // as well.
  if (access_) {
    if (auto refusal = access_(invocation)) {
      invocation.responder.reject(*refusal);
      return;
    }
  }
  if (shell_command(view, page, invocation)) return;
  // A handler that returns true has taken the call and may have moved it away, so the invocation
  // is touched again only after false.
  if (!handler_ || !handler_(invocation)) {
    invocation.responder.reject("Command " + invocation.command + " not found");
  }
}

// Returns true when the command was one of the shell's own and has been answered, even with a
// rejection; false passes it on to the command handler.
bool BridgeCore::shell_command(WebView& view, PageRef page, Invocation& call) {
  const std::string& cmd = call.command;
  const Json& args = call.args;
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto member = args.find(key);
    if (member == args.end() || !member->is_string()) {
      call.responder.reject("invalid args `" + std::string(key) + "` for command `" + cmd + "`: expected a text");
      return std::nullopt;
    }
    return member->get<std::string>();
  };

  if (cmd == kEventListen) {
    auto event = text_arg("event");
    if (!event) return true;
    auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_unsigned() || handler->get<std::uint64_t>() == 0 ||
        handler->get<std::uint64_t>() > kMaxBridgeId) {
      call.responder.reject("invalid args `handler` for command `" + cmd + "`: expected a callback id");
      return true;
    }
    // Numbers only grow and the map is sorted by them, so listeners are served in the order they
    // registered.
    const std::uint64_t id = next_listener_++;
    listeners_[id] = Listener{page, view.label(), view.window_label(), *event, handler->get<std::uint64_t>()};
    call.responder.resolve(id);
    return true;
  }
  if (cmd == kEventUnlisten) {
    auto event_id = args.find("eventId");
    // An unknown number, or one belonging to another view, changes nothing and still resolves.
    if (event_id != args.end() && event_id->is_number_unsigned()) {
      auto found = listeners_.find(event_id->get<std::uint64_t>());
      // A page may only drop its own listeners.
      if (found != listeners_.end() && found->second.page.view == page.view) listeners_.erase(found);
    }
    call.responder.resolve(nullptr);
    return true;
  }
  if (cmd == kEventEmit || cmd == kEventEmitTo) {
    auto event = text_arg("event");
    if (!event) return true;
    const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (cmd == kEventEmit) {
      emit_to("", *event, payload);
    } else {
      auto target = text_arg("target");
      if (!target) return true;
      // An empty target means every listener in emit_to(), so a page's emit_to with an empty
      // target is answered without being delivered.
      if (!target->empty()) emit_to(*target, *event, payload);
    }
    call.responder.resolve(nullptr);
    return true;
  }

  Window* window = nullptr;
  // The branches below use `window` without a test, so each command they handle must begin with
  // this prefix.
  if (cmd.starts_with("plugin:window|")) {
    window = shell_.window(view.window_label());
    if (!window) {
      call.responder.reject("the calling window is gone");
      return true;
    }
  }
  if (cmd == kWindowClose) {
    // The answer is posted before the window closes. It says only that the request arrived:
    // close_allowed() may still keep the window open.
    call.responder.resolve(nullptr);
    if (shell_.close_allowed(*window)) window->close();
  } else if (cmd == kWindowMinimize) {
    window->minimize();
    call.responder.resolve(nullptr);
  } else if (cmd == kWindowToggleMaximize || cmd == kWindowInternalToggleMaximize) {
    window->toggle_maximize();
    call.responder.resolve(nullptr);
  } else if (cmd == kWindowStartDragging) {
    window->start_dragging();
    call.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

void BridgeCore::forget_view(std::uint64_t view) {
  std::erase_if(listeners_, [view](const auto& entry) { return entry.second.page.view == view; });
}

// Runs on the main thread, since it calls deliver without posting. Listeners match by the labels
// stored when they registered, and `deliver` must not erase listeners while the loop runs.
void BridgeCore::emit_to(const std::string& target, const std::string& event, const Json& payload) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (!target.empty() && listener.webview_label != target && listener.window_label != target) continue;
    link_->deliver(listener.page, event_script(listener.handler, id, event, payload));
  }
}

}  // namespace quillmere::shell
