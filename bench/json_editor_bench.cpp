// The format-preserving editor against parsing the whole file, changing it and
// writing it back (nlohmann), and against jq making the same change.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/testing/sandbox.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/json/editor.h"

namespace {

using nlohmann::json;
namespace qt = quillmere::testing;

// One generated input shared by the benchmarks; `path` lists object keys from the outermost
// inwards.
struct Document {
  std::string name;
  std::string text;
  std::vector<std::string> path;  // a key near the end of the file
};

// About 1 MB of storefront translations: many groups of short texts.
Document locale_file() {
  json locale = json::object();
  for (int group = 0; group < 400; ++group) {
    json& words = locale["group_" + std::to_string(group)];
    for (int key = 0; key < 45; ++key) {
      words["label_" + std::to_string(key)] = "Translated text number " + std::to_string(key) + " – with “quotes”";
    }
  }
  // nlohmann::json keeps object keys sorted as strings, so group_99 comes after group_399 and is
  // the last of the 400 groups. Changing the loop counts can move the target or remove it.
  return {"locale", quillmere::text::dump_indented(locale, 2) + "\n", {"group_99", "label_44"}};
}

// A theme's settings data with many presets of sections and blocks.
Document settings_data() {
  json data = {{"current", json::object()}, {"presets", json::object()}};
  // Each third setting is a colour text, the others numbers. The target setting_299 holds 299 (299
  // % 3 is 2), so the edit changes a number into a string.
  for (int s = 0; s < 300; ++s) data["current"]["setting_" + std::to_string(s)] = s % 3 ? json(s) : json("#121212");
  for (int p = 0; p < 40; ++p) {
    json& sections = data["presets"]["preset_" + std::to_string(p)]["sections"];
    for (int s = 0; s < 20; ++s) {
      json& section = sections["section_" + std::to_string(s)];
      // This assignment replaces the whole section, so the blocks must be added after it.
      section = {{"type", "image-banner"}, {"settings", {{"heading", "Welcome"}, {"height", "medium"}}}};
      for (int b = 0; b < 6; ++b) {
        section["blocks"]["block_" + std::to_string(b)] = {{"type", "button"}, {"settings", {{"label", "Shop"}}}};
      }
    }
  }
  return {"settings_data", quillmere::text::dump_indented(data, 2) + "\n", {"current", "setting_299"}};
}

// Built on the first call and kept until exit, so references stay valid. The order is what Arg(0)
// and Arg(1) select: the locale file, then the settings.
const std::vector<Document>& documents() {
  static const std::vector<Document> docs = {locale_file(), settings_data()};
  return docs;
}

void BM_EditorSetValue(benchmark::State& state) {
  const auto& doc = documents()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(doc.name + " " + std::to_string(doc.text.size() / 1024) + " KiB");
  for (auto _ : state) {
    // Each pass edits the same unchanged text, and the check on `changed` keeps a no-op from
    // passing as a fast edit.
    auto result = quillmere::theme::json_set_value(doc.text, doc.path, "Changed", false);
    if (!result || !result->changed) state.SkipWithError("the edit failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.text.size()));
}
BENCHMARK(BM_EditorSetValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseChangeDump(benchmark::State& state) {
  const auto& doc = documents()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(doc.name);
  json::json_pointer pointer;
  // Built before the loop, so it isn't timed; for the locale file it comes to /group_99/label_44.
  for (const auto& key : doc.path) pointer /= key;
  for (auto _ : state) {
    auto value = json::parse(doc.text);
    value[pointer] = "Changed";
    benchmark::DoNotOptimize(value.dump(2));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.text.size()));
}
BENCHMARK(BM_NlohmannParseChangeDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// jq as a child process (argv, no shell), reading the file and printing the result.
void BM_JqSameChange(benchmark::State& state) {
  const auto& doc = documents()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(doc.name);
  const qt::TempDir dir;
  const auto file = dir / (doc.name + ".json");
  qt::write_text(file, doc.text);
  std::string filter = ".";
  // For the locale file the filter becomes .["group_99"]["label_44"] = "Changed". Keys go in
  // unescaped, so one with a quote or backslash would break it.
  for (const auto& key : doc.path) filter += "[\"" + key + "\"]";
  filter += " = \"Changed\"";
  for (auto _ : state) {
    const auto result = qt::run_command({"jq", "--indent", "2", filter, file.string()});
    if (result.exit_code != 0) {
      state.SkipWithError(("jq failed: " + result.out.substr(0, 200)).c_str());
      break;
    }
    benchmark::DoNotOptimize(result.out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.text.size()));
}
// The work happens in a child process, which this process's CPU time would leave out, so wall time
// is reported. Starting jq is part of each pass.
BENCHMARK(BM_JqSameChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
