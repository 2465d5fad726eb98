#pragma once
// Secondary windows: top-level windows that show outside pages (a checkout, a
// sign-in check) under a navigation guard of their own. Linux form: a GTK 3
// window holding one WebKitGTK 4.1 web view in a web context apart from the
// application's, so its pages never reach the application's scheme, bridge or
// storage, and nothing they store outlives the run.
//
// The guard answers `decide-policy` for every navigation of the view, in the
// top frame and in frames, first loads and redirects alike; a request for a
// new window opens nothing; a response the view can't show is dropped rather
// than downloaded. The listener hears `delete-event` as a close request (which
// it can't hold back) and `destroy` as the window's end.
//
// Every method may be called from any thread: it runs on the main thread
// (inline when called there) and waits for the answer. Labels that aren't
// secondary windows are looked up among the application's own windows, which
// can be found, focused and unminimised.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "quillmere/async/result.h"

namespace quillmere::shell {

class App;
class AppEvents;
class Shell;

enum class SecondaryWindowEvent { CloseRequested, Destroyed };

struct SecondaryWindowOptions {
  std::string label{};
  std::string title{};
  std::string url{};  // loaded once the window is shown; the guard is asked first
  double width = 800;  // logical pixels, of the content
  double height = 600;
  double min_width = 0;  // 0: no smallest size
  double min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool focused = true;
  // Asked on the main thread before each navigation; true lets it load.
  std::function<bool(const std::string& url)> guard{};
  // Called on the main thread; never holds a close back.
  std::function<void(SecondaryWindowEvent event)> on_event{};
  // Called on the main thread with the address of each page the top frame
  // commits (the guard can't tell the top frame's navigations from frames').
  std::function<void(const std::string& url)> on_page{};
  // Tests only: a PEM server certificate accepted for 127.0.0.1 and localhost
  // in this window alone (its web context is its own).
  std::filesystem::path trusted_certificate{};
};

class SecondaryWindowHost {
 public:
  // `post` runs a job on the main thread and answers false once it can't;
  // `shell` is used on the main thread only, for the application's windows.
  SecondaryWindowHost(std::function<bool(std::function<void()>)> post, Shell* shell);
  ~SecondaryWindowHost();
  SecondaryWindowHost(const SecondaryWindowHost&) = delete;
  SecondaryWindowHost& operator=(const SecondaryWindowHost&) = delete;

  // Fails when the label is taken or the certificate can't be read.
  Status create(SecondaryWindowOptions options);
  bool exists(std::string_view label);
  // Closes at once, without a close request; the listener hears `Destroyed`.
  Status destroy(std::string_view label);
  Status focus(std::string_view label);
  Status unminimize(std::string_view label);
  Status set_title(std::string_view label, const std::string& title);
  // The window's title, none when there is no such secondary window.
  std::optional<std::string> title(std::string_view label);

  struct Impl;

 private:
  // Runs `job` on the main thread and answers its result.
  Status on_main(std::function<Status(Impl&)> job);
  std::shared_ptr<Impl> impl_;
  std::function<bool(std::function<void()>)> post_;
  std::thread::id main_thread_;
};

// The host for an application's shell, made on the main thread (GTK shell only).
std::shared_ptr<SecondaryWindowHost> make_secondary_window_host(App& app);

}  // namespace quillmere::shell
