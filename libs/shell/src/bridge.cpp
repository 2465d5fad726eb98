/*
 * Translates between the text a page posts and the C++ side of the bridge, in both directions.
 * Incoming text becomes either a probe or a call with a checked id, and call_error() then finds
 * faults that can be reported to that caller. Outgoing answers, channel messages and events become
 * short scripts that call functions on window.__QUILLMERE__, the object that bridge_script()
 * installs in the page. The two halves must agree on the names and argument order of _answer,
 * _channel and _event.
 */
#include "quillmere/shell/bridge.h"

#include <charconv>
#include <set>
#include <vector>

namespace quillmere::shell {

namespace {

// A whole number in 1..kMaxBridgeId, given as a JSON integer.
std::optional<std::uint64_t> bridge_id(const Json& value) {
  // The parser stores a plain non-negative integer as unsigned, so -1 and 1.0 are both refused
  // here. The upper limit is the largest integer up to which a JavaScript number stays exact.
  if (value.is_number_unsigned()) {
    const auto id = value.get<std::uint64_t>();
    if (id >= 1 && id <= kMaxBridgeId) return id;
  }
  return std::nullopt;
}

}  // namespace

// Writes compact JSON on one line. Bytes that aren't valid UTF-8 become the replacement character;
// with the default handler dump() would throw.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Fails only where no answer could be addressed or the message itself is ambiguous. Faults within
// a call that has a usable id are left for call_error(), so that the page's promise can be
// rejected with a reason.
Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // The keys seen in each open object, outermost first, and the key last read
  // in each; the first repetition found is kept.
  struct Open {
    std::set<std::string> keys;
    std::string last;
  };
  std::vector<Open> open;
  std::optional<std::vector<std::string>> repeated;  // the keys leading to it, the repeated one last
  // The finished object holds each key once, so a repetition can be seen only while parsing.
  // Arrays add no level of their own: in {"args":{"a":[{"x":1,"x":2}]}} the recorded path is args,
  // a, x.
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == Json::parse_event_t::key && !open.empty()) {
      std::string key = parsed.is_string() ? parsed.get<std::string>() : std::string();
      if (!open.back().keys.insert(key).second && !repeated) {
        repeated.emplace();
        // The innermost object is left out because its `last` is still the key before this one;
        // the repeated key itself is added after the loop.
        for (std::size_t i = 0; i + 1 < open.size(); ++i) repeated->push_back(open[i].last);
        repeated->push_back(key);
      }
      open.back().last = std::move(key);
    }
    return true;
  };
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  Json message = Json::parse(text, watch, false);
  if (message.is_discarded() || !message.is_object()) return fail("the bridge message isn't a JSON object");
  // A path of one key means the repetition is in the message's own object, where it would be
  // unclear which id or command was meant.
  if (repeated && repeated->size() == 1) {
    return fail("the bridge message gives the key " + repeated->front() + " twice");
  }
  BridgeMessage out;
  // A probe wins over the call members and needs no id, since nothing is sent back for it.
  if (auto probe = message.find("probe"); probe != message.end()) {
    if (!probe->is_string()) return fail("the probe name isn't a text");
    out.probe = ProbeMessage{probe->get<std::string>()};
    return out;
  }
  auto id = message.find("id");
  if (id == message.end()) return fail("the bridge message has no call id");
  auto call_id = bridge_id(*id);
  if (!call_id) return fail("the call id isn't a whole number from 1 to 2^53-1");
  CallMessage call;
  call.id = *call_id;
  // A missing or non-text command isn't an error yet: it leaves the name empty, and call_error()
  // reports that under the call's id.
  if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) call.cmd = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) call.args = std::move(*args);
  // Only a repetition inside "args" is the call's (the path's first key is the message's own).
  if (repeated && repeated->front() == "args") {
    const auto& path = *repeated;
    // The argument is the key directly under "args". For the path args, a, x it is a and the
    // repeated key is x; for args, x both are x.
    call.repeated = CallMessage::RepeatedKey{path.size() > 2 ? path[1] : path.back(), path.back()};
  }
  out.call = std::move(call);
  return out;
}

// Gives the text to reject the call with, or nothing when it is well formed. The command name is
// checked first because the later messages quote it.
std::optional<std::string> call_error(const CallMessage& call) {
  if (call.cmd.empty()) return "the call names no command";
  if (!call.args.is_object()) return "the arguments of command " + call.cmd + " aren't a JSON object";
  if (call.repeated) {
    return "invalid args `" + call.repeated->argument + "` for command `" + call.cmd + "`: duplicate field `" +
           call.repeated->key + "`";
  }
  return std::nullopt;
}

// Accepts exactly the object that the page's Channel.toJSON() produces; an extra member makes it
// an ordinary value and is refused.
Result<std::uint64_t> channel_id(const Json& value) {
  if (!value.is_object() || value.size() != 1) return fail("expected a channel handle {\"__channel__\": id}");
  auto id = value.find(std::string(kChannelKey));
  if (id == value.end()) return fail("expected a channel handle {\"__channel__\": id}");
  auto number = bridge_id(*id);
  if (!number) return fail("the channel id isn't a whole number from 1 to 2^53-1");
  return *number;
}

std::string answer_script(std::uint64_t id, bool ok, const Json& value) {
  return "window.__QUILLMERE__._answer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         dump_json(value) + ")";
}

std::string channel_script(std::uint64_t channel, std::uint64_t index, const Json& message) {
  return channel_text_script(channel, index, dump_json(message));
}

// Channel 7, index 0 and the text {"a":1} give window.__QUILLMERE__._channel(7,0,{"a":1}). The
// text is inserted unchecked, so it must already be valid JSON.
std::string channel_text_script(std::uint64_t channel, std::uint64_t index, std::string_view json) {
  // One allocation: a streamed reply sends thousands of these.
  static constexpr std::string_view head = "window.__QUILLMERE__._channel(";
  // Two 64-bit numbers of at most 20 digits and two commas take 42 characters, so neither
  // conversion can run out of room and its error code isn't examined.
  char numbers[48];
  auto* end = std::to_chars(numbers, numbers + 20, channel).ptr;
  *end++ = ',';
  end = std::to_chars(end, numbers + 41, index).ptr;
  *end++ = ',';
  std::string script;
  // The extra one is for the closing parenthesis.
  script.reserve(head.size() + static_cast<std::size_t>(end - numbers) + json.size() + 1);
  script.append(head);
  script.append(numbers, end);
  script.append(json);
  script.push_back(')');
  return script;
}

// `handler` is the page's callback id and picks the function to run, while `listener` is the
// number the page gives back to stop listening. Only the second is visible in the event object.
std::string event_script(std::uint64_t handler, std::uint64_t listener, std::string_view event, const Json& payload) {
  Json body = Json::object();
  body["event"] = std::string(event);
  body["id"] = listener;
  body["payload"] = payload;
  return "window.__QUILLMERE__._event(" + std::to_string(handler) + "," + dump_json(body) + ")";
}

// Builds the page's half of the bridge. Calls and callbacks draw their ids from one counter, so an
// id names only one of them. Channel messages are run strictly by index: if 1 arrives before 0 it
// is held, and the arrival of 0 then runs both; an index already passed is dropped.
std::string bridge_script(bool probe_first_paint, std::string_view secret) {
  // dump_json() is applied twice to the lead: once to quote the value inside the JSON, and once to
  // make the whole lead a JavaScript string literal. The lead ends in a comma and replaces the
  // message's opening brace, so each posted message needs at least one member.
  std::string script = R"JS((function () {
  'use strict';
  if (window.__QUILLMERE__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmere;
  if (!handler) return;
  // The secret leads every message: {"__secret__":"…", then the message's own members.
  const lead = )JS" + dump_json(Json(secret.empty() ? std::string() : "{\"__secret__\":" + dump_json(Json(std::string(secret))) + ",")) + R"JS(;
  const post = (message) => {
    const text = JSON.stringify(message);
    handler.postMessage(lead && text.startsWith('{') ? lead + text.slice(1) : text);
  };
  let nextId = 1;
  const calls = new Map();
  const callbacks = new Map();
  const register = (fn) => {
    const id = nextId++;
    callbacks.set(id, { fn, next: 0, held: new Map() });
    return id;
  };
  const report = (error) => { try { console.error(error); } catch (_) {} };

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject });
      try {
        post({ id, cmd, args: args === undefined ? {} : args });
      } catch (error) {
        calls.delete(id);
        reject(String(error));
      }
    });
  }

  class Channel {
    #id;
    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      this.#id = register((message) => this.onmessage(message));
    }
    get id() { return this.#id; }
    toJSON() { return { __channel__: this.#id }; }
  }

  function listen(event, fn) {
    const handlerId = register(fn);
    return invoke('plugin:event|listen', { event, handler: handlerId }).then(
      (eventId) => () => {
        callbacks.delete(handlerId);
        return invoke('plugin:event|unlisten', { event, eventId });
      },
      (error) => { callbacks.delete(handlerId); throw error; });
  }

  const win = Object.freeze({
    close: () => invoke('plugin:window|close'),
    minimize: () => invoke('plugin:window|minimize'),
    toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
    internalToggleMaximize: () => invoke('plugin:window|internal_toggle_maximize'),
    startDragging: () => invoke('plugin:window|start_dragging'),
  });

  const bridge = Object.freeze({
    invoke,
    Channel,
    listen,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload }),
    window: win,
    _answer(id, ok, value) {
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
    _channel(id, index, message) {
      const channel = callbacks.get(id);
      if (!channel || index < channel.next) return;
      channel.held.set(index, message);
      while (channel.held.has(channel.next)) {
        const next = channel.held.get(channel.next);
        channel.held.delete(channel.next);
        channel.next += 1;
        try { channel.fn(next); } catch (error) { report(error); }
      }
    },
    _event(handlerId, event) {
      const listener = callbacks.get(handlerId);
      if (!listener) return;
      try { listener.fn(event); } catch (error) { report(error); }
    },
  });
  Object.defineProperty(window, '__QUILLMERE__', { value: bridge, writable: false, configurable: false });

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.hasAttribute('data-quillmere-drag-region')) return;
    event.preventDefault();
    if (event.detail === 2) win.internalToggleMaximize();
    else win.startDragging();
  }, true);
)JS";
  // Added before the closing line so that it shares the function's scope and can use `post`. The
  // two nested animation frames put the report one frame after the text was found.
  if (probe_first_paint) {
    script += R"JS(
  // A page whose script draws its first screen after the load event (one that
  // waits for its first answers) has painted nothing worth counting at load:
  // the probe waits for the first frame with text on it.
  window.addEventListener('load', () => {
    const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => post({ probe: 'first-paint' })));
    const drawn = () => document.body !== null && document.body.innerText.trim() !== '';
    if (drawn()) return painted();
    const watch = new MutationObserver(() => {
      if (!drawn()) return;
      watch.disconnect();
      painted();
    });
    watch.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  }, { once: true });
)JS";
  }
  script += "})();\n";
  return script;
}

}  // namespace quillmere::shell
