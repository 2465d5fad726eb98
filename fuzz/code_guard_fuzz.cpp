// The code guard over theme files and setting values. The first byte picks
// the file's kind; a NUL byte, if any, separates the old text from the new.
#include <array>

#include "fuzz_support.h"
#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/html_tokens.h"
#include "quillmere/theme/guard/markup.h"
#include "quillmere/theme/guard/verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::theme::guard;
  if (size == 0) return 0;
  static constexpr std::array<std::string_view, 8> kPaths = {
      "sections/fuzz.liquid",  "snippets/fuzz.liquid",     "layout/theme.liquid", "assets/fuzz.js",
      "assets/fuzz.css.liquid", "config/settings_data.json", "templates/index.json", "locales/en.default.json"};
  const auto path = kPaths[data[0] % kPaths.size()];
  const auto text = quillmere::fuzz::as_text(data + 1, size - 1);
  const auto nul = text.find('\0');
  const std::optional<std::string_view> old_text =
      nul == std::string_view::npos ? std::nullopt : std::optional(text.substr(0, nul));
  const auto new_text = nul == std::string_view::npos ? text : text.substr(nul + 1);

  const auto findings = scan_code_risks(path, new_text);
  for (const auto& finding : findings) FUZZ_CHECK(finding.find(':') != std::string::npos, finding);
  // Findings don't depend on where the code stands or how it is indented.
  const std::string moved = "\n    " + std::string(new_text);
  FUZZ_CHECK(scan_code_risks(path, moved) == findings, std::string(new_text));
  // The verdict is about what a change adds: a file compared with itself adds nothing.
  FUZZ_CHECK(!code_guard_verdict(findings, findings).has_value(), "");
  // The store's own address only ever takes findings away, never adds or reshapes one.
  const auto with_store = scan_code_risks(path, new_text, "my-store.myshopify.com");
  for (const auto& finding : with_store) FUZZ_CHECK(findings.count(finding) == 1, finding);
  (void)guard_code_change(path, old_text.value_or(""), new_text, "my-store.myshopify.com");
  (void)check_hard_rules(path, old_text, new_text);
  (void)check_hard_rules(path, new_text, std::nullopt);

  // The tokenizer's tags and element texts follow one another inside the text.
  std::size_t last = 0;
  for (const auto& tag : read_html_tags(new_text)) {
    FUZZ_CHECK(last <= tag.start && tag.start < tag.end && tag.end <= new_text.size(), std::string(new_text));
    if (tag.text) {
      FUZZ_CHECK(tag.text->start == tag.end && tag.text->start <= tag.text->end && tag.text->end <= new_text.size(),
                 std::string(new_text));
    }
    last = tag.text ? tag.text->end : tag.end;
  }
  (void)decode_attribute_references(new_text);

  (void)scan_setting_value("fuzz_setting", new_text);
  const auto decoded = decode_hidden_entities(new_text);
  for (const auto& host : hosts_in_text(decoded)) FUZZ_CHECK(!host.empty(), decoded);
  (void)url_host(decoded);
  (void)decode_html_references(new_text);
  (void)collapse_whitespace(new_text);
  (void)normalize_guard_path(new_text);
  return 0;
}
