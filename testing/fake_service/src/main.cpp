// The fake maker's service as a program, for end-to-end runs of the application:
//   qm_fake_service_server [--script replies.json] [--user ID --email ADDRESS --code CODE] [--log FILE]
//                          [--sessions FILE]
// It prints "base_url=<address>", "ca_file=<path>" and "cert_file=<path>" on
// standard output, then serves until it gets SIGINT or SIGTERM. The script maps
// paths to replies:
//   {"/ai/tiers": {"status": 200, "body": {...}, "delayMs": 0, "headers": {"X": "y"}}}
// A "body" that is a JSON string is sent as it is; any other JSON value is sent
// as JSON; "bodyFile" names a file whose bytes are the body, read when the
// script is (a binary download). A path given an array of replies answers them in order, the last one
// repeating. A reply with "lines" (an array of JSON values) is a streamed JSON
// Lines reply, one line per chunk, "gapMs" apart; with "cut": true it ends by
// closing the connection instead of its last chunk.
// SIGHUP reads the script again: each path it names starts its replies afresh
// (paths it no longer names keep theirs); "reloaded" is printed once applied.
// With --log, every request received is appended to FILE as one JSON line:
// {"method", "path", "query" (null without one), "body"}. With --sessions, the
// sign-ins are kept in FILE, so a run started again still knows them.
#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"

namespace {

using quillmere::testing::Chunk;
using quillmere::testing::FakeService;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

Reply reply_from(const nlohmann::json& spec) {
  Reply r;
  r.status = spec.value("status", 200);
  if (spec.contains("lines")) {
    const auto gap = std::chrono::milliseconds(spec.value("gapMs", 0));
    std::vector<Chunk> chunks;
    for (const auto& line : spec["lines"]) {
      chunks.push_back({line.dump() + "\n", chunks.empty() ? std::chrono::milliseconds(0) : gap});
    }
    r.chunks = std::move(chunks);
    r.content_type = spec.value("contentType", "application/x-ndjson");
    r.cut_chunks = spec.value("cut", false);
    // A stream with no line still needs a chunk to be sent as a stream.
    if (r.chunks.empty()) r.chunks.push_back({"", {}});
  } else if (spec.contains("bodyFile")) {
    const auto file = spec["bodyFile"].get<std::string>();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("can't read the body file " + file);
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.content_type = spec.value("contentType", "application/octet-stream");
  } else {
    const auto& body = spec.contains("body") ? spec["body"] : nlohmann::json(nullptr);
    if (body.is_string()) {
      r.body = body.get<std::string>();
      r.content_type = spec.value("contentType", "text/plain");
    } else if (!body.is_null()) {
      r.body = body.dump();
    }
  }
  r.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
  if (spec.contains("headers")) {
    for (const auto& [key, value] : spec["headers"].items()) r.headers.emplace_back(key, value.get<std::string>());
  }
  return r;
}

void load_script(FakeService& service, const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("can't read the script " + file);
  const auto replies = nlohmann::json::parse(in);
  if (!replies.is_object()) throw std::runtime_error("the script " + file + " isn't a JSON object");
  for (const auto& [path, spec] : replies.items()) {
    std::vector<Reply> sequence;
    if (spec.is_array()) {
      for (const auto& one : spec) sequence.push_back(reply_from(one));
    } else {
      sequence.push_back(reply_from(spec));
    }
    if (sequence.empty()) throw std::runtime_error("the script gives " + path + " no reply");
    service.script(path, std::move(sequence));
  }
}

nlohmann::json log_line(const RecordedRequest& request) {
  return {{"method", request.method},
          {"path", request.path},
          {"query", request.query ? nlohmann::json(*request.query) : nlohmann::json(nullptr)},
          {"body", request.body}};
}

// Appends the requests the service records to `file` as they come, so a test
// reading the file sees each one within a few milliseconds.
class RequestLog {
 public:
  RequestLog(const FakeService& service, const std::string& file) : service_(service), out_(file, std::ios::app) {
    if (!out_) throw std::runtime_error("can't write the request log " + file);
    thread_ = std::thread([this] {
      while (!stopping_) {
        flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      flush();
    });
  }
  ~RequestLog() {
    stopping_ = true;
    thread_.join();
  }

 private:
  void flush() {
    const auto all = service_.requests();
    for (; written_ < all.size(); ++written_) {
      out_ << log_line(all[written_]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    out_.flush();
  }

  const FakeService& service_;
  std::ofstream out_;
  std::size_t written_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

int usage() {
  std::cerr << "usage: qm_fake_service_server [--script FILE] [--user ID --email ADDRESS --code CODE] [--log FILE] "
               "[--sessions FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, user, email, code, log, sessions;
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
    else if (arg == "--log")
      log = value;
    else if (arg == "--sessions")
      sessions = value;
    else
      return usage();
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any server thread starts

  try {
    FakeService service;
    quillmere::testing::FakeAuth auth(service);
    if (!user.empty()) auth.expect_code(email, code, user);
    if (!sessions.empty()) auth.keep_sessions_in(sessions);
    if (!script.empty()) load_script(service, script);
    std::optional<RequestLog> request_log;
    if (!log.empty()) request_log.emplace(service, log);
    std::cout << "base_url=" << service.base_url() << "\nca_file=" << service.ca_file().string()
              << "\ncert_file=" << service.cert_file().string() << std::endl;
    for (;;) {
      int received = 0;
      sigwait(&signals, &received);
      if (received != SIGHUP) break;
      try {
        if (!script.empty()) load_script(service, script);
        std::cout << "reloaded" << std::endl;
      } catch (const std::exception& e) {
        // A broken script keeps the replies already loaded.
        std::cerr << "[fake-service] " << e.what() << "\n";
        std::cout << "reload-failed" << std::endl;
      }
    }
    request_log.reset();
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "[fake-service] " << e.what() << "\n";
    return 1;
  }
  return 0;
}
