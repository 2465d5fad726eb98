#pragma once
// Application events broadcast to the interface's windows. The desktop shell
// implements the emitter; the back end only names the event and its target.
#include <string>
#include <string_view>

namespace quillmere::protocol {

inline constexpr std::string_view kAccountChanged = "account:changed";

// Which window an event is addressed to, by its label.
struct EventTarget {
  std::string window_label;
};

// The window labelled "main" and no other.
inline EventTarget main_window_target() { return EventTarget{"main"}; }

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // `payload_json` is the event's JSON text. A failure to deliver (no such
  // window) is the emitter's business; callers don't learn of it.
  virtual void emit(const EventTarget& target, std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace quillmere::protocol
