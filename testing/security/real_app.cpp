/*
 * Runs the whole application in-process on a fake shell against a fake service, and records what
 * its child processes are handed. Probes are shell scripts that write down each start in a folder;
 * records() and wait_for() read those files back. RealApp::run fills shell_ and app_ through hooks
 * given to run_app, so call(), pump_until() and sign_in_through_browser() belong inside the body
 * passed to run. The probe installers change this process's environment, so they have to come
 * before the children that should inherit it.
 */
#include "real_app.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/config.h"
#include "app/deep_link_handler.h"
#include "quillmere/client/secrets.h"
#include "app/run.h"
#include "quillmere/async/pool.h"
#include "quillmere/client/account.h"
#include "quillmere/shopify/runtime_paths.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::security {

std::optional<fs::path> sandbox_root() {
  const char* root = std::getenv("QM_SECURITY_SANDBOX");
  if (!root || !*root) return std::nullopt;
  return fs::path(root);
}

std::string ChildRecord::joined_args() const {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

namespace {

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A NUL ends a piece rather than separating two, so "a\0\0b\0" gives "a", "" and "b". Bytes after
// the last NUL become a final piece.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto end = bytes.find('\0', at);
    if (end == std::string::npos) {
      parts.push_back(bytes.substr(at));
      break;
    }
    parts.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Single quotes for the shell, for the paths baked into a probe.
std::string quoted(const std::string& text) {
  // Inside single quotes the shell gives only the quote itself a meaning, so each one closes the
  // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

ChildProbe::ChildProbe(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

void ChildProbe::install(const fs::path& where, const std::optional<fs::path>& then) const {
  // Absolute tools only: the child's PATH is part of what is being looked at.
  std::string script = "#!/bin/sh\n";
  script += "f=$(/usr/bin/mktemp " + quoted((folder_ / "run.XXXXXXXX").string()) + ")\n";
  // NUL is the one byte an argument can't contain, so arguments with spaces or newlines come back
  // whole. $0 is the probe's own path and becomes argv[0] of the record.
  script += "for a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\"; done > \"$f.args\"\n";
  script += "/usr/bin/env -0 > \"$f.env\"\n";
  // The empty .ok file comes last: records() takes only runs that have it, so it doesn't read
  // arguments or an environment still being written.
  script += ": > \"$f.ok\"\n";
  // exec replaces the shell, so this has to be the script's last line; the caller then gets the
  // real program's exit status under the same process id.
  if (then) script += "exec " + quoted(then->string()) + " \"$@\"\n";
  fs::create_directories(where.parent_path());
  // Removing first matters when a link stands here: writing would otherwise go through it and
  // overwrite its target.
  fs::remove(where);
  testing::write_text(where, script);
  fs::permissions(where, fs::perms(0755));
}

std::vector<ChildRecord> ChildProbe::records() const {
  std::vector<ChildRecord> out;
  std::vector<fs::path> done;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path().extension() == ".ok") done.push_back(entry.path());
  }
  // The names end in mktemp's random characters, so this order is repeatable but doesn't tell
  // which child started first.
  std::sort(done.begin(), done.end());
  for (const auto& ok : done) {
    auto base = ok;
    // Drops only .ok: run.Ab12Cd34.ok becomes run.Ab12Cd34. The other endings are appended as
    // text, because a second replace_extension would take the random part for the extension.
    base.replace_extension();
    ChildRecord record;
    record.argv = split_nul(read_bytes(base.string() + ".args"));
    for (const auto& line : split_nul(read_bytes(base.string() + ".env"))) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) record.env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    out.push_back(std::move(record));
  }
  return out;
}

std::optional<ChildRecord> ChildProbe::wait_for(const std::function<bool(const ChildRecord&)>& match,
                                                std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The records are scanned before the clock is checked, so even a zero limit gets one pass, and a
  // child recorded before the call counts too.
  for (;;) {
    for (auto& record : records())
      if (match(record)) return record;
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

OutputCapture::OutputCapture(fs::path file) : file_(std::move(file)) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  saved_out_ = ::dup(1);
  saved_err_ = ::dup(2);
  // O_CLOEXEC covers only this descriptor. The copies dup2 puts on 1 and 2 don't carry the flag,
  // so children print into the file too, and O_APPEND places each write at its end.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
}

void OutputCapture::end() {
  // Makes a second call do nothing, as when the destructor follows an explicit end().
  if (saved_out_ < 0) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::dup2(saved_out_, 1);
  ::dup2(saved_err_, 2);
  ::close(saved_out_);
  ::close(saved_err_);
  saved_out_ = saved_err_ = -1;
}

std::string OutputCapture::text() const {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  return read_bytes(file_);
}

RealApp::RealApp(testing::FakeService& service) : service_(service) {}

int RealApp::run(const std::function<void()>& body) {
  char arg0[] = "quillmere";
  char* argv[] = {arg0, nullptr};
  auto options = desktop::default_run_options(1, argv);
  options.make_shell = [this](const desktop::AppContext& context) -> Result<std::unique_ptr<shell::Shell>> {
    auto shell = std::make_unique<shell::FakeShell>(context.scheme);
    // Ownership moves out with the return below; shell_ only borrows the shell and must not be
    // used after it is gone.
    shell_ = shell.get();
    return std::unique_ptr<shell::Shell>(std::move(shell));
  };
  options.instance_folder = sandbox_root().value_or(fs::temp_directory_path()) / "instance";
  options.on_built = [this](shell::App& app) { app_ = &app; };
  const auto base_url = service_.base_url();
  const auto ca_file = service_.ca_file();
  options.setup.account_options = [base_url, ca_file] {
    client::AccountOptions account;
    account.base_url = base_url;
    account.ca_file = ca_file;
    return account;
  };
  options.on_ready = [this, &body](shell::App& app) {
    // A failed ASSERT_ inside body returns from body only, so the wait and the exit below still
    // happen.
    body();
    // The setup hook's background jobs (the stored session, the search path)
    // hold the application's objects: the run ends once they have.
    pump_until([] { return !async::pools_busy(); });
    app.exit(0);
  };
  return desktop::run_app(std::move(options));
}

shell::FakeWebView& RealApp::main() { return *shell_->fake_webview("main"); }

shell::FakeDelivery RealApp::call(const std::string& cmd, shell::Json args) { return call_from(main(), cmd, std::move(args)); }

shell::FakeDelivery RealApp::call_from(shell::FakeWebView& view, const std::string& cmd, shell::Json args) {
  const auto id = view.call(cmd, std::move(args));
  std::optional<shell::FakeDelivery> answer;
  if (!pump_until([&] { return (answer = view.answer(id)).has_value(); }, std::chrono::seconds(60))) {
    throw std::runtime_error("no answer to " + cmd);
  }
  // The trail of calls, for whoever reads a failed run's output.
  if (std::getenv("QM_SECURITY_VERBOSE"))
    std::cout << "[security] " << cmd << (answer->ok ? " -> " : " => failed: ") << answer->value.dump() << std::endl;
  return *answer;
}

bool RealApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Draining comes before the test, so done sees the effects of work already queued, and it is
    // asked at least once even with a zero limit.
    shell_->drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    shell_->drain_for(std::chrono::milliseconds(20));
  }
}

fs::path RealApp::data_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return fs::path(data ? data : "") / "app.quillmere.desktop";
}

void install_probed_toolchain(const ChildProbe& probe, const fs::path& cli_state) {
  const auto root = RealApp::runtime_folder();
  const auto node_dir = shopify::node_folder(root);
  probe.install(shopify::node_exe_path(node_dir), testing::real_node());
  // npm as the toolchain runs it: node with npm's script, which here does nothing.
  testing::write_text(node_dir / "lib/node_modules/npm/bin/npm-cli.js", "process.exit(0);\n");
  testing::FakeShopifyCli cli(shopify::cli_folder(root));
  fs::create_directories(cli_state);
  // Every answer quick and empty; what matters is how each run was started.
  testing::write_text(cli_state / "scenario.json", R"({"commands": {
      "theme list": {"stdout": "[]"},
      "theme check": {"stdout": "[]"},
      "store auth list": {"stdout": "[]"},
      "*": {"stdout": "", "exit": 0}}})");
  ::setenv("FAKE_SHOPIFY_STATE_DIR", cli_state.c_str(), 1);
  // The marker holds the CLI version and is written last, once the probe and the fake CLI are in
  // place.
  testing::write_text(shopify::cli_folder(root) / ".ready", std::string(shopify::SHOPIFY_CLI_VERSION));
}

void install_probe_browser(const ChildProbe& probe, const fs::path& sandbox) {
  const fs::path bin = sandbox / "bin";
  probe.install(bin / "xdg-open");
  probe.install(bin / "probe-browser");
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  // %u stands for the address being opened, so the probe gets it as its last argument, where
  // sign_in_through_browser looks for it.
  testing::write_text(data / "applications/probe-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + (bin / "probe-browser").string() +
                          " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
  testing::write_text(config / "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/https=probe-browser.desktop\n"
                      "x-scheme-handler/http=probe-browser.desktop\n");
}

ProbedChildren::ProbedChildren(const fs::path& sandbox) : log(sandbox / "output.log"), probe(sandbox / "probe") {
  install_probed_toolchain(probe, sandbox / "cli-state");
  install_probe_browser(probe, sandbox);
}

void ProbedChildren::end_capture() {
  // The capture has to end first, or the text printed next would go back into the file it came
  // from.
  log.end();
  if (::testing::Test::HasFailure() || std::getenv("QM_SECURITY_VERBOSE")) std::cerr << log.text();
}

std::string last_access_token(const testing::FakeService& service) {
  std::string token;
  for (const auto& request : service.requests()) {
    auto header = request.header("authorization");
    // Later requests overwrite earlier ones. The scheme and its space are 7 characters, so "Bearer
    // abc" gives "abc".
    if (header && header->starts_with("Bearer ")) token = header->substr(7);
  }
  return token;
}

// Each step feeds the next: the probe's record gives the login address, its challenge is exchanged
// for a code, the code returns as a deep link, and a refresh token in the store marks the end. The
// store must hold no refresh_token beforehand, or the wait ends at once with the old one.
Result<SignedIn> sign_in_through_browser(RealApp& app, const ChildProbe& browser, testing::FakeAuth& auth) {
  if (!app.call("sign_in").ok) return fail("sign_in was refused");
  auto opened = browser.wait_for([](const ChildRecord& r) { return r.joined_args().find("/login?") != std::string::npos; });
  if (!opened) return fail("the login page never reached the browser");
  const std::string& url = opened->argv.back();
  const auto at = url.find("code_challenge=");
  if (at == std::string::npos) return fail("no challenge in " + url);
  // "code_challenge=" is 15 characters, so code_challenge=abc&x=1 gives abc. With no & after it,
  // find returns npos and substr takes the rest of the address.
  const auto start = at + 15;
  SignedIn out;
  out.code = auth.approve_browser_sign_in(url.substr(start, url.find('&', start) - start), "user-1");
  desktop::on_deep_link_url(app.app(), "quillmere://auth/callback?code=" + out.code);
  client::FileSecretStore secrets;
  const bool done = app.pump_until([&] {
    auto kept = secrets.get("refresh_token");
    if (kept && *kept) out.refresh_token = **kept;
    return !out.refresh_token.empty();
  });
  if (!done) return fail("the sign-in never completed");
  return out;
}

void add_project(const std::string& id, const fs::path& folder, const std::optional<std::string>& store) {
  fs::create_directories(RealApp::data_folder());
  workspace::Project project{id, id, folder.string(), store, 1};
  if (!workspace::save_project(RealApp::data_folder() / "projects.json", project)) {
    throw std::runtime_error("the project record couldn't be written");
  }
}

std::map<fs::path, std::string> files_under(const fs::path& root) {
  std::map<fs::path, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so is_symlink is asked as well to leave out links to files.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out[it->path()] = read_bytes(it->path());
  }
  return out;
}

std::string random_secret(const std::string& prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  std::string out = prefix;
  // The alphabet is 26 letters and 10 digits, so byte 40 gives index 4, an e. None of them needs
  // escaping in JSON or a shell, so a search finds the value as it stands.
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return out;
}

}  // namespace quillmere::security
