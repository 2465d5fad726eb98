// Reading a streamed model reply of about 5 MB in many small delta lines:
// end to end against the fake service, the line reader alone with the time
// from a piece's arrival to each event it completes, and `jq -c .` over the
// same lines for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "quillmere/client/account.h"
#include "quillmere/client/ai.h"
#include "quillmere/client/ai_stream.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/ai.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/sandbox.h"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReplyBytes = 5 << 20;
constexpr std::size_t kPieceBytes = 16 << 10;  // what a TLS read typically hands over

// The streamed body and its number of lines, the closing done line included.
struct Reply {
  std::string body;
  std::size_t lines = 0;
};

// Built once and shared, so the benchmarks read identical bytes. Callers first use it outside
// their timed loops.
const Reply& reply() {
  static const Reply r = [] {
    Reply out;
    const char* words[] = {"Updated ", "the hero ", "section's ", "heading ",   "to “Summer sale” ",
                           "and its ", "button.\n", "Café ",      "colours — ", "done. "};
    // The size is tested before each line is added, so the body ends on a whole line and may pass
    // 5 MiB by part of one, before the done line.
    for (std::size_t i = 0; out.body.size() < kReplyBytes; ++i) {
      out.body += testing::ai::delta_line(words[i % std::size(words)]);
      ++out.lines;
    }
    out.body += testing::ai::done_line(2, 118);
    ++out.lines;
    return out;
  }();
  return r;
}

struct CountingSink : protocol::EventSink {
  std::size_t events = 0;
  void emit(const protocol::AgentEvent&) override { ++events; }
};

// The time from handing a piece to the reader until each event it completes.
struct TimingSink : protocol::EventSink {
  // Must be set right before each feed. Events completed by one piece share this start, so a later
  // one also includes the time spent on those before it.
  Clock::time_point piece_arrived;
  std::vector<double> micros;
  void emit(const protocol::AgentEvent&) override {
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - piece_arrived).count());
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void set_reply_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().body.size()));
  // The line count is for one pass; this flag multiplies it by the iterations before dividing by
  // the time.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(reply().lines), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ChatAgainstFakeService(benchmark::State& state) {
  testing::FakeService service;
  testing::FakeAuth auth(service);
  client::AccountOptions options;
  options.base_url = service.base_url();
  options.ca_file = service.ca_file();
  auto account = *client::new_account(std::make_shared<client::MemorySecretStore>(), options);
  const auto tokens = auth.sign_in("bench");
  {
    // The tokens are stored under the session lock, and the block ends its scope before the first
    // chat.
    auto session = account->lock_session();
    (void)client::save_session(*account, *session,
                               client::TokenResponse{tokens.access_token, tokens.access_expires_at,
                                                     tokens.refresh_token, tokens.refresh_expires_at, tokens.user_id});
  }
  // Cut at the same piece size as in the line reader's benchmark, so the two can be compared.
  service.reply("/ai/chat", testing::ai::chat_cut(reply().body, kPieceBytes));
  const nlohmann::json request = {{"model", "haiku"}, {"messages", nlohmann::json::array()}};
  for (auto _ : state) {
    CountingSink sink;
    auto step = client::chat(*account, request, sink);
    if (!step) state.SkipWithError(step.error().c_str());
    benchmark::DoNotOptimize(sink.events);
  }
  set_reply_counters(state);
}
// Wall time, since waiting for the service uses no CPU time on this thread.
BENCHMARK(BM_ChatAgainstFakeService)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LineReaderWithEventLatency(benchmark::State& state) {
  const auto& body = reply().body;
  std::vector<double> micros;
  for (auto _ : state) {
    TimingSink sink;
    // Room for one event per line up front, so that growing the vector doesn't show up as latency.
    sink.micros.reserve(reply().lines);
    client::ChatStream stream(sink);
    // Pieces are cut by bytes, so one can end inside a line or a multi-byte character. substr
    // shortens the last piece to what is left.
    for (std::size_t at = 0; at < body.size(); at += kPieceBytes) {
      sink.piece_arrived = Clock::now();
      stream.feed(std::string_view(body).substr(at, kPieceBytes));
    }
    // Keeps the samples of the latest pass, so the percentiles below describe the last iteration
    // and not the whole run.
    micros.swap(sink.micros);
  }
  set_reply_counters(state);
  state.counters["event_p50_us"] = percentile(micros, 0.5);
  state.counters["event_p99_us"] = percentile(micros, 0.99);
  state.counters["event_max_us"] = percentile(micros, 1.0);
}
BENCHMARK(BM_LineReaderWithEventLatency)->Unit(benchmark::kMillisecond);

void BM_JqCompactSameLines(benchmark::State& state) {
  testing::TempDir dir;
  const auto file = dir / "reply.jsonl";
  // Written before the loop; each pass still includes starting jq and reading the file.
  testing::write_text(file, reply().body);
  for (auto _ : state) {
    auto result = testing::run_command({"jq", "-c", ".", file.string()});
    if (result.exit_code != 0) state.SkipWithError(("jq failed: " + result.out.substr(0, 200)).c_str());
    benchmark::DoNotOptimize(result.out.size());
  }
  set_reply_counters(state);
}
BENCHMARK(BM_JqCompactSameLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
