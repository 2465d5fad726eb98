// The theme map and the templates map are rebuilt for every model step, so
// they must cost little beyond reading the files they look at. Each is timed
// on a generated theme of Dawn's size (about 90 sections, 30 snippets, 40
// templates, 50 locale files; "files:0" below) and on generated themes of 600
// and 5,000 files, beside the time to read the same files without making
// anything of them:
//   warm:       the shared file cache holds the theme (the usual agent step)
//   first call: the cache is emptied before each call (the first after start)
//   uncached:   the cache is off, so every file is read and parsed again
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/files/files.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/theme/map/templates_map.h"
#include "quillmere/theme/map/theme_map.h"
#include "quillmere/theme/schema.h"

namespace fs = std::filesystem;

namespace {

// Generates throwaway themes on disk and times the two maps over them, beside baselines that only
// read the files or parse section schemas. The text builders make file contents, generate_theme
// lays them out as a theme folder, and Themes keeps one folder per size for all the benchmarks to
// share. The map benchmarks go through run_with_cache, which switches the shared file cache, so
// they must run one at a time. Section types, snippet names and setting ids written by one builder
// refer to what another makes, so the builders change together.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string n(int i) { return std::to_string(i); }

// A section of about 150 lines in Dawn's style: a style block, markup that
// reads its settings and renders snippets, and a schema with blocks and presets.
std::string section_text(int i, int snippets) {
  std::string s = "{{ 'section-" + n(i) + ".css' | asset_url | stylesheet_tag }}\n{%- style -%}\n";
  s += "  .section-{{ section.id }}-padding {\n";
  s += "    padding-top: {{ section.settings.padding_top | times: 0.75 | round: 0 }}px;\n";
  s += "    padding-bottom: {{ section.settings.padding_bottom | times: 0.75 | round: 0 }}px;\n";
  s += "    gap: var(--space-" + std::string(i % 2 ? "sm" : "md") + "); color: rgb(var(--color-foreground));\n  }\n";
  s += "{%- endstyle -%}\n<div class=\"color-{{ section.settings.color_scheme }} gradient\">\n";
  s += "  {%- render 'section-heading', heading: section.settings.heading -%}\n";
  for (int line = 0; line < 90; ++line) {
    // The remainder keeps the ids within text_0 to text_6, the seven text settings the schema
    // below declares; change both together.
    s += "  <div class=\"item-" + n(line) + "\">{{ section.settings.text_" + n(line % 7) + " | escape }}</div>\n";
    if (line % 15 == 0) s += "  {%- render 'snippet-" + n((i + line) % snippets) + "' -%}\n";
  }
  s += "</div>\n\n{% schema %}\n{\n  \"name\": \"t:sections.section-" + n(i) + ".name\",\n  \"tag\": \"section\",\n";
  s += "  \"settings\": [\n";
  s += "    { \"type\": \"inline_richtext\", \"id\": \"heading\", \"label\": \"t:sections.all.heading.label\" },\n";
  s += "    { \"type\": \"color_scheme\", \"id\": \"color_scheme\", \"label\": \"t:sections.all.colors.label\" },\n";
  for (int k = 0; k < 7; ++k) {
    s += "    { \"type\": \"text\", \"id\": \"text_" + n(k) + "\", \"label\": \"Text " + n(k) + "\" },\n";
  }
  s += "    { \"type\": \"range\", \"id\": \"padding_top\", \"min\": 0, \"max\": 100, \"step\": 4, \"unit\": \"px\", "
       "\"label\": \"t:sections.all.padding.padding_top\", \"default\": 36 },\n";
  s +=
      "    { \"type\": \"range\", \"id\": \"padding_bottom\", \"min\": 0, \"max\": 100, \"step\": 4, \"unit\": \"px\", "
      "\"label\": \"t:sections.all.padding.padding_bottom\", \"default\": 36 }\n  ],\n";
  s += "  \"blocks\": [\n    { \"type\": \"@app\" },\n    { \"type\": \"heading\", \"name\": \"Heading\" },\n";
  s += "    { \"type\": \"text\", \"name\": \"Text\" },\n    { \"type\": \"button\", \"name\": \"Button\" }\n  ],\n";
  // Sections 0, 3, 6 and so on get an empty presets list, so the maps meet both kinds: of 90
  // sections, 60 have a preset.
  if (i % 3 != 0) {
    s += "  \"presets\": [{ \"name\": \"t:sections.section-" + n(i) + ".name\", \"category\": \"Category " + n(i % 5) +
         "\" }]\n";
  } else {
    s += "  \"presets\": []\n";
  }
  return s + "}\n{% endschema %}\n";
}

// Builds the sections object and its matching order list in one pass. Types repeat when the theme
// has fewer than six sections, but the ids s0 to s5 stay unique.
std::string template_text(int i, int sections) {
  std::string s = "{\n  \"sections\": {\n";
  std::string order;
  for (int k = 0; k < 6; ++k) {
    const std::string id = "s" + n(k);
    // Steps of seven spread the templates over the section files: with 90 sections, template 1
    // uses 7 to 12, and template 13 wraps round, 91 to 96 becoming 1 to 6.
    s += "    \"" + id + "\": { \"type\": \"section-" + n((i * 7 + k) % sections) +
         "\", \"blocks\": { \"b1\": { \"type\": \"text\", \"settings\": { \"text\": \"Hello\" } } }, "
         "\"block_order\": [\"b1\"], \"settings\": { \"heading\": \"Welcome\", \"padding_top\": 36 } }" +
         (k < 5 ? ",\n" : "\n");
    order += (k ? ", \"" : "\"") + id + "\"";
  }
  return s + "  },\n  \"order\": [" + order + "]\n}\n";
}

// Writes each section's name under the path its schema's translation key points to. The last entry
// goes without a comma, as JSON allows no trailing one.
std::string schema_locale(int sections) {
  std::string s = "{\n  \"sections\": {\n    \"all\": { \"heading\": { \"label\": \"Heading\" } },\n";
  for (int i = 0; i < sections; ++i) {
    s += "    \"section-" + n(i) + "\": { \"name\": \"Section " + n(i) + "\" }" + (i + 1 < sections ? ",\n" : "\n");
  }
  return s + "  },\n  \"settings_schema\": { \"colors\": { \"name\": \"Colors\" } }\n}\n";
}

// Each category brings its own leading comma, so the array stays valid JSON even with no
// categories. Ids join category and position, as in c2_11, and so stay unique.
std::string settings_schema(int categories) {
  std::string s = "[\n  { \"name\": \"theme_info\", \"theme_name\": \"Generated\", \"theme_version\": \"1.0.0\" }";
  for (int c = 0; c < categories; ++c) {
    s += ",\n  { \"name\": \"Category " + n(c) + "\", \"settings\": [";
    for (int k = 0; k < 12; ++k)
      s += std::string(k ? ", " : "") + "{ \"type\": \"text\", \"id\": \"c" + n(c) + "_" + n(k) + "\" }";
    s += "] }";
  }
  return s + "\n]\n";
}

// About how many files one Dawn-sized theme of the generator holds.
constexpr int kDawnFiles = 267;

// Writes a theme scaled from Dawn's size by `scale`.
void generate_theme(const fs::path& root, double scale) {
  // Adding 0.5 before the cast rounds to the nearest count, and the floor of 1 keeps the
  // remainders by sections and snippets from dividing by zero. For 600 files the scale is 600 /
  // 267, about 2.25, so 90 sections become 202.
  const auto scaled = [&](int count) { return std::max(1, static_cast<int>(count * scale + 0.5)); };
  const int sections = scaled(90), snippets = scaled(30), templates = scaled(40), locales = scaled(50);
  for (int i = 0; i < sections; ++i) write(root / ("sections/section-" + n(i) + ".liquid"), section_text(i, snippets));
  // Section groups take the same shape as a JSON template here. They lie among the sections but
  // end in .json, so BM_ReadSectionSchemas passes over them.
  for (const char* group : {"header-group", "footer-group", "overlay-group"}) {
    write(root / "sections" / (std::string(group) + ".json"), template_text(1, sections));
  }
  for (int i = 0; i < snippets; ++i) {
    write(root / ("snippets/snippet-" + n(i) + ".liquid"),
          "<div class=\"snippet\" style=\"padding: var(--space-sm) var(--space-lg);\">{{ content }}</div>\n");
  }
  write(root / "snippets/section-heading.liquid", "<h2 style=\"margin: var(--space-md);\">{{ heading }}</h2>\n");
  for (int i = 0; i < scaled(20); ++i) {
    write(root / ("blocks/" + std::string(i % 4 ? "" : "_") + "block-" + n(i) + ".liquid"),
          "<div style=\"gap: var(--space-xs);\">{{ block.settings.text }}</div>\n");
  }
  for (int i = 0; i < scaled(30); ++i) {
    write(root / ("assets/component-" + n(i) + ".css"),
          ".c" + n(i) + " { color: rgb(var(--color-foreground)); margin: var(--space-sm) var(--space-md); }\n");
  }
  write(root / "assets/base.css",
        ":root {\n  --color-foreground: 18, 18, 18;\n  --space-xs: 0.4rem;\n  --space-sm: 0.8rem;\n"
        "  --space-md: 1.6rem;\n  --space-lg: 2.4rem;\n}\n");
  write(root / "layout/theme.liquid", "<html><body>{{ content_for_layout }}</body></html>\n");
  write(root / "config/settings_schema.json", settings_schema(scaled(12)));
  for (int i = 0; i < templates; ++i) {
    // The first five go to templates/customers, a folder that write creates on the way; number 5
    // becomes index.json and the rest page.t6.json, page.t7.json and so on.
    const auto name = i < 5 ? "customers/page-" + n(i) : (i == 5 ? std::string("index") : "page.t" + n(i));
    write(root / ("templates/" + name + ".json"), template_text(i, sections));
  }
  write(root / "locales/en.default.schema.json", schema_locale(sections));
  // Starts at 1 because the schema locale above counts as one of `locales`: 50 means that file and
  // 49 small ones.
  for (int i = 1; i < locales; ++i) write(root / ("locales/l" + n(i) + ".json"), "{ \"general\": { \"a\": \"b\" } }\n");
}

// The files the two maps read, read whole and nothing more.
std::size_t read_same_files(const fs::path& root) {
  std::size_t bytes = 0;
  const auto read = [&](const fs::path& p) {
    if (auto text = quillmere::files::read_file(p)) bytes += text->size();
  };
  // Directory iteration doesn't descend, so templates/customers is listed by itself. A folder that
  // can't be opened sets ec and ends its own loop, leaving the others to be read.
  for (const char* folder :
       {"sections", "snippets", "blocks", "assets", "layout", "templates", "templates/customers"}) {
    std::error_code ec;
    for (fs::directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto ext = it->path().extension();
      if (ext == ".liquid" || ext == ".css" || ext == ".json") read(it->path());
    }
  }
  read(root / "config/settings_schema.json");
  read(root / "locales/en.default.schema.json");
  return bytes;
}

// Owns a temporary folder with one generated theme per size, made on first request and removed
// with the object. Google Benchmark may call a benchmark function several times while it settles
// the iteration count; without this store each call would write the theme again.
class Themes {
 public:
  Themes() {
    // mkdtemp replaces the six trailing X in place, so the template must be a writable string that
    // ends in them.
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-theme-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~Themes() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // `files`: about how many files the theme holds; 0 for Dawn's size.
  const fs::path& theme(int files) {
    // A new size gets an empty path, which means not generated yet. The returned reference stays
    // valid while other sizes are added, since std::map doesn't move its entries.
    auto& path = made_[files];
    if (path.empty()) {
      path = root_ / ("files-" + n(files));
      // At scale 1 generate_theme writes 93 files in sections, 31 in snippets, 20 in blocks, 31 in
      // assets, 40 in templates, 50 in locales and one each in layout and config: 267. Change
      // kDawnFiles along with those counts, or the sizes drift from their labels.
      generate_theme(path, files == 0 ? 1.0 : static_cast<double>(files) / kDawnFiles);
      // Files younger than the clock's step aren't kept by the file cache.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return path;
  }

 private:
  fs::path root_;
  std::map<int, fs::path> made_;
};

Themes& themes() {
  static Themes instance;
  return instance;
}

void BM_ReadSameFiles(benchmark::State& state) {
  const auto& root = themes().theme(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(read_same_files(root));
}

// The part of both maps that no map can avoid: reading every section file and
// parsing its schema.
void BM_ReadSectionSchemas(benchmark::State& state) {
  const auto& root = themes().theme(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t schemas = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root / "sections", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".liquid") continue;
      if (auto text = quillmere::files::read_file(it->path()))
        schemas += quillmere::theme::extract_schema(*text) ? 1 : 0;
    }
    benchmark::DoNotOptimize(schemas);
  }
}

enum class Cache { warm, first_call, off };

// Runs `build` as the cache mode says; the cache is on again afterwards.
template <class Build>
void run_with_cache(benchmark::State& state, Cache mode, Build build) {
  const auto& root = themes().theme(static_cast<int>(state.range(0)));
  quillmere::theme::set_theme_file_cache_enabled(mode != Cache::off);
  // This untimed build lets the first timed iteration find the files cached already.
  if (mode == Cache::warm) build(root);
  for (auto _ : state) {
    if (mode == Cache::first_call) {
      // Emptying the cache is kept out of the measured time, so that only the rebuild counts.
      state.PauseTiming();
      quillmere::theme::clear_theme_file_cache();
      state.ResumeTiming();
    }
    build(root);
  }
  quillmere::theme::set_theme_file_cache_enabled(true);
}

// DoNotOptimize keeps the build from being dropped as unused. The map is freed on return, so its
// release is timed too.
std::size_t theme_map(const fs::path& root) {
  auto map = quillmere::theme::build_theme_map(root);
  benchmark::DoNotOptimize(map);
  return map.size();
}

// Also renders the prompt text, so its time covers two steps where theme_map covers the build
// alone.
std::size_t templates_map(const fs::path& root) {
  auto map = quillmere::theme::build_templates_map(root, {});
  auto prompt = quillmere::theme::templates_map_prompt(map);
  benchmark::DoNotOptimize(prompt);
  return prompt.size();
}

void BM_ThemeMapWarm(benchmark::State& state) { run_with_cache(state, Cache::warm, theme_map); }
void BM_ThemeMapFirstCall(benchmark::State& state) { run_with_cache(state, Cache::first_call, theme_map); }
void BM_ThemeMapUncached(benchmark::State& state) { run_with_cache(state, Cache::off, theme_map); }
void BM_TemplatesMapWarm(benchmark::State& state) { run_with_cache(state, Cache::warm, templates_map); }
void BM_TemplatesMapFirstCall(benchmark::State& state) { run_with_cache(state, Cache::first_call, templates_map); }
void BM_TemplatesMapUncached(benchmark::State& state) { run_with_cache(state, Cache::off, templates_map); }

// The argument reaches the benchmarks as state.range(0) and goes on to Themes::theme, where 0
// picks Dawn's size.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(600)->Arg(5000)->ArgName("files")->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_ReadSameFiles)->Apply(sizes);
BENCHMARK(BM_ReadSectionSchemas)->Apply(sizes);
BENCHMARK(BM_ThemeMapWarm)->Apply(sizes);
BENCHMARK(BM_ThemeMapFirstCall)->Apply(sizes);
BENCHMARK(BM_ThemeMapUncached)->Apply(sizes);
BENCHMARK(BM_TemplatesMapWarm)->Apply(sizes);
BENCHMARK(BM_TemplatesMapFirstCall)->Apply(sizes);
BENCHMARK(BM_TemplatesMapUncached)->Apply(sizes);

BENCHMARK_MAIN();
