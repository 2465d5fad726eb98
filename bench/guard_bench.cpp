// The code guard's findings: throughput over a whole Dawn-sized theme and over
// pathological 1 MiB files, with the peak heap each scan needs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/verdict.h"

// Counting allocator: the heap in use and its peak since the last reset.
namespace {
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(std::size_t size) {
  const std::size_t now = g_in_use.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void* counted_new(std::size_t size) {
  // One header word keeps the size for the matching delete.
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (block == nullptr) throw std::bad_alloc();
  *block = size;
  note_allocation(size);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_in_use.fetch_sub(*block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

using quillmere::theme::guard::scan_code_risks;
namespace fs = std::filesystem;

struct ThemeFile {
  std::string path;
  std::string text;
};

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// About the size of Dawn: ~50 sections, ~40 snippets, ~20 templates, config,
// ~50 locale files and ~700 KB of script and style assets (~3.5 MB in all),
// built from the guard corpus' real-looking harmless files.
std::vector<ThemeFile> dawn_sized_theme() {
  const fs::path corpus = quillmere::testing::testing_dir() / "guard_corpus" / "harmless";
  auto read = [&](const char* rel) { return quillmere::testing::read_text(corpus / rel); };
  const std::string section = read("sections/image-banner.liquid") + read("sections/main-product.liquid");
  const std::string snippet = read("snippets/card-product.liquid") + read("snippets/price.liquid");
  const std::string tmpl = read("templates/index.json");
  const std::string locale = repeat(read("locales/en.default.json"), 40 * 1024);
  std::vector<ThemeFile> files;
  for (int i = 0; i < 50; ++i) files.push_back({"sections/s" + std::to_string(i) + ".liquid", repeat(section, 8000)});
  for (int i = 0; i < 40; ++i) files.push_back({"snippets/n" + std::to_string(i) + ".liquid", repeat(snippet, 4000)});
  for (int i = 0; i < 20; ++i) files.push_back({"templates/t" + std::to_string(i) + ".json", tmpl});
  files.push_back({"config/settings_data.json", read("config/settings_data.json")});
  files.push_back({"config/settings_schema.json", read("config/settings_schema.json")});
  for (int i = 0; i < 50; ++i) files.push_back({"locales/l" + std::to_string(i) + ".json", locale});
  const std::string js =
      "  const items = document.querySelectorAll('.card');\n  items.forEach((item) => item.classList.add('x'));\n";
  for (int i = 0; i < 30; ++i) files.push_back({"assets/a" + std::to_string(i) + ".js", repeat(js, 15000)});
  const std::string css = ".card { display: flex; background: url('{{ \"bg.png\" | asset_url }}'); }\n";
  for (int i = 0; i < 20; ++i) files.push_back({"assets/c" + std::to_string(i) + ".css.liquid", repeat(css, 12000)});
  return files;
}

void report_memory(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["input_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_heap_MiB"] = static_cast<double>(g_peak.load()) / (1 << 20);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_DawnSizedTheme(benchmark::State& state) {
  const auto files = dawn_sized_theme();
  std::size_t bytes = 0;
  for (const auto& f : files) bytes += f.text.size();
  g_peak = g_in_use.load();
  const std::size_t base = g_in_use.load();
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(scan_code_risks(f.path, f.text));
  }
  g_peak = g_peak.load() - base;
  report_memory(state, bytes);
}
BENCHMARK(BM_DawnSizedTheme)->Unit(benchmark::kMillisecond);

// One edit's check as the merchant waits for it: the verdict on a change to a
// file the size of Dawn's largest sections (~40 KB) and on a whole-file
// rewrite of a layout the size of Dawn's theme.liquid (~20 KB), both built
// from the corpus' harmless files with style sheets and scripts in them.
std::string dawn_like(std::size_t bytes) {
  const fs::path corpus = quillmere::testing::testing_dir() / "guard_corpus" / "harmless";
  auto read = [&](const char* rel) { return quillmere::testing::read_text(corpus / rel); };
  const std::string unit = read("sections/image-banner.liquid") + read("sections/main-product.liquid") +
                           read("layout/password.liquid") +
                           "{%- style -%}\n.x { background: url({{ 'bg.png' | asset_url }}); }\n{%- endstyle -%}\n"
                           "<script src=\"{{ 'global.js' | asset_url }}\" defer=\"defer\"></script>\n";
  return repeat(unit, bytes);
}

void BM_EditCheck(benchmark::State& state) {
  const bool rewrite = state.range(0) == 1;
  const std::string path = rewrite ? "layout/theme.liquid" : "sections/main-product.liquid";
  const std::string old_text = dawn_like(rewrite ? 20 * 1024 : 40 * 1024);
  std::string new_text = old_text;
  if (rewrite) {
    new_text = dawn_like(22 * 1024);
    std::reverse(new_text.begin(), new_text.begin() + 2048);
  } else {
    new_text.replace(new_text.find("class="), 6, "class =");
  }
  state.SetLabel(rewrite ? "theme.liquid rewrite" : "largest section edit");
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmere::theme::guard::guard_code_change(path, old_text, new_text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (old_text.size() + new_text.size())));
}
BENCHMARK(BM_EditCheck)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

const char* const kPathological[] = {
    "<script",   "<script>", "{% javascript %}", "{%- javascript", "<{{",
    "<form {{>", "url(",     "fetch(",           "<a title=\"",    "<script type=application/json>",
    // Host, reference and tag-name reading.
    "https://", "//a@",     "https:{{",         "&#0000",         "<a{%>",
    "<a{%",
    // CSS escapes, references and Liquid before literal text.
    "\\75 rl(", "image-set('", "{{ x }}a ", "{% echo a | b %}",
};

void BM_PathologicalMiB(benchmark::State& state) {
  const std::string unit = kPathological[state.range(0)];
  const std::string text = repeat(unit, 1 << 20);
  state.SetLabel(unit);
  const std::size_t base = g_in_use.load();
  g_peak = base;
  for (auto _ : state) benchmark::DoNotOptimize(scan_code_risks("sections/x.liquid", text));
  g_peak = g_peak.load() - base;
  report_memory(state, text.size());
}
BENCHMARK(BM_PathologicalMiB)->DenseRange(0, std::size(kPathological) - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
