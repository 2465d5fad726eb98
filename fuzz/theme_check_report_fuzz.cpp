// The Theme Check report reader and the source lines shown with a finding.
#include <cstring>

#include "fuzz_support.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/problems.h"

namespace {

using namespace quillmere;

void check_context(std::string_view text, std::uint32_t line, std::uint32_t end_line) {
  const auto lines = theme::offense_context_lines(text, line, end_line);
  FUZZ_CHECK(lines.size() <= 9, "");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(i == 0 || lines[i].line == lines[i - 1].line + 1, "");
    FUZZ_CHECK(text::char_count(lines[i].text) <= theme::kSnippetLineChars, lines[i].text);
    FUZZ_CHECK(lines[i].hit == (line <= lines[i].line && lines[i].line <= end_line), "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto output = fuzz::as_text(data, size);
  if (const auto offenses = theme::parse_theme_check_output(output, "/theme")) {
    for (std::size_t i = 0; i < offenses->size(); ++i) {
      const auto& offense = (*offenses)[i];
      FUZZ_CHECK(offense.line >= 1 && offense.end_line >= offense.line, offense.message);
      FUZZ_CHECK(!offense.path.starts_with("/theme/"), offense.path);
      // Offenses must come in ascending order of severity value; equal neighbours are fine.
      if (i > 0) FUZZ_CHECK((*offenses)[i - 1].severity <= offense.severity, offense.message);
      // The report text doubles as the source here, so an offense's lines may lie past its end.
      check_context(output, offense.line, offense.end_line);
    }
  }
  // Any pair of line numbers, the extremes included.
  if (size >= 8) {
    std::uint32_t numbers[2];
    // Copied rather than read through a cast pointer, since the input bytes need not be aligned
    // for 32-bit reads.
    std::memcpy(numbers, data, sizeof numbers);
    check_context(output.substr(8), numbers[0], numbers[1]);
  }
  return 0;
}
