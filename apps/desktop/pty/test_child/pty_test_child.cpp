// A program the terminal tests run inside a pseudo-terminal. Modes:
//   collect FILE N          raw input; writes the first N bytes read to FILE
//   late-collect FILE N     like collect, but reads nothing for a second first
//   query FILE N PIECE...   raw input; writes each PIECE as its own output,
//                           then logs each read (hex, one line per read) to
//                           FILE until N bytes came or a second passed
//   never-read              raw input, never read
//   size                    prints "size ROWS COLS" for each line of input
//   fds                     prints the open descriptors and ends
//   exit N                  ends with code N
//   grandchild              leaves a child that ignores hang-ups holding the
//                           terminal, prints "grandchild PID of OWNPID", and
//                           ends with code 0
//   flood                   prints output until stopped
// Modes with raw input print "ready" once their terminal is set up.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void say(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void raw_input() {
  termios mode{};
  ::tcgetattr(0, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(0, TCSANOW, &mode);
  say("ready\n");
}

std::string hex(const char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

int collect(const char* file, std::size_t want, bool late = false) {
  raw_input();
  if (late) ::sleep(1);
  std::string got;
  char buffer[4096];
  while (got.size() < want) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  std::ofstream(file, std::ios::binary) << got;
  return 0;
}

int query(const char* file, std::size_t want, int count, char** pieces) {
  raw_input();
  for (int i = 0; i < count; ++i) {
    if (i > 0) ::usleep(150 * 1000);
    say(pieces[i]);
  }
  std::string log;
  std::size_t total = 0;
  char buffer[4096];
  while (total < want) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 1000) <= 0) break;
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    log += hex(buffer, static_cast<std::size_t>(n)) + "\n";
  }
  // Late answers would show up here too.
  ::usleep(200 * 1000);
  pollfd in{0, POLLIN, 0};
  while (::poll(&in, 1, 0) == 1) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    log += hex(buffer, static_cast<std::size_t>(n)) + "\n";
  }
  std::ofstream(file, std::ios::binary) << log;
  say("done\n");
  return 0;
}

int size() {
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1) {
    if (c != '\n' && c != '\r') continue;
    winsize ws{};
    ::ioctl(0, TIOCGWINSZ, &ws);
    say("size " + std::to_string(ws.ws_row) + " " + std::to_string(ws.ws_col) + "\n");
  }
  return 0;
}

int fds() {
  std::string out = "fds";
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 1;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == own) continue;
    out += " ";
    out += entry->d_name;
  }
  ::closedir(dir);
  say(out + "\n");
  return 0;
}

int grandchild() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    ::sleep(30);
    ::_exit(0);
  }
  say("grandchild " + std::to_string(pid) + " of " + std::to_string(::getpid()) + "\n");
  return 0;
}

int flood() {
  std::string line(200, 'x');
  line += "\n";
  for (;;) say(line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "collect" && argc == 4) return collect(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "late-collect" && argc == 4) return collect(argv[2], std::strtoul(argv[3], nullptr, 10), true);
  if (mode == "query" && argc >= 4) return query(argv[2], std::strtoul(argv[3], nullptr, 10), argc - 4, argv + 4);
  if (mode == "never-read") {
    raw_input();
    for (;;) ::pause();
  }
  if (mode == "size") return size();
  if (mode == "fds") return fds();
  if (mode == "exit" && argc == 3) {
    say("bye\n");
    return std::atoi(argv[2]);
  }
  if (mode == "grandchild") return grandchild();
  if (mode == "flood") return flood();
  return 64;
}
