/*
 * Finds the command name of a process listening on a local TCP port by reading Linux's /proc, and
 * words the message shown when the port is taken. The search joins two sources: the net/tcp and
 * net/tcp6 tables give the inodes of the listening sockets, and the fd links under the process
 * folders show who holds one of them. A table, folder or link that can't be read yields no match
 * instead of an error, so the message also has a form without a name.
 */
#include "quillmere/desktop/commands/port_holder.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillmere/files/files.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListening = "0A";  // TCP_LISTEN in /proc/net/tcp's "st" column

// The socket inodes listening on `port` in one of /proc/net/tcp or tcp6:
// "sl local_address rem_address st ... uid timeout inode", addresses as
// "<hex address>:<hex port>".
void listening_inodes(const fs::path& table, std::uint16_t port, std::set<std::string>& inodes) {
  auto text = files::read_file(table);
  if (!text) return;
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> columns;
    for (std::string column; fields >> column;) columns.push_back(std::move(column));
    // Splitting on spaces keeps the queue pair and the timer pair as one column each, which puts
    // the state at index 3 and the inode at index 9.
    if (columns.size() < 10 || columns[3] != kListening) continue;
    // "0100007F:244C" leaves "244C", which is port 9292.
    const auto colon = columns[1].rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    const auto hex = std::string_view(columns[1]).substr(colon + 1);
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (error != std::errc() || end != hex.data() + hex.size() || value != port) continue;
    if (columns[9] != "0") inodes.insert(columns[9]);
  }
}

// A process's command name, trimmed, cut to 64 characters and valid UTF-8.
std::optional<std::string> command_name(const fs::path& process) {
  auto comm = files::read_file(process / "comm");
  if (!comm) return std::nullopt;
  // The kernel ends comm with a line break, so the trim has to come before the test for an empty
  // name.
  std::string name(text::trim(text::to_valid_utf8(*comm)));
  if (name.empty()) return std::nullopt;
  return std::string(text::take_chars(name, 64));
}

}  // namespace

std::optional<std::string> local_port_holder(std::uint16_t port, const fs::path& proc) {
  std::set<std::string> inodes;
  listening_inodes(proc / "net/tcp", port, inodes);
  listening_inodes(proc / "net/tcp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  std::error_code ec;
  for (auto process = fs::directory_iterator(proc, ec); !ec && process != fs::directory_iterator();
       process.increment(ec)) {
    const auto pid = process->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    // The separate error code means a process whose fd folder can't be opened is passed over while
    // the outer walk goes on.
    for (auto fd = fs::directory_iterator(process->path() / "fd", fd_ec); !fd_ec && fd != fs::directory_iterator();
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      const auto target = fs::read_symlink(fd->path(), link_ec).string();
      // "socket:[<inode>]"
      if (link_ec || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
      // The prefix is 8 characters and the bracket 1, so "socket:[48213]" (14 long) gives the 5
      // characters "48213". The first holder found settles the answer, even when its name can't be
      // read.
      if (inodes.contains(target.substr(8, target.size() - 9))) return command_name(process->path());
    }
  }
  return std::nullopt;
}

std::string busy_port_text(const std::optional<std::string>& holder) {
  if (holder) {
    return "Another program (" + *holder +
           ") is using the connection the preview needs, so the preview can't start. Close it, then start the "
           "preview again.";
  }
  return "Another program is using the connection the preview needs, so the preview can't start. Close it, then "
         "start the preview again.";
}

}  // namespace quillmere::desktop
