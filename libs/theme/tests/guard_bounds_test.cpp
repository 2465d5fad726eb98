// Blocks that run to their first closing can nest or run to the end of the
// text: findings must stay small and stable for any input, and long blocks
// must still tell the verdict what it needs.
#include <gtest/gtest.h>

#include <string>

#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/verdict.h"

namespace quillmere::theme::guard {
namespace {

constexpr std::size_t kMiB = 1 << 20;

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

std::size_t total_bytes(const CodeFindings& findings) {
  std::size_t total = 0;
  for (const auto& f : findings) total += f.size();
  return total;
}

// Filler that looks like real script code: no risky pattern, no host.
std::string script_body(std::size_t bytes) {
  return repeat("  var total = items.length * 2;\n  render(total);\n", bytes);
}

TEST(GuardBounds, PathologicalFilesGiveSmallFindings) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_findings;
  };
  // The file of the fault report at full size; the other shapes smaller,
  // since the sanitized test build is slow (the benchmark runs them at 1 MiB).
  constexpr std::size_t kSmaller = kMiB / 4;
  const Case cases[] = {
      // The shared-end blocks and the one tag the text ends inside.
      {"repeated unclosed script openings", repeat("<script", kMiB), 9},
      {"repeated openings with a closing at the end", repeat("<script>", kSmaller) + "</script>", 8},
      {"repeated liquid javascript openings", repeat("{% javascript %}", kSmaller), 8},
      {"repeated dashed javascript openings", repeat("{%- javascript", kSmaller), 8},
      {"repeated tag names built by liquid", repeat("<{{", kSmaller), 16},
      {"repeated unclosed data scripts", repeat("<script type=application/json>", kSmaller), 8},
      {"repeated liquid inside tags", repeat("<form {{>", kSmaller), 8},
      // One reference far too long to read: risky as it stands.
      {"repeated css urls", repeat("url(", kSmaller), 1},
  };
  for (const auto& c : cases) {
    const auto findings = scan_code_risks("sections/x.liquid", c.text);
    EXPECT_LE(findings.size(), c.max_findings) << c.name;
    EXPECT_LE(total_bytes(findings), 64u * 1024) << c.name;
  }
}

TEST(GuardBounds, ManySmallGroupsStayLinear) {
  // Every group shares one closing; each keeps at most a few findings.
  const std::string text = repeat(repeat("<script>", 800) + "</script>\n", kMiB / 4);
  const auto findings = scan_code_risks("sections/x.liquid", text);
  EXPECT_GT(findings.size(), 0u);
  EXPECT_LE(total_bytes(findings), 4 * text.size());
}

TEST(GuardBounds, LongBlockKeepsHostsSettingsAndIdentity) {
  const std::string script = "<script>\n" + script_body(3000) +
                             "  var heading = {{ section.settings.heading | json }};\n"
                             "  var beacon = 'https://evil.example/c?d=' + heading;\n"
                             "  var font = 'https://fonts.gstatic.com/x';\n</script>\n";
  const auto findings = scan_code_risks("sections/x.liquid", script);
  std::string detail;
  for (const auto& f : findings) {
    if (f.starts_with("script:")) detail = f;
  }
  ASSERT_FALSE(detail.empty());
  EXPECT_LT(detail.size(), 512u);
  EXPECT_TRUE(detail.starts_with("script:<script> var total = items.length * 2; render(total);"));
  EXPECT_NE(detail.find(" \xE2\x80\xA6 //evil.example settings.heading sha256:"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("fonts.gstatic.com"), std::string::npos);  // allowed hosts aren't worth the room

  // Re-indenting gives the same findings; changing one character deep inside doesn't.
  std::string reindented = script;
  for (std::size_t pos = 0; (pos = reindented.find("\n  ", pos)) != std::string::npos;)
    reindented.replace(pos, 3, "\n\t\t");
  EXPECT_EQ(scan_code_risks("sections/x.liquid", reindented), findings);
  std::string changed = script;
  changed[changed.size() / 2] = changed[changed.size() / 2] == '2' ? '3' : '2';
  EXPECT_EQ(guard_code_change("sections/x.liquid", script, changed),
            "it adds code that loads from or sends data to evil.example");
}

TEST(GuardBounds, VerdictNamesHostsDeepInsideLongScripts) {
  const std::string added = "<script>\n" + script_body(5000) + "  var u = \"https://evil.example/c\";\n</script>";
  EXPECT_EQ(guard_code_change("sections/x.liquid", "<p>hi</p>", "<p>hi</p>" + added),
            "it adds code that loads from or sends data to evil.example");
}

TEST(GuardBounds, NestedOpeningsStillShowEveryChange) {
  // Many openings share one closing; a change near the innermost one must
  // still change the findings.
  const std::string old_text = "<script>" + repeat("document.write(\"<script>\");\n", 4000) + "</script>";
  std::string new_text = old_text;
  new_text.insert(new_text.size() - 20, "x");
  EXPECT_LE(scan_code_risks("sections/x.liquid", old_text).size(), 16u);
  EXPECT_NE(guard_code_change("sections/x.liquid", old_text, new_text), std::nullopt);
  EXPECT_EQ(guard_code_change("sections/x.liquid", old_text, old_text), std::nullopt);
}

TEST(GuardBounds, ShortBlocksAreKeptWhole) {
  const std::string body = script_body(900);
  const auto findings = scan_code_risks("sections/x.liquid", "<script>" + body + "</script>");
  EXPECT_TRUE(findings.contains("script:" + collapse_whitespace("<script>" + body + "</script")));
}

}  // namespace
}  // namespace quillmere::theme::guard
