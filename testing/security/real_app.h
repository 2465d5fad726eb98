#pragma once
// The whole application started as the program starts it (its own setup, its
// own command services, the platform's folders and the secret store protected
// with the keyring's key), only on the in-memory shell and pointed at the fake
// maker's service. run.sh gives it throwaway user folders; every child it
// starts is a probe that records what it was handed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/shell/app.h"
#include "quillmere/shell/fake_shell.h"

namespace quillmere::security {

namespace fs = std::filesystem;

// The sandbox run.sh made; none when the program runs outside it (the tests
// that touch user folders then skip rather than write into a real home).
std::optional<fs::path> sandbox_root();

// A child process as a probe saw itself: its arguments and whole environment.
struct ChildRecord {
  std::vector<std::string> argv;  // argv[0] first
  std::map<std::string, std::string> env;
  std::string joined_args() const;
};

// Executable shell scripts that record their arguments and environment into
// `folder` (one file per run), then optionally run another program.
class ChildProbe {
 public:
  explicit ChildProbe(fs::path folder);
  // Writes the probe at `where`; with `then`, it goes on as that program with
  // the same arguments (and the environment it was given).
  void install(const fs::path& where, const std::optional<fs::path>& then = std::nullopt) const;
  std::vector<ChildRecord> records() const;
  // Waits until a record satisfies `match`.
  std::optional<ChildRecord> wait_for(const std::function<bool(const ChildRecord&)>& match,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  fs::path folder_;
};

// Standard output and error of the whole process (the application's
// diagnostics and whatever its children print there) go to a file while this
// lives; `end` gives them back early.
class OutputCapture {
 public:
  explicit OutputCapture(fs::path file);
  ~OutputCapture() { end(); }
  void end();
  std::string text() const;
  const fs::path& file() const { return file_; }

 private:
  fs::path file_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// The set-up of a row that watches the children: every child the application
// starts is a probe (the toolchain's Node.js, with the fake Shopify CLI, and
// the desktop's browser; install_probed_toolchain, install_probe_browser), and
// the process's output goes to <sandbox>/output.log meanwhile.
struct ProbedChildren {
  explicit ProbedChildren(const fs::path& sandbox);
  // Ends the capture and, after a failure (or with QM_SECURITY_VERBOSE set),
  // prints what it caught.
  void end_capture();

  OutputCapture log;
  ChildProbe probe;
};

// The access token of the last request that carried one; empty when none did.
std::string last_access_token(const testing::FakeService& service);

// The application's start-up to its loop, with the fake service as the maker's.
class RealApp {
 public:
  explicit RealApp(testing::FakeService& service);

  // Starts the application and runs `body` on its loop once it is ready, then quits.
  int run(const std::function<void()>& body);

  shell::App& app() { return *app_; }
  shell::FakeShell& shell() { return *shell_; }
  shell::FakeWebView& main();
  // One call from the main page, answered (the loop runs meanwhile).
  shell::FakeDelivery call(const std::string& cmd, shell::Json args = shell::Json::object());
  shell::FakeDelivery call_from(shell::FakeWebView& view, const std::string& cmd,
                                shell::Json args = shell::Json::object());
  // Runs the loop until `done` answers true; false when `limit` passed first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // $XDG_DATA_HOME/app.quillmere.desktop
  static fs::path data_folder();
  // The toolchain's folder under it.
  static fs::path runtime_folder() { return data_folder() / "runtime"; }

 private:
  testing::FakeService& service_;
  shell::FakeShell* shell_ = nullptr;
  shell::App* app_ = nullptr;
};

// Installs the toolchain the application looks for under its runtime folder:
// Node.js is a probe that records each start and goes on as the machine's
// Node.js; the Shopify CLI is the fake one, its own records kept in `cli_state`.
void install_probed_toolchain(const ChildProbe& probe, const fs::path& cli_state);

// The desktop's browser is a probe, whichever way the opener reaches it: an
// "xdg-open" first on PATH and the default handler of web addresses.
void install_probe_browser(const ChildProbe& probe, const fs::path& sandbox);

struct SignedIn {
  std::string code;           // the one-time code of the sign-in link
  std::string refresh_token;  // as the secret store keeps it
};
// The browser sign-in as the merchant does it: `sign_in` opens the login page
// in the browser, the service approves it, and its link comes back to the
// application. Call on the application's loop.
Result<SignedIn> sign_in_through_browser(RealApp& app, const ChildProbe& browser, testing::FakeAuth& auth);

// A project record in projects.json whose folder holds a copy of a fixture theme.
void add_project(const std::string& id, const fs::path& folder, const std::optional<std::string>& store);

// Every regular file under `root` (links are not followed), with its bytes.
std::map<fs::path, std::string> files_under(const fs::path& root);

// A fresh random token of letters and digits, for secrets a scan can't confuse.
std::string random_secret(const std::string& prefix);

}  // namespace quillmere::security
