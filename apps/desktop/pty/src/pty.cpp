#include "quillmere/desktop/pty.h"

#include <poll.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "pty_platform.h"
#include "pty_threads.h"
#include "quillmere/async/future.h"

namespace quillmere::desktop {

PtyTerminal::PtyTerminal(std::shared_ptr<detail::PtyWriter> writer_, std::shared_ptr<detail::PtyMaster> master_,
                         std::shared_ptr<detail::PtyKiller> killer_, std::shared_ptr<PtyFlow> flow_)
    : writer(std::move(writer_)), master(std::move(master_)), killer(std::move(killer_)), flow(std::move(flow_)) {}

PtyTerminal::~PtyTerminal() {
  if (master) master->hang_up();
}

PtyTerminal::PtyTerminal(PtyTerminal&&) noexcept = default;

PtyTerminal& PtyTerminal::operator=(PtyTerminal&& other) noexcept {
  if (this != &other) {
    if (master) master->hang_up();
    writer = std::move(other.writer);
    master = std::move(other.master);
    killer = std::move(other.killer);
    flow = std::move(other.flow);
  }
  return *this;
}

PtyManager::PtyManager() : terminals(std::make_shared<PtyTerminals>()) {}

bool PtyManager::contains(std::uint32_t id) const {
  std::lock_guard lock(terminals->mutex);
  return terminals->map.contains(id);
}

std::size_t PtyManager::size() const {
  std::lock_guard lock(terminals->mutex);
  return terminals->map.size();
}

namespace detail {

namespace {

// Removes the entry under the lock; the terminal hangs up as it goes.
void remove_terminal(PtyTerminals& terminals, std::uint32_t id) {
  std::lock_guard lock(terminals.mutex);
  terminals.map.erase(id);
}

void hand_over(const PtyOutputHandler& handler, const PtyOutput& output) {
  try {
    handler(output);
  } catch (...) {
    // A handler that fails must not end the terminal's thread.
  }
}

constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::string_view kCursorAnswer = "\x1b[1;1R";

std::size_t count_queries(std::string_view text) {
  std::size_t count = 0;
  for (auto at = text.find(kCursorQuery); at != std::string_view::npos; at = text.find(kCursorQuery, at + 1)) {
    ++count;
  }
  return count;
}

// The last three characters of valid UTF-8 text.
std::string last_three_chars(std::string_view text) {
  std::size_t start = text.size();
  for (int chars = 0; chars < 3 && start > 0; ++chars) {
    do {
      --start;
    } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
  }
  return std::string(text.substr(start));
}

}  // namespace

void wait_pty_exit(pid_t pid, std::shared_ptr<PtyKiller> killer,
                   async::OneShotSender<std::optional<std::uint32_t>> exit_code,
                   std::shared_ptr<PtyTerminals> terminals, std::uint32_t id) {
  const ChildEnd end = wait_child(pid);
  exit_code.send(end.code);
  std::this_thread::sleep_for(kPtyExitGrace);
  remove_terminal(*terminals, id);
  killer->end_and_reap(end.waited);
}

namespace {

// Answers the cursor-position queries that the joined output holds beyond
// those the tail already held; all answers in one write.
void answer_cursor_queries(std::string& query_tail, const std::string& text, PtyWriter& writer) {
  std::string joined = query_tail + text;
  const std::size_t before = count_queries(query_tail);
  const std::size_t now = count_queries(joined);
  if (now > before) {
    std::string answers;
    for (std::size_t i = before; i < now; ++i) answers += kCursorAnswer;
    writer.write_now(answers);
  }
  query_tail = last_three_chars(joined);
}

}  // namespace

void pump_pty_output(std::shared_ptr<PtyMaster> master, std::shared_ptr<PtyWriter> writer,
                     async::OneShotReceiver<std::optional<std::uint32_t>> exit_code,
                     std::shared_ptr<PtyTerminals> terminals, std::uint32_t id, bool answer_queries,
                     PtyOutputHandler handler, std::shared_ptr<PtyFlow> flow) {
  text::Utf8Decoder pending;
  std::string query_tail;
  std::string buffer(kPtyReadSize, '\0');
  auto take = [&](std::size_t got) {
    std::string text = decode_utf8_chunk(pending, std::string_view(buffer.data(), got));
    if (text.empty()) return;
    if (answer_queries) answer_cursor_queries(query_tail, text, *writer);
    hand_over(handler, PtyData{std::move(text)});
  };
  // Once the child side is closed everywhere the stream holds nothing more,
  // but it ends only with the hang-up: the exit message then comes when the
  // watcher lets the terminal go, half a second after the child's end.
  bool child_side_open = true;
  for (;;) {
    short events = 0;
    if (child_side_open && !(flow && flow->full())) events |= POLLIN;
    if (child_side_open && writer->waiting()) events |= POLLOUT;
    const auto ready = master->wait(events);
    if (ready.hung_up) {
      // What the child wrote before the end still shows, up to one window:
      // a reader held back by the interface may not have read it yet.
      for (std::size_t drained = 0; drained < kPtyOutputWindow;) {
        const long got = master->read_now(buffer.data(), buffer.size());
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
        take(static_cast<std::size_t>(got));
      }
      break;
    }
    if (ready.revents & POLLOUT) writer->write_queued();
    if (ready.revents & (POLLHUP | POLLERR | POLLNVAL) && !(events & POLLIN)) {
      // Only input waited for room, and the child side is gone: the input
      // goes; output it left is still read once the interface makes room.
      writer->close();
      continue;
    }
    if (!(ready.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    const long got = master->read_now(buffer.data(), buffer.size());
    if (got > 0) {
      take(static_cast<std::size_t>(got));
    } else if (got < 0) {
      writer->close();
      child_side_open = false;
    }
  }
  // The exit comes after the child's end, whatever ended the stream first.
  std::optional<std::uint32_t> code;
  if (auto received = exit_code.recv()) code = *received;
  remove_terminal(*terminals, id);
  master.reset();
  hand_over(handler, PtyExit{code});
}

}  // namespace detail

Result<std::uint32_t> start_pty_terminal(PtyManager& manager, PtyCommand command, std::uint16_t rows,
                                         std::uint16_t cols, PtyOutputHandler handler, std::shared_ptr<PtyFlow> flow) {
  auto spawned = detail::spawn_in_pty(command, rows, cols);
  if (!spawned) return fail(spawned.error());
  const pid_t pid = spawned->pid;
  auto master = spawned->master;
  auto writer = std::make_shared<detail::PtyWriter>(master);
  auto killer = std::make_shared<detail::PtyKiller>(pid);

  const std::uint32_t id = manager.next_id.fetch_add(1) + 1;
  auto terminals = manager.terminals;
  {
    std::lock_guard lock(terminals->mutex);
    terminals->map.insert_or_assign(id, PtyTerminal(writer, master, killer, flow));
  }
  if (flow)
    flow->on_room([weak = std::weak_ptr<detail::PtyMaster>(master)] {
      if (auto held = weak.lock()) held->wake();
    });

  auto [exit_tx, exit_rx] = async::oneshot<std::optional<std::uint32_t>>();
  try {
    std::thread(detail::wait_pty_exit, pid, killer, std::move(exit_tx), terminals, id).detach();
  } catch (const std::exception& error) {
    detail::remove_terminal(*terminals, id);
    (void)killer->stop();
    (void)detail::wait_child(pid);
    killer->end_and_reap(true);
    return fail(std::string("couldn't start the terminal: ") + error.what());
  }
  try {
    std::thread(detail::pump_pty_output, std::move(master), writer, std::move(exit_rx), terminals, id,
                command.answer_cursor_queries, std::move(handler), std::move(flow))
        .detach();
  } catch (const std::exception& error) {
    // The watcher reaps the stopped child.
    detail::remove_terminal(*terminals, id);
    (void)killer->stop();
    return fail(std::string("couldn't start the terminal: ") + error.what());
  }
  return id;
}

std::string decode_utf8_chunk(text::Utf8Decoder& pending, std::string_view chunk) {
  std::string text;
  text.reserve(chunk.size() + 4);
  pending.decode(chunk, text);
  return text;
}

namespace {

// JSON string escaping as nlohmann::json writes it (no ASCII escaping of
// other characters); the text is valid UTF-8, as the decoder gives it.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace

std::string pty_event_json(const PtyOutput& output) {
  std::string out;
  if (const auto* data = std::get_if<PtyData>(&output)) {
    out.reserve(data->text.size() + 32);
    out.append(R"({"type":"data","data":)");
    append_json_string(out, data->text);
    out.push_back('}');
    return out;
  }
  const auto& exit = std::get<PtyExit>(output);
  out.append(R"({"type":"exit","code":)");
  out.append(exit.code ? std::to_string(*exit.code) : "null");
  out.push_back('}');
  return out;
}

void send_pty_event(const PtyChannel& channel, const PtyOutput& output) {
  if (!channel) return;
  try {
    (void)channel(pty_event_json(output));
  } catch (...) {
    // The interface went away; the terminal goes on.
  }
}

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
    if (byte >= 0xF0) ++units;           // beyond the first plane: a surrogate pair
  }
  return units;
}

PtyFlow::PtyFlow(PtyChannel channel, Post post) : channel_(std::move(channel)), post_(std::move(post)) {}

void PtyFlow::push(const PtyOutput& output) {
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    if (const auto* data = std::get_if<PtyData>(&output)) {
      pending_ += data->text;
      pending_units_ += utf16_length(data->text);
    } else {
      exit_ = std::get<PtyExit>(output);
    }
    if (posted_) return;
    posted_ = true;
  }
  bool posted = false;
  try {
    posted = post_ && post_([self = shared_from_this()] { self->deliver(); });
  } catch (...) {
    posted = false;
  }
  if (!posted) {
    std::lock_guard lock(mutex_);
    gone_ = true;
    posted_ = false;
    pending_.clear();
    pending_units_ = 0;
  }
}

void PtyFlow::deliver() {
  std::lock_guard order(send_mutex_);
  std::string text;
  std::optional<PtyExit> exit;
  {
    std::lock_guard lock(mutex_);
    text.swap(pending_);
    exit.swap(exit_);
    unacked_ += pending_units_;
    pending_units_ = 0;
    posted_ = false;
  }
  // Large pieces go as several messages, each cut on a character's start, so
  // that no single script call keeps the page busy for long.
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t size = std::min(rest.size(), kPtyMessageBytes);
    while (size < rest.size() && size > 0 && (static_cast<unsigned char>(rest[size]) & 0xC0) == 0x80) --size;
    send_pty_event(channel_, PtyData{std::string(rest.substr(0, size))});
    rest.remove_prefix(size);
  }
  if (exit) send_pty_event(channel_, *exit);
}

void PtyFlow::ack(std::uint64_t units) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    unacked_ -= std::min(units, unacked_);
    wake = wake_;
  }
  if (wake) wake();
}

bool PtyFlow::full() const {
  std::lock_guard lock(mutex_);
  return !gone_ && unacked_ + pending_units_ >= kPtyOutputWindow;
}

void PtyFlow::on_room(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::uint64_t PtyFlow::unacknowledged() const {
  std::lock_guard lock(mutex_);
  return unacked_;
}

std::size_t PtyFlow::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void stop_all_terminals(PtyManager& manager) {
  std::lock_guard lock(manager.terminals->mutex);
  for (auto& [id, terminal] : manager.terminals->map) (void)terminal.killer->stop();
}

Status pty_write(PtyManager& manager, std::uint32_t id, std::string_view data) {
  if (data.size() > kMaxPtyInput) return fail("input too large");
  std::shared_ptr<detail::PtyWriter> writer;
  {
    std::lock_guard lock(manager.terminals->mutex);
    auto found = manager.terminals->map.find(id);
    if (found == manager.terminals->map.end()) return fail("terminal closed");
    writer = found->second.writer;
  }
  // The writer never waits for the child: what it doesn't take now is
  // queued for the reader thread to write as room appears.
  return writer->write(data);
}

void pty_ack(PtyManager& manager, std::uint32_t id, std::uint64_t units) {
  std::shared_ptr<PtyFlow> flow;
  {
    std::lock_guard lock(manager.terminals->mutex);
    auto found = manager.terminals->map.find(id);
    if (found == manager.terminals->map.end()) return;
    flow = found->second.flow;
  }
  if (flow) flow->ack(units);
}

Status pty_resize(PtyManager& manager, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(manager.terminals->mutex);
  auto found = manager.terminals->map.find(id);
  if (found == manager.terminals->map.end()) return fail("terminal closed");
  return found->second.master->resize(std::max<std::uint16_t>(rows, 2), std::max<std::uint16_t>(cols, 2));
}

Status pty_kill(PtyManager& manager, std::uint32_t id) {
  std::lock_guard lock(manager.terminals->mutex);
  auto found = manager.terminals->map.find(id);
  if (found == manager.terminals->map.end()) return {};
  return found->second.killer->stop();
}

}  // namespace quillmere::desktop
