// Writing a turn's events onto its channel: 100,000 events of every kind in a
// realistic mix (mostly streamed text, tool calls and credits), through
// send_agent_event, beside nlohmann::json::dump of the equal JSON objects.
// The channel's page has gone, so the shell's delivery to a web view (the same
// for any writer) is left out and only the writing is measured.
// Aim: within 1.2x of the dump.
//
// Run: build/release/bench/qm_bench_agent_events
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "commands/agent_events.h"
#include "quillmere/shell/fake_shell.h"

namespace {

using namespace quillmere;
using namespace quillmere::protocol;

// Sets the number of events and also the item count reported by both benchmarks, so their rates
// stay comparable.
constexpr int kEvents = 100'000;

std::vector<AgentEvent> mixed_events() {
  // The curly quotes take several bytes each in UTF-8, so the writer meets more than plain ASCII.
  const std::string piece = "The header now uses the \u201cDusk\u201d palette; ";
  const std::string path = "sections/announcement-bar.liquid";
  std::vector<AgentEvent> events;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    // Used by the two tool events only. It grows with i, from call_3 up to call_99984, so the ids
    // vary in length.
    const std::string id = "call_" + std::to_string(i);
    // Cases 0 to 13 take one slot in twenty, 5,000 events each. The remaining six slots go to
    // streamed text, which makes 30,000.
    switch (i % 20) {
      case 0:
        events.push_back(BriefEvent{Brief{"Make the header sticky", "Every page", {"The header stays on scroll"}, {}}});
        break;
      case 1:
        // The quotes here, like the line breaks in other cases, make the writer escape characters.
        events.push_back(PlanEvent{{{"p1", "Header", "open", ""}, {"p2", "Footer \"links\"", "done", "kept"}}, 7.5});
        break;
      case 2:
        events.push_back(PlanItemEvent{"p1", "done", "sticky on desktop\nand phones"});
        break;
      case 3:
        events.push_back(ToolUseEvent{id, "Edit", path});
        break;
      case 4:
        events.push_back(ToolResultEvent{id, true});
        break;
      case 5:
        events.push_back(ApprovalEvent{"ai-" + std::string(43, 'x'), "Edit", "Change the Announcement bar section",
                                       path, "{% schema %}\n\"default\": \"Welcome\"", "\"default\": \"Hello\"",
                                       false});
        break;
      case 6:
        events.push_back(MessageEvent{piece + piece + piece});
        break;
      case 7:
        events.push_back(CreditsEvent{0.25, 3.5, 1200});
        break;
      case 8:
        events.push_back(RetryEvent{1, 2000});
        break;
      case 9:
        events.push_back(FailedEvent{"Quillmere is busy right now. Try again in a minute. (HTTP 503)"});
        break;
      case 10:
        events.push_back(DoneEvent{true, "Done: the bar says it now.", 12'345, 4});
        break;
      case 11:
        events.push_back(CheckpointEvent{std::string(40, 'a'), {{path, 3, 1}, {"templates/index.json", 12, 0}}});
        break;
      case 12:
        events.push_back(QuestionEvent{"ai-" + std::string(43, 'q'), "Which style?", {{"Bold", "Big type"}, {"Calm", ""}}});
        break;
      case 13:
        events.push_back(GlanceEvent{std::nullopt, "after.jpg", "phone.jpg", "Looks right", {}});
        break;
      default:
        events.push_back(TextDelta{piece});
    }
  }
  return events;
}

const std::vector<AgentEvent>& events() {
  // Built at the first call and kept, so both benchmarks go through the very same events.
  static const auto shared = mixed_events();
  return shared;
}

// A channel of a call whose application has ended.
shell::Channel gone_channel() {
  std::optional<shell::Channel> channel;
  auto fake = std::make_unique<shell::FakeShell>("qmapp");
  // Ownership moves into the application below, so this plain pointer may be used only while that
  // is alive.
  auto* fake_shell = fake.get();
  shell::Builder builder;
  // Keeps a copy of the channel outside the handler, since the call itself is over once it has
  // been answered.
  builder.invoke_handler([&channel](shell::App&, shell::Invocation& call) {
    if (auto made = call.channel("onEvent")) channel = *made;
    call.responder.resolve(nullptr);
    return true;
  });
  shell::WindowOptions main;
  // The label is the one looked up by fake_webview, and the address uses the scheme given to
  // FakeShell.
  main.label = "main";
  main.url = "qmapp://localhost/";
  auto app = std::move(*builder.build(std::move(fake), shell::ShellContext{{main}, {}}));
  app->run([&](shell::App& running, shell::RunEvent event) {
    // The page's call is made only when the application is ready. Draining comes before the exit,
    // because the channel has to be picked up while the application still runs.
    if (event != shell::RunEvent::Ready) return;
    (void)fake_shell->fake_webview("main")->call("send", {{"onEvent", {{"__channel__", 1}}}});
    fake_shell->drain();
    running.exit(0);
  });
  // Destroys the application while the copied channel lives on, which is the state the benchmark
  // wants.
  app.reset();
  // If the handler never ran there is no channel, and stopping here is better than reading an
  // empty optional.
  if (!channel) throw std::runtime_error("no channel");
  return *channel;
}

void BM_SendAgentEvent(benchmark::State& state) {
  // Made before the timed loop, so starting and ending the application isn't measured.
  const auto channel = gone_channel();
  for (auto _ : state)
    for (const auto& event : events()) {
      auto sent = desktop::send_agent_event(channel, event);
      // Keeps the compiler from dropping work whose result nobody reads.
      benchmark::DoNotOptimize(sent);
    }
  // One iteration sends the whole list, so the count is multiplied to give a rate per event.
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_NlohmannDump(benchmark::State& state) {
  std::vector<nlohmann::ordered_json> objects;
  objects.reserve(kEvents);
  // The objects are built before the timing starts, so the loop measures dump alone and not the
  // conversion from events.
  for (const auto& event : events()) objects.push_back(to_json(event));
  for (auto _ : state)
    for (const auto& object : objects) {
      auto text = object.dump();
      benchmark::DoNotOptimize(text);
    }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// Milliseconds suit a pass over 100,000 events and let the two lines be compared directly.
BENCHMARK(BM_SendAgentEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
