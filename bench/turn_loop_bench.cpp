// The turn loop's own cost per step: a 40-step request against a model that
// answers at once, one read_file per step, beside the bare cost of building
// and serialising the same 40 request bodies. And the heap a step takes at a
// long history (240 messages, about 300,000 of history size), as a multiple
// of the history's serialised size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "quillmere/agent/context/history.h"
#include "quillmere/agent/context/prompt.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/agent/turn/ladder.h"
#include "quillmere/agent/turn/turn.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/git.h"

// Heap accounting for the memory measure: every allocation of the program
// passes here.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  if (!p) return;
  const auto now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  auto peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace quillmere;
using Json = nlohmann::json;

constexpr std::size_t kSteps = 40;

// About 2 KB of Liquid, as a read_file answer of a small section.
const std::string& read_answer() {
  static const std::string text = [] {
    std::string out;
    for (int i = 1; out.size() < 2000; ++i) {
      out += std::to_string(i) + "\t<div class=\"banner__content\">{{ section.settings.heading | escape }}</div>\n";
    }
    return out;
  }();
  return text;
}

Json read_call(std::size_t step) {
  return {{"id", "call_" + std::to_string(step)},
          {"type", "function"},
          {"function", {{"name", "read_file"}, {"arguments", "{\"path\":\"sections/header.liquid\"}"}}}};
}

// A model that answers at once; it serialises each body as the service
// client does, so that cost is part of the step.
class InstantModel final : public agent::AgentHost {
 public:
  std::vector<std::string> take_steering() override { return {}; }
  Result<std::vector<protocol::StockPhoto>> find_images(std::string_view, std::optional<std::string_view>) override {
    return fail("no images here");
  }
  void use_image(std::string_view) override {}
  Result<std::string> download_image(std::string_view) override { return fail("no images here"); }
  Result<protocol::AiStep> chat(const Json& body, protocol::EventSink&, const std::atomic<bool>&) override {
    serialised += body.dump().size();
    ++steps;
    protocol::AiStep step;
    step.message = {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({read_call(steps)})}};
    step.credits = 0.5;
    step.balance.total = 10000;
    return step;
  }
  std::size_t steps = 0;
  std::size_t serialised = 0;
};

struct NullSink final : protocol::EventSink {
  void emit(const protocol::AgentEvent&) override {}
};

agent::tools::ToolBodies fake_bodies() {
  agent::tools::ToolBodies bodies;
  bodies.theme.read_file = [](const std::filesystem::path&, const Json&) -> Result<agent::tools::ToolOutput> {
    return agent::tools::ToolOutput{read_answer(), {}, true};
  };
  return bodies;
}

void BM_TurnLoop40Steps(benchmark::State& state) {
  testing::TempDir project;
  testing::write_tree(project.path(), {{"sections/header.liquid", read_answer()}});
  // libgit2 starts OpenSSL on first use: here, not on a pool thread.
  (void)workspace::head_id_blocking(project.path());
  const auto bodies = fake_bodies();
  agent::TurnHooks hooks = agent::builtin_turn_hooks();
  hooks.run_prelude = [](agent::TurnContext&) {};  // the steps alone
  agent::context::ProjectDetailsCache details;
  for (auto _ : state) {
    InstantModel model;
    NullSink sink;
    agent::History history;
    agent::PendingApprovals approvals;
    std::atomic<bool> stop{false};
    agent::TurnOptions options;
    options.tool_bodies = &bodies;
    options.hooks = &hooks;
    options.details_cache = &details;
    agent::run_turn(project.path(), "sonnet@low", "What does the header say?", {}, sink, history, approvals, stop,
                    model, agent::ApprovalMode::auto_, options);
    benchmark::DoNotOptimize(model.serialised);
  }
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSteps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurnLoop40Steps)->Unit(benchmark::kMillisecond);

// The same 40 bodies built from the same history and serialised, and nothing else.
void BM_Bare40Bodies(benchmark::State& state) {
  const Json system = {{"content", Json::array({{{"text", std::string(20000, 's')}, {"type", "text"}}})},
                       {"role", "system"}};
  const Json tools = Json::array();
  agent::History history{{{"content", "What does the header say?"}, {"role", "user"}}};
  std::vector<agent::History> snapshots;
  for (std::size_t step = 1; step <= kSteps; ++step) {
    snapshots.push_back(history);
    history.push_back({{"content", nullptr}, {"role", "assistant"}, {"tool_calls", Json::array({read_call(step)})}});
    history.push_back({{"content", read_answer()}, {"role", "tool"}, {"tool_call_id", "call_" + std::to_string(step)}});
  }
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& h : snapshots) {
      std::vector<Json> messages;
      messages.push_back(system);
      messages.insert(messages.end(), h.begin(), h.end());
      total += agent::request_body("sonnet@low", std::move(messages), tools, false).dump().size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSteps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Bare40Bodies)->Unit(benchmark::kMillisecond);

// One step's work on a long history: the size check, the copy into the
// body, the body itself and its serialisation. Peak heap above the history
// already held, as a multiple of the history's serialised size.
void BM_StepHeapAtLongHistory(benchmark::State& state) {
  agent::History history{{{"content", "Redesign the whole home page"}, {"role", "user"}}};
  const std::string output(2400, 'o');
  for (std::size_t i = 0; history.size() < 240; ++i) {
    history.push_back({{"content", nullptr}, {"role", "assistant"}, {"tool_calls", Json::array({read_call(i)})}});
    history.push_back({{"content", output}, {"role", "tool"}, {"tool_call_id", "call_" + std::to_string(i)}});
  }
  const Json system = {{"content", Json::array({{{"text", "system"}, {"type", "text"}}})}, {"role", "system"}};
  const Json tools = Json::array();
  std::size_t serialised = 0;
  for (const auto& m : history) serialised += m.dump().size();
  double ratio = 0;
  for (auto _ : state) {
    const auto base = g_live.load();
    g_peak.store(base);
    agent::trim_to_budget(history, 300000);
    std::vector<Json> messages;
    messages.reserve(history.size() + 1);
    messages.push_back(system);
    messages.insert(messages.end(), history.begin(), history.end());
    const auto wire = agent::request_body("opus@high", std::move(messages), tools, false).dump();
    benchmark::DoNotOptimize(wire.size());
    ratio = static_cast<double>(g_peak.load() - base) / static_cast<double>(serialised);
  }
  state.counters["history_size"] = static_cast<double>(agent::context::history_size(history));
  state.counters["serialised_bytes"] = static_cast<double>(serialised);
  state.counters["peak_heap_ratio"] = ratio;
}
BENCHMARK(BM_StepHeapAtLongHistory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
