// The dev server stand-in as a program: qm_devserver_server [--port N]
// [--mode normal|error|not-json|slow]; prints its address, serves until killed.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "quillmere/devserver/devserver.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  auto mode = quillmere::testing::DevServerMode::Normal;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port") {
      port = static_cast<std::uint16_t>(std::stoul(value));
    } else if (flag == "--mode") {
      if (value == "error") mode = quillmere::testing::DevServerMode::Error;
      if (value == "not-json") mode = quillmere::testing::DevServerMode::NotJson;
      if (value == "slow") mode = quillmere::testing::DevServerMode::Slow;
    }
  }
  // Blocked before the server's threads start, so that only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  quillmere::testing::DevServer server(port);
  server.set_mode(mode);
  std::cout << server.base_url() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
