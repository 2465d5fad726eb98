#pragma once
// The application's window "main" on the in-memory shell, with the embedded
// interface, its calls going to the handler that `configure` sets (so only
// our own work is measured).
#include <functional>
#include <memory>

#include "app/config.h"
#include "app/embedded.h"
#include "quillmere/shell/fake_shell.h"

namespace quillmere::bench {

struct Page {
  std::unique_ptr<shell::App> app;
  shell::FakeShell* shell = nullptr;

  explicit Page(const std::function<void(shell::Builder&)>& configure) {
    auto fake = std::make_unique<shell::FakeShell>("qmapp");
    shell = fake.get();
    shell::Builder builder;
    builder.manage(std::make_shared<desktop::AppContext>(desktop::generate_context(desktop::interface_assets())), "");
    configure(builder);
    shell::WindowOptions main;
    main.label = "main";
    main.url = "qmapp://localhost/";
    app = std::move(*builder.build(std::move(fake), shell::ShellContext{{main}, {}}));
  }

  // Runs `body` inside the loop once calls reach the handler.
  void within(const std::function<void()>& body) {
    app->run([&](shell::App& running, shell::RunEvent event) {
      if (event != shell::RunEvent::Ready) return;
      body();
      running.exit(0);
    });
  }
};

}  // namespace quillmere::bench
