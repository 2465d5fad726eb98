// Who holds a local port: read from a small proc tree made here, and from the
// system's own for a port this test listens on (an ephemeral one, never 9292).
#include "quillmere/desktop/commands/port_holder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One /proc/net/tcp line: local address:port (hex), state, inode.
std::string tcp_line(const std::string& local, const std::string& state, const std::string& inode) {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000     0        0 " +
         inode + " 1 0000000000000000 100 0 0 10 0\n";
}

// A process folder with its name and the sockets among its open files.
void process(const fs::path& proc, const std::string& pid, const std::string& comm,
             const std::vector<std::string>& links) {
  write_text(proc / pid / "comm", comm + "\n");
  fs::create_directories(proc / pid / "fd");
  for (std::size_t i = 0; i < links.size(); ++i) fs::create_symlink(links[i], proc / pid / "fd" / std::to_string(i));
}

TEST(LocalPortHolder, ReadsTheListenersOwnerFromTheProcTree) {
  TempDir proc;
  // 9292 is 0x244C: listening (0A) over IPv4 as inode 111, connected (01) as 222;
  // 8080 (0x1F90) listening over IPv6 as inode 333.
  write_text(proc / "net/tcp", std::string(kHeading) + tcp_line("0100007F:244C", "0A", "111") +
                                   tcp_line("0100007F:244C", "01", "222") + tcp_line("0100007F:1F90", "01", "444"));
  write_text(proc / "net/tcp6", std::string(kHeading) + tcp_line("00000000000000000000000000000000:1F90", "0A", "333"));
  process(proc.path(), "12", "bash", {"/dev/null", "socket:[222]"});
  process(proc.path(), "34", "node", {"pipe:[9]", "socket:[111]"});
  process(proc.path(), "56", "caddy", {"socket:[333]"});
  process(proc.path(), "self", "not-a-pid", {"socket:[111]"});
  EXPECT_EQ(local_port_holder(9292, proc.path()), "node");
  EXPECT_EQ(local_port_holder(8080, proc.path()), "caddy");
  EXPECT_EQ(local_port_holder(443, proc.path()), std::nullopt) << "nothing listens there";
  // A listener whose process can't be seen (another user's) is no one known.
  fs::remove_all(proc / "34");
  EXPECT_EQ(local_port_holder(9292, proc.path()), std::nullopt);
}

TEST(LocalPortHolder, FindsThisProcessListeningOnALoopbackPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto port = ntohs(address.sin_port);
  std::string own = quillmere::testing::read_text("/proc/self/comm");
  own.pop_back();
  EXPECT_EQ(local_port_holder(port), own);
  ::close(fd);
  EXPECT_EQ(local_port_holder(port), std::nullopt);
}

}  // namespace
}  // namespace quillmere::desktop
