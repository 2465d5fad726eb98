// Runs a command in a network namespace of its own with its loopback up, so a
// test that serves on the theme dev server's fixed port meets neither another
// test nor a program of the machine on it (a merchant's own dev server, say).
// Root makes the namespace directly; anyone else first makes a user namespace
// that maps them to themselves. Where neither can be had, the command runs in
// the machine's network, and is skipped (exit 77) while the port is taken.
//   qm_netns <program> [arguments...]
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kSkipped = 77;
constexpr std::uint16_t kFixedPort = 9292;

bool write_file(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

enum class Namespace { made, unavailable, broken };

Namespace own_network() {
  if (unshare(CLONE_NEWNET) == 0) return Namespace::made;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return Namespace::unavailable;
  // setgroups must be denied before an unprivileged process may map its group.
  write_file("/proc/self/setgroups", "deny");
  const bool mapped = write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
                      write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  return mapped ? Namespace::made : Namespace::broken;
}

bool loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return ok;
}

bool port_free(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

bool only_lists_tests(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gtest_list_tests") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qm_netns <program> [arguments...]\n");
    return 2;
  }
  const Namespace made = own_network();
  if (made == Namespace::broken || (made == Namespace::made && !loopback_up())) {
    std::fprintf(stderr, "qm_netns: the test's own network couldn't be set up: %s\n", std::strerror(errno));
    return 1;
  }
  if (made == Namespace::unavailable && !only_lists_tests(argc, argv) && !port_free(kFixedPort)) {
    std::printf("[  SKIPPED ] port %u is in use by another program, and this system can't give the test a "
                "network of its own\n",
                static_cast<unsigned>(kFixedPort));
    return kSkipped;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "qm_netns: can't run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
