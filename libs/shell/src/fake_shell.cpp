/*
 * Runs a shell with no display: windows and web views are plain objects that record what reaches
 * them, while BridgeCore handles the messages. A page's call enters through post_message and goes
 * to the bridge with the view's id and generation; what the bridge sends back arrives as a script
 * in deliver, which parses it into a FakeDelivery kept on the view. Navigation raises the
 * generation, so replies meant for the earlier page are dropped. Jobs wait in one queue under a
 * mutex until drain, drain_for or run takes them, so an event from emit_to shows up only after
 * that.
 */
#include "quillmere/shell/fake_shell.h"

#include <algorithm>

#include "bridge_core.h"

namespace quillmere::shell {

namespace {

// Reads back a script made by answer_script, channel_script or event_script.
std::optional<FakeDelivery> read_delivery(const std::string& script) {
  // For a script ending in _answer(7,true,{"a":1}) the name is "answer", the id 7, the middle
  // "true" and the value {"a":1}. A script with another prefix or ending gives no delivery.
  const std::string prefix = "window.__QUILLMERE__._";
  if (!script.starts_with(prefix) || script.back() != ')') return std::nullopt;
  const auto open = script.find('(');
  const std::string name = script.substr(prefix.size(), open - prefix.size());
  const std::string inner = script.substr(open + 1, script.size() - open - 2);
  const auto first = inner.find(',');
  FakeDelivery out{};
  out.id = std::stoull(inner.substr(0, first));
  // An event has just one separating comma: what follows the first is one JSON object that holds
  // the event's name, its id and the payload.
  if (name == "event") {
    const Json body = Json::parse(inner.substr(first + 1));
    out.kind = FakeDelivery::Kind::Event;
    out.event = body["event"].get<std::string>();
    out.index = body["id"].get<std::uint64_t>();
    out.value = body["payload"];
    return out;
  }
  // Only the first two commas separate arguments, so commas inside the JSON value stay part of it.
  const auto second = inner.find(',', first + 1);
  const std::string middle = inner.substr(first + 1, second - first - 1);
  out.value = Json::parse(inner.substr(second + 1));
  if (name == "answer") {
    out.kind = FakeDelivery::Kind::Answer;
    out.ok = middle == "true";
  } else {
    out.kind = FakeDelivery::Kind::ChannelMessage;
    out.index = std::stoull(middle);
  }
  return out;
}

}  // namespace

FakeWebView::FakeWebView(FakeShell& shell, std::uint64_t id, std::string label, std::string window_label,
                         WebViewOptions options)
    : shell_(shell),
      id_(id),
      label_(std::move(label)),
      window_label_(std::move(window_label)),
      options_(std::move(options)),
      bounds_(options_.bounds) {}

void FakeWebView::load_url(const std::string& url) { navigate(url); }

bool FakeWebView::navigate(const std::string& url) {
  if (closed_) return false;
  // The shell's hooks are asked before the view's own filter. A refusal is recorded and leaves the
  // address and generation as they were, so the current page can still get its answers.
  if (!shell_.allowed(*this, url) || (options_.filter && !options_.filter(*this, url))) {
    refused.push_back(url);
    return false;
  }
  // Started runs while url() still gives the earlier page. Finished runs after the generation has
  // grown, so a call made from that callback belongs to the new page.
  if (options_.on_load) options_.on_load(*this, LoadEvent::Started, url);
  url_ = url;
  ++generation_;
  shell_.bridge_->forget_view(id_);
  if (options_.on_load) options_.on_load(*this, LoadEvent::Finished, url);
  return true;
}

// The callback runs before this returns. Without a script_result hook the answer is a JSON null.
void FakeWebView::evaluate_with_result(const std::string& script, std::function<void(Result<Json>)> done) {
  evaluated.push_back(script);
  done(script_result ? script_result(script) : Result<Json>(Json(nullptr)));
}

void FakeWebView::snapshot(std::function<void(Result<std::string>)> done) {
  if (snapshot_result) return done(snapshot_result());
  done(std::string("\x89PNG\r\n\x1a\n", 8));
}

void FakeWebView::close() {
  closed_ = true;
  shell_.bridge_->forget_view(id_);
}

void FakeWebView::post_message(const std::string& text) {
  if (closed_) return;
  // The origin is built from the view's own record of its address, not from anything the message
  // says.
  CallOrigin origin{window_label_, label_, url_, BridgeCore::is_local_url(shell_.scheme(), url_)};
  shell_.bridge_->on_message(*this, PageRef{id_, generation_}, origin, text);
}

// Returns the id under which answer() finds the reply. On a closed view the message goes nowhere,
// yet an id is still used up.
std::uint64_t FakeWebView::call(const std::string& cmd, Json args) {
  const std::uint64_t id = next_call_++;
  Json message = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  post_message(message.dump());
  return id;
}

std::optional<FakeDelivery> FakeWebView::answer(std::uint64_t call_id) const {
  for (const auto& d : deliveries)
    if (d.kind == FakeDelivery::Kind::Answer && d.id == call_id) return d;
  return std::nullopt;
}

std::vector<FakeDelivery> FakeWebView::channel_messages(std::uint64_t channel_id) const {
  std::vector<FakeDelivery> out;
  for (const auto& d : deliveries)
    if (d.kind == FakeDelivery::Kind::ChannelMessage && d.id == channel_id) out.push_back(d);
  return out;
}

std::vector<FakeDelivery> FakeWebView::events(const std::string& name) const {
  std::vector<FakeDelivery> out;
  for (const auto& d : deliveries)
    if (d.kind == FakeDelivery::Kind::Event && d.event == name) out.push_back(d);
  return out;
}

FakeWindow::FakeWindow(FakeShell& shell, WindowOptions options, std::unique_ptr<FakeWebView> webview)
    : shell_(shell), options_(std::move(options)), webview_(std::move(webview)) {}

void FakeWindow::focus() {
  ++focus_requests;
  if (!focus_fails) focused_ = true;
}

// The window stays in the shell's list, so pointers to it remain valid, but lookups by label skip
// it and its label can be used again.
void FakeWindow::close() {
  closed = true;
  webview_->close();
  for (auto& child : children_) child->close();
}

Result<WebView*> FakeWindow::add_child_webview(WebViewOptions options) {
  if (shell_.webview(options.label)) return fail("a web view labelled " + options.label + " exists already");
  auto view = std::make_unique<FakeWebView>(shell_, shell_.next_view_++, options.label, options_.label, options);
  FakeWebView* raw = view.get();
  // The view joins the list before it navigates, so that lookups and deliveries made during the
  // load can find it.
  children_.push_back(std::move(view));
  if (!options.url.empty()) raw->navigate(options.url);
  return raw;
}

WebView* FakeWindow::child_webview(std::string_view label) {
  for (auto& child : children_)
    if (child->label() == label && !child->closed()) return child.get();
  return nullptr;
}

FakeShell::FakeShell(std::string scheme)
    : scheme_(std::move(scheme)),
      bridge_(std::make_unique<BridgeCore>(*this, [this](PageRef page, const std::string& script) {
        deliver(page.view, page.generation, script);
      })) {}

FakeShell::~FakeShell() = default;

void FakeShell::set_scheme_handler(std::function<Response(const std::string&)> handler) { serve_ = std::move(handler); }

Shell::Response FakeShell::serve(const std::string& path) const {
  if (!serve_) return Response{404, "text/plain", "no scheme handler", {}};
  return serve_(path);
}

Result<Window*> FakeShell::create_window(WindowOptions options) {
  // Windows and web views share one set of labels, because a window's label also names its main
  // web view.
  if (window(options.label) || webview(options.label)) return fail("a window labelled " + options.label + " exists already");
  WebViewOptions view{options.label, options.url, options.init_script, options.filter, options.on_load, {}, options.bridge};
  auto webview = std::make_unique<FakeWebView>(*this, next_view_++, options.label, options.label, view);
  // Copied because the options are moved into the window before the first navigation, which waits
  // until the window can be found by its label.
  const std::string url = options.url;
  windows_.push_back(std::make_unique<FakeWindow>(*this, std::move(options), std::move(webview)));
  FakeWindow* raw = windows_.back().get();
  if (!url.empty()) raw->fake_webview().navigate(url);
  return raw;
}

Window* FakeShell::window(std::string_view label) { return fake_window(label); }

FakeWindow* FakeShell::fake_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label && !w->closed) return w.get();
  return nullptr;
}

WebView* FakeShell::webview(std::string_view label) { return fake_webview(label); }

FakeWebView* FakeShell::fake_webview(std::string_view label) {
  for (auto& w : windows_) {
    if (w->closed) continue;
    if (w->label() == label) return &w->fake_webview();
    if (auto* child = w->child_webview(label)) return static_cast<FakeWebView*>(child);
  }
  return nullptr;
}

std::vector<std::string> FakeShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_)
    if (!w->closed) out.push_back(w->label());
  return out;
}

// Finds closed views too; deliver checks for those itself.
FakeWebView* FakeShell::find_view(std::uint64_t id) {
  for (auto& w : windows_) {
    if (w->fake_webview().id() == id) return &w->fake_webview();
    for (auto& child : w->children_)
      if (child->id() == id) return child.get();
  }
  return nullptr;
}

void FakeShell::set_command_handler(CommandHandler handler) { bridge_->set_command_handler(std::move(handler)); }
void FakeShell::set_access_check(AccessCheck check) { bridge_->set_access_check(std::move(check)); }

bool FakeShell::allowed(WebView& view, const std::string& url) const {
  // Stops at the first hook that refuses; with no hooks every address passes.
  return std::all_of(hooks_.begin(), hooks_.end(), [&](const NavigationFilter& hook) { return hook(view, url); });
}

void FakeShell::deliver(std::uint64_t view, std::uint64_t generation, const std::string& script) {
  FakeWebView* target = find_view(view);
  // A reply to a call made in generation 1 is dropped once the view has reached generation 2.
  if (!target || target->closed() || target->generation() != generation) return;
  if (auto delivery = read_delivery(script)) target->deliveries.push_back(std::move(*delivery));
}

void FakeShell::emit_to(const std::string& target, const std::string& event, Json payload) {
  post([this, target, event, payload = std::move(payload)] { bridge_->emit_to(target, event, payload); });
}

void FakeShell::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

int FakeShell::drain() {
  int ran = 0;
  for (;;) {
    // The job is taken under the lock but run outside it: a job may post another, and locking the
    // same mutex twice would deadlock. Jobs posted this way run in the same drain. Once an exit
    // code is set the rest stay queued.
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty() || exit_code_) return ran;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++ran;
  }
}

int FakeShell::drain_for(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    // Waits for the first job only; if none comes within the limit, drain finds an empty queue and
    // returns 0.
    wake_.wait_for(lock, limit, [this] { return !jobs_.empty(); });
  }
  return drain();
}

int FakeShell::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty() || exit_code_.has_value(); });
      // The exit code is looked at before the queue, so jobs still waiting don't run.
      if (exit_code_) return *exit_code_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void FakeShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(3) followed by exit(0) makes run return 3.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
}

}  // namespace quillmere::shell
