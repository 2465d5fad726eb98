#pragma once
// Runs scripts in a real shell's web views from a test thread: the script goes
// to the window thread, its value comes back (a text naming what went wrong
// when the view is gone or doesn't answer).
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "quillmere/async/future.h"
#include "quillmere/shell/gtk_shell.h"

namespace quillmere::desktop::test {

// One window "main", 1200 by 800, showing `page` from the test scheme.
inline shell::ShellContext main_page_context(const char* page) {
  shell::WindowOptions main;
  main.label = "main";
  main.url = "qmtest://localhost/";
  main.width = 1200;
  main.height = 800;
  auto serve = [page](const std::string&) { return shell::Shell::Response{200, "text/html", page, {}}; };
  return shell::ShellContext{{main}, serve};
}

class WebViewProbe {
 public:
  explicit WebViewProbe(shell::App& app, std::chrono::milliseconds wait = std::chrono::seconds(15))
      : app_(app), wait_(wait) {}

  // The script's value in the web view with this label.
  shell::Json eval(const std::string& label, const std::string& script) {
    auto [tx, rx] = async::oneshot<shell::Json>();
    auto sender = std::make_shared<async::OneShotSender<shell::Json>>(std::move(tx));
    app_.events()->post([this, label, script, sender] {
      auto* view = app_.shell().webview(label);
      if (!view) {
        sender->send("no view " + label);
        return;
      }
      view->evaluate_with_result(script, [sender](Result<shell::Json> value) {
        sender->send(value ? *value : shell::Json("error: " + value.error()));
      });
    });
    auto value = rx.recv_for(std::chrono::seconds(10));
    return value ? *value : shell::Json("no answer from " + label);
  }

  // Polls `script` until it gives true, for the probe's wait.
  bool until(const std::string& label, const std::string& script) { return until(label, script, wait_); }
  bool until(const std::string& label, const std::string& script, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (eval(label, script) == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  shell::App& app_;
  std::chrono::milliseconds wait_;
};

}  // namespace quillmere::desktop::test
