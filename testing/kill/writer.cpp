// The writer of the kill test: writes one kind of the application's files
// step after step through the application's own functions, in a child
// process that the test kills.
//
//   qm_kill_writer KIND FOLDER
//
// Reads commands on stdin, one a line:
//   run FIRST [COUNT]   forks a writer child, prints "started PID", and the
//                       child prints FIRST, FIRST+1, ... as each step completes
//                       (COUNT steps when given, then it exits 0; else until it
//                       is killed). When the child has ended this prints
//                       "ended CODE" (the exit code, or 128 + the signal).
// The parent itself never touches the files and starts no thread, so each
// child begins from a clean, single-threaded copy of it: starting a writer
// costs a fork, not the start of a sanitized program.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "kinds.h"

namespace {

// Straight to the pipe: an acknowledgement that the test may count on must
// have left the process before the next step begins.
void say(std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(3);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void write_steps(const quillmere::kill::Kind& kind, const std::filesystem::path& root,
                              std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t n = first; count == 0 || n < first + count; ++n) {
    if (auto done = kind.step(root, n); !done) {
      std::fprintf(stderr, "step %llu failed: %s\n", static_cast<unsigned long long>(n), done.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    say(std::to_string(n));
  }
  // The pool threads of the application's functions are still running: leave
  // without the exit handlers, as a kill would.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qm_kill_writer KIND FOLDER\n");
    return 2;
  }
  const auto* kind = quillmere::kill::find_kind(argv[1]);
  if (!kind) {
    std::fprintf(stderr, "unknown kind %s\n", argv[1]);
    return 2;
  }
  const std::filesystem::path root = argv[2];
  for (std::string command; std::getline(std::cin, command);) {
    std::istringstream words(command);
    std::string verb;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    words >> verb >> first;
    if (!(words >> count)) count = 0;
    if (verb != "run" || first == 0) {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) write_steps(*kind, root, first, count);
    say("started " + std::to_string(child));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    say("ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
  }
  return 0;
}
