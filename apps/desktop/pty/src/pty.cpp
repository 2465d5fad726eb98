#include "quillmere/desktop/pty.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "pty_platform.h"
#include "pty_threads.h"
#include "quillmere/async/future.h"

namespace quillmere::desktop {

PtyTerminal::PtyTerminal(std::shared_ptr<detail::PtyWriter> writer_, std::shared_ptr<detail::PtyMaster> master_,
                         std::shared_ptr<detail::PtyKiller> killer_)
    : writer(std::move(writer_)), master(std::move(master_)), killer(std::move(killer_)) {}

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

void wait_pty_exit(pid_t pid, std::shared_ptr<PtyKiller> killer, async::OneShotSender<std::optional<std::uint32_t>> exit_code,
                   std::shared_ptr<PtyTerminals> terminals, std::uint32_t id) {
  exit_code.send(wait_child(pid, *killer));
  std::this_thread::sleep_for(kPtyExitGrace);
  remove_terminal(*terminals, id);
}

void pump_pty_output(std::shared_ptr<PtyMaster> master, async::OneShotReceiver<std::optional<std::uint32_t>> exit_code,
                     std::shared_ptr<PtyTerminals> terminals, std::uint32_t id, bool answer_cursor_queries,
                     PtyOutputHandler handler) {
  text::Utf8Decoder pending;
  std::string query_tail;
  std::string buffer(kPtyReadSize, '\0');
  for (;;) {
    const std::size_t got = master->read(buffer.data(), buffer.size());
    if (got == 0) break;
    std::string text = decode_utf8_chunk(pending, std::string_view(buffer.data(), got));
    if (text.empty()) continue;
    if (answer_cursor_queries) {
      std::string joined = query_tail + text;
      const std::size_t before = count_queries(query_tail);
      const std::size_t now = count_queries(joined);
      if (now > before) {
        std::shared_ptr<PtyWriter> writer;
        {
          std::lock_guard lock(terminals->mutex);
          if (auto found = terminals->map.find(id); found != terminals->map.end()) writer = found->second.writer;
        }
        std::string answers;
        for (std::size_t i = before; i < now; ++i) answers += kCursorAnswer;
        // All answers in one write, which never waits for room.
        if (writer) writer->write_now(answers);
      }
      query_tail = last_three_chars(joined);
    }
    hand_over(handler, PtyData{std::move(text)});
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
                                         std::uint16_t cols, PtyOutputHandler handler) {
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
    terminals->map.insert_or_assign(id, PtyTerminal(writer, master, killer));
  }

  auto [exit_tx, exit_rx] = async::oneshot<std::optional<std::uint32_t>>();
  try {
    std::thread(detail::wait_pty_exit, pid, killer, std::move(exit_tx), terminals, id).detach();
  } catch (const std::exception& error) {
    detail::remove_terminal(*terminals, id);
    (void)killer->stop();
    (void)detail::wait_child(pid, *killer);
    return fail(std::string("couldn't start the terminal: ") + error.what());
  }
  try {
    std::thread(detail::pump_pty_output, std::move(master), std::move(exit_rx), terminals, id,
                command.answer_cursor_queries, std::move(handler))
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
  // Outside the map's lock: a child that is slow to take its input holds up
  // only this write, never the other terminals' commands.
  return writer->write(data, kPtyInputWait);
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
