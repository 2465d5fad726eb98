#pragma once
// The script bridge between a page and the back end.
//
// Page side. A user script runs at document start in every frame-top page of
// every web view and defines `window.__QUILLMERE__` (frozen):
//   invoke(cmd, args = {}) -> Promise      one command call
//   new Channel(onmessage?)                a channel for streamed answers
//   listen(event, handler) -> Promise<unlisten>   application events
//   emit(event, payload), emitTo(target, event, payload)
//   window.{close, minimize, toggleMaximize, internalToggleMaximize, startDragging}()
// Elements carrying the attribute `data-quillmere-drag-region` move the window
// when dragged with the first button; a double-click toggles maximize.
//
// Page to back end: `window.webkit.messageHandlers.quillmere.postMessage(text)`
// where text is one JSON object:
//   {"id": <call id>, "cmd": "<command key>", "args": {...}}
// The call id is a whole number from 1 to 2^53-1, chosen by the page and
// unique for the page's life; `args` is an object (missing or null counts as
// {}). A channel travels inside `args` as {"__channel__": <channel id>}.
// Besides calls, the page may send {"probe": "first-paint"} (see below).
//
// Back end to page, each through one script evaluation in the calling page:
//   __QUILLMERE__._answer(id, ok, value)      exactly one per call
//   __QUILLMERE__._channel(channelId, index, message)
//        index counts from 0 per channel, one up per message; the page hands
//        messages to the channel's handler in index order, holding back any
//        that arrive early
//   __QUILLMERE__._event(handlerId, {"event": name, "id": listenerId, "payload": value})
//        handlerId is the id the page gave `plugin:event|listen` as `handler`
// A failed call's value is the failure, a text for every command of this
// program. Answers for a page that has since navigated are dropped.
//
// The shell answers its own commands before any handler sees a call:
//   plugin:event|listen    {event, handler: <channel id>}  -> listener id
//   plugin:event|unlisten  {event, eventId}                 -> null
//   plugin:event|emit      {event, payload}                 -> null (every web view)
//   plugin:event|emit_to   {target, event, payload}         -> null (by label)
//   plugin:window|close, |minimize, |toggle_maximize, |internal_toggle_maximize,
//   |start_dragging                                         -> null (the caller's window)
// Every other key goes through the access check, then to the command handler.
//
// Where a call comes from is the calling web view's committed address when the
// message arrives, never anything the message says.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::shell {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kMessageHandlerName = "quillmere";
inline constexpr std::string_view kChannelKey = "__channel__";

inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kEventEmit = "plugin:event|emit";
inline constexpr std::string_view kEventEmitTo = "plugin:event|emit_to";
inline constexpr std::string_view kWindowClose = "plugin:window|close";
inline constexpr std::string_view kWindowMinimize = "plugin:window|minimize";
inline constexpr std::string_view kWindowToggleMaximize = "plugin:window|toggle_maximize";
inline constexpr std::string_view kWindowInternalToggleMaximize = "plugin:window|internal_toggle_maximize";
inline constexpr std::string_view kWindowStartDragging = "plugin:window|start_dragging";

// Largest call, channel or listener id the page may use (JavaScript's safe integers).
inline constexpr std::uint64_t kMaxBridgeId = (std::uint64_t{1} << 53) - 1;

struct CallMessage {
  std::uint64_t id = 0;
  std::string cmd;
  Json args = Json::object();
  // The first key given twice in one object of the arguments, and the
  // argument it lies in (the key itself when the arguments repeat it). The
  // parsed value keeps only one of the two, so the call is refused.
  struct RepeatedKey {
    std::string argument;
    std::string key;
  };
  std::optional<RepeatedKey> repeated;
};

struct ProbeMessage {
  std::string probe;
};

struct BridgeMessage {
  std::optional<CallMessage> call;
  std::optional<ProbeMessage> probe;
};

// Reads one message text. A call without a usable id can't be answered and is
// an error; so is anything that is neither a call nor a probe. A call with an
// id but a bad command or bad arguments (a key given twice included) is a call
// whose `cmd` or `args` the caller reports back through `call_error`. A key
// given twice in the message object itself leaves no usable call.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Why a parsed call can't go on (empty command, arguments not an object, a
// key repeated in them), or nothing.
std::optional<std::string> call_error(const CallMessage& call);

// The channel id in an argument value {"__channel__": id}, or an error text.
Result<std::uint64_t> channel_id(const Json& value);

// The scripts the back end evaluates in the page. JSON becomes a JavaScript
// literal; text that isn't valid UTF-8 is replaced, never thrown.
std::string answer_script(std::uint64_t id, bool ok, const Json& value);
std::string channel_script(std::uint64_t channel, std::uint64_t index, const Json& message);
// The same for a message already written as JSON text.
std::string channel_text_script(std::uint64_t channel, std::uint64_t index, std::string_view json);
std::string event_script(std::uint64_t handler, std::uint64_t listener, std::string_view event, const Json& payload);

// The document-start user script that defines the page side. With
// `probe_first_paint`, it reports the first painted frame, after the load
// event, that shows text (two animation frames after both) as
// {"probe": "first-paint"}. With a `secret`, every
// message is an object whose first member is "__secret__" with it: only this
// script (injected into the top frame alone) knows it, so a frame that posts
// to the message handler itself lacks it.
std::string bridge_script(bool probe_first_paint, std::string_view secret = {});

// JSON text that never throws on invalid UTF-8.
std::string dump_json(const Json& value);

}  // namespace quillmere::shell
