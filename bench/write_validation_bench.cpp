// The problem finder run after every write, over Liquid files up to the 1 MB
// save limit: one pass for the tags plus one schema extraction.
#include <benchmark/benchmark.h>

#include <string>

#include "quillmere/agent/tools/validate.h"

namespace {

// A section of about `bytes` bytes: nested tags, output, comments and a schema.
std::string liquid_section(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    text +=
        "{%- if section.settings.show -%}\n  <div class=\"row\">\n  {%- for block in section.blocks -%}\n"
        "    {%- case block.type -%}{%- when 'text' -%}<p>{{ block.settings.text }}</p>{%- endcase -%}\n"
        "  {%- endfor -%}\n  {% comment %}note{% endcomment %}\n  </div>\n{%- endif -%}\n";
  }
  text +=
      "{% schema %}\n{\"name\": \"Rows\", \"settings\": [{\"type\": \"checkbox\", \"id\": \"show\", \"label\": "
      "\"Show\"}]}\n{% endschema %}\n";
  return text;
}

void BM_ValidateLiquid(benchmark::State& state) {
  const auto text = liquid_section(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmere::agent::tools::validate_theme_file("sections/rows.liquid", text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ValidateLiquid)->Arg(16 << 10)->Arg(quillmere::agent::tools::MAX_THEME_FILE_BYTES);

}  // namespace

BENCHMARK_MAIN();
