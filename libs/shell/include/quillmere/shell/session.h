#pragma once
// The desktop session's logout, where the session manager speaks the session
// client protocol over D-Bus (`org.gnome.SessionManager`: GNOME and the
// desktops that borrow its manager). The program registers as a client; while
// it holds the logout, the session asks the user first and shows the reason;
// when the session ends anyway, the program is told before the display goes
// and answers once its work has ended. Without such a manager nothing happens
// (the session's end then reaches the program as SIGTERM).
#include <functional>
#include <memory>
#include <string>

namespace quillmere::shell {

class SessionClient {
 public:
  // `done` answers the session manager; it may be called from any thread.
  using OnEnd = std::function<void(std::function<void()> done)>;

  // Registers as `app_id` (the desktop entry's name) without waiting, on the
  // session bus or on the bus at `bus_address`. `on_end` runs on the main
  // loop, once, when the session ends.
  SessionClient(std::string app_id, OnEnd on_end, std::string bus_address = {});
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // A non-empty reason holds the logout back with that text; an empty one lets
  // it go. Any thread; the last call wins.
  void hold_logout(std::string reason);

  // Whether the session manager took the registration (tests).
  bool registered() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmere::shell
