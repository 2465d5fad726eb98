// The chat list and opening a chat against jq doing the same reading, on a
// project of 200 chats of 1,000 items each with their model-side history
// (about 60 MB of compact JSON):
//   chat_list  vs  jq -c '{id,title,updatedAt}' over the 200 files
//   chat_load of the largest chat  vs  jq .items of that file
// What the commands answer is built as they build it (ordered JSON records).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/chats.h"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::run_command;
using quillmere::testing::TempDir;
using nlohmann::json;

// The list benchmark compares its answer with kChats and the load benchmark with kItems, so the
// generated project and the checks change together.
constexpr int kChats = 200;
constexpr int kItems = 1000;
// History entries appear in neither answer; they only add to the size of the files being read.
constexpr int kHistory = 300;
const std::string kProject = "shop-1";

// The same seed and count give the same text on each run, so the files stay comparable between
// runs. Unsigned arithmetic wraps around, which the generator relies on. Some words are not ASCII,
// so the JSON carries multi-byte UTF-8. A count of 0 gives an empty string.
std::string words(unsigned seed, int count) {
  static const char* const kWords[] = {"the",     "header", "colour", "section", "button", "make",  "product",
                                       "banner",  "bigger", "font",   "image",   "grid",   "añadir", "menu",
                                       "checked", "theme",  "Liquid", "padding", "“quote”", "footer"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i) out += ' ';
    // Takes the upper bits because the low bits of such a generator repeat after short periods.
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  return out;
}

// Items as the interface stores them and a history as the turn leaves it; the
// first chat's texts are twice as long, so it is the largest.
quillmere::workspace::Chat make_chat(int n) {
  quillmere::workspace::Chat chat;
  char id[16];
  // Zero padding gives chat 0 the id "chat-0000", which the load benchmark asks for by name. The
  // buffer holds the prefix, ten digits and the terminator, so it fits any non-negative int.
  std::snprintf(id, sizeof id, "chat-%04d", n);
  chat.id = id;
  chat.title = words(static_cast<unsigned>(n), 6);
  chat.created_at = 1'700'000'000u + static_cast<unsigned>(n);
  chat.updated_at = chat.created_at + 60;
  const int length = n == 0 ? 60 : 30;
  for (int i = 0; i < kItems; ++i) {
    // The factor is larger than kItems, so no two items in the project share a seed: chat 0 uses 0
    // to 999 and chat 1 starts at 7919.
    const auto seed = static_cast<unsigned>(n * 7919 + i);
    switch (i % 3) {
      case 0:
        chat.items.push_back({{"kind", "user"}, {"text", words(seed, length)}});
        break;
      case 1:
        chat.items.push_back({{"kind", "assistant"}, {"text", words(seed, length)}, {"streaming", false}});
        break;
      default:
        // Tool items carry no generated text, so only two thirds of the items grow with `length`.
        chat.items.push_back({{"kind", "tool"},
                              {"id", "call-" + std::to_string(i)},
                              {"name", "Edit"},
                              {"summary", "sections/header.liquid"},
                              {"ok", true}});
    }
  }
  for (int i = 0; i < kHistory; ++i) {
    const auto seed = static_cast<unsigned>(n * 104729 + i);
    // Roles alternate from "user", and each message is twice an item's length: 120 words in chat
    // 0, 60 in the others.
    chat.ai_history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", words(seed, length * 2)}});
  }
  return chat;
}

struct Project {
  TempDir dir;
  // Initialised from `dir`, so it must stay declared after it.
  fs::path chats = dir.path() / "chats";
  std::vector<std::string> files;
  std::string largest;

  Project() {
    // The commands get the root and the project name separately, while jq gets the full file
    // paths.
    const fs::path folder = chats / kProject;
    fs::create_directories(folder);
    for (int n = 0; n < kChats; ++n) {
      const auto chat = make_chat(n);
      const fs::path file = folder / (chat.id + ".json");
      quillmere::testing::write_text(file, quillmere::workspace::chat_to_json(chat));
      files.push_back(file.string());
    }
    largest = files.front();
  }
};

// Built on the first call and then shared. The benchmarks call it before their loops, which keeps
// writing the files out of the timings.
Project& project() {
  static Project shared;
  return shared;
}

void BM_ChatList_Quillmere(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto heads = quillmere::workspace::list_chats(p.chats, kProject);
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const auto& head : *heads)
      answer.push_back({{"id", head.id}, {"title", head.title}, {"updatedAt", head.updated_at}});
    if (answer.size() != kChats) state.SkipWithError("chats missing from the list");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ChatList_Jq(benchmark::State& state) {
  auto& p = project();
  std::vector<std::string> argv = {"jq", "-c", "{id,title,updatedAt}"};
  // All files go to one jq process, so an iteration pays for process start once rather than 200
  // times.
  argv.insert(argv.end(), p.files.begin(), p.files.end());
  for (auto _ : state) {
    auto result = run_command(argv);
    if (result.exit_code != 0) state.SkipWithError("jq failed");
    benchmark::DoNotOptimize(result);
  }
}

void BM_ChatLoad_Quillmere(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto chat = quillmere::workspace::load_chat(p.chats, kProject, "chat-0000");
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    // The conversion to ordered records is part of building the answer, so it stays inside the
    // timed loop.
    for (const auto& item : (*chat)->items) answer.push_back(nlohmann::ordered_json(item));
    if (answer.size() != kItems) state.SkipWithError("items missing");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ChatLoad_Jq(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto result = run_command({"jq", ".items", p.largest});
    if (result.exit_code != 0) state.SkipWithError("jq failed");
    benchmark::DoNotOptimize(result);
  }
}

// Real time is used because jq works in a child process, whose CPU time is not in this process's
// own.
BENCHMARK(BM_ChatList_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChatList_Jq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChatLoad_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChatLoad_Jq)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
