// The fake maker's service as a program, for end-to-end runs of the application:
//   qm_fake_service_server [--script replies.json] [--user ID --email ADDRESS --code CODE]
// It prints "base_url=<address>", "ca_file=<path>" and "cert_file=<path>" on
// standard output, then serves until it gets SIGINT or SIGTERM. The script maps paths to replies:
//   {"/ai/tiers": {"status": 200, "body": {...}, "delayMs": 0, "headers": {"X": "y"}}}
// A "body" that is a JSON string is sent as it is; any other JSON value is sent as JSON.
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"

namespace {

using quillmere::testing::FakeService;
using quillmere::testing::Reply;

Reply reply_from(const nlohmann::json& spec) {
  Reply r;
  r.status = spec.value("status", 200);
  const auto& body = spec.contains("body") ? spec["body"] : nlohmann::json(nullptr);
  if (body.is_string()) {
    r.body = body.get<std::string>();
    r.content_type = spec.value("contentType", "text/plain");
  } else if (!body.is_null()) {
    r.body = body.dump();
  }
  r.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
  if (spec.contains("headers")) {
    for (const auto& [key, value] : spec["headers"].items()) r.headers.emplace_back(key, value.get<std::string>());
  }
  return r;
}

int usage() {
  std::cerr << "usage: qm_fake_service_server [--script FILE] [--user ID --email ADDRESS --code CODE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, user, email, code;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--script")
      script = value;
    else if (arg == "--user")
      user = value;
    else if (arg == "--email")
      email = value;
    else if (arg == "--code")
      code = value;
    else
      return usage();
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any server thread starts

  try {
    FakeService service;
    quillmere::testing::FakeAuth auth(service);
    if (!user.empty()) auth.expect_code(email, code, user);
    if (!script.empty()) {
      std::ifstream in(script);
      const auto replies = nlohmann::json::parse(in);
      for (const auto& [path, spec] : replies.items()) service.reply(path, reply_from(spec));
    }
    std::cout << "base_url=" << service.base_url() << "\nca_file=" << service.ca_file().string()
              << "\ncert_file=" << service.cert_file().string() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "[fake-service] " << e.what() << "\n";
    return 1;
  }
  return 0;
}
