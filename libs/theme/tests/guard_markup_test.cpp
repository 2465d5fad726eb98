// The markup scanner: one table per scan, each case with its exact findings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard {
namespace {

// Pins the scanner's findings down as exact text. Each row's text goes through scan() into a new
// CodeFindings, and run_table() compares that with expected as a whole, so an extra finding fails
// a row just as a missing one does, and an empty expected list asserts that nothing at all is
// reported. The tests go from script blocks through tags, Liquid, CSS and script statements to the
// small helpers those scans rest on. Findings carry a prefix for their kind and have their
// whitespace collapsed, so expected strings have to be written in that form.
struct ScanCase {
  const char* name;
  // scan() hands this on unchanged, so a row has to be written in decoded form itself; nothing
  // here lower-cases it or resolves references.
  std::string text;  // already decoded: lower-case
  CodeFindings expected;
};

// scan_markup() reports through its second argument, so a new set for each call keeps the findings
// of one case out of the next.
CodeFindings scan(std::string_view text) {
  CodeFindings findings;
  scan_markup(text, findings);
  return findings;
}

// EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a failure. All rows share one
// source line, so the streamed name and text are what tell them apart.
void run_table(const std::vector<ScanCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.expected) << c.name << "\n" << c.text;
}

// A block passes when its opening tag has one literal data type and no src. Liquid anywhere in
// that tag, a second type attribute or a src brings the finding back, although a data type is
// still present.
TEST(GuardScanScripts, ScriptBlocks) {
  // A finding runs from the opening to "</script", without the closing ">", or to the end of the
  // text when the block is never closed. With one opening inside another, both are reported and
  // both end at the same close: the second finding in that row is just the tail of the first.
  run_table({
      {"json-ld in single quotes, spaces around =", "<script type = 'application/ld+json'>{\"a\":1}</script>", {}},
      {"json with line breaks around =", "<script\ntype\n=\n\"application/json\" id=\"data\">[]</script>", {}},
      {"unquoted data type", "<script type=application/json>[]</script>", {}},
      {"data type with src",
       "<script type=\"application/json\" src=\"x.js\"></script>",
       {"script:<script type=\"application/json\" src=\"x.js\"></script"}},
      {"data type built by liquid",
       "<script type=\"application/json\" data-x=\"{{ a }}\">{}</script>",
       {"script:<script type=\"application/json\" data-x=\"{{ a }}\">{}</script"}},
      {"liquid tag in opening tag",
       "<script type=\"application/json\" {% if a %}async{% endif %}>{}</script>",
       {"script:<script type=\"application/json\" {% if a %}async{% endif %}>{}</script"}},
      {"two type attributes",
       "<script type=\"text/plain\" type=\"application/json\">x</script>",
       {"script:<script type=\"text/plain\" type=\"application/json\">x</script"}},
      {"module script", "<script type=\"module\">\n  x\n</script>", {"script:<script type=\"module\"> x </script"}},
      {"plain script, whitespace collapsed", "<script>\n\tvar a;\n</script>", {"script:<script> var a; </script"}},
      {"name goes on with a hyphen", "<script-loader>x</script-loader>", {}},
      {"name goes on with a letter or digit", "<scripts>x</scripts><script1>y", {}},
      {"unclosed script runs to the end", "<p>a</p><script>alert(1)\n<div>", {"script:<script>alert(1) <div>"}},
      {"script opening inside a script",
       "<script>var a = \"<script>\";</script>",
       {"script:<script>var a = \"<script>\";</script", "script:<script>\";</script"}},
      {"opening at the very end", "x<script", {"script:<script"}},
      {"blocks equal but for whitespace give one finding",
       "<script> x </script>\n<script>\n x\n</script>",
       {"script:<script> x </script"}},
  });
}

// As with script elements, the finding stops right after the closing name, so " %}" is missing
// from the expected text. Collapsing also applies inside the tag: three spaces after "{%-" come
// out as one.
TEST(GuardScanScripts, LiquidJavascriptBlocks) {
  run_table({
      {"plain", "{% javascript %}x{% endjavascript %}", {"script:{% javascript %}x{% endjavascript"}},
      {"no space after the percent sign",
       "{%javascript%}x{%endjavascript%}",
       {"script:{%javascript%}x{%endjavascript"}},
      {"dash and several spaces",
       "{%-   javascript -%}\n x\n{%- endjavascript -%}",
       {"script:{%- javascript -%} x {%- endjavascript"}},
      {"unclosed runs to the end", "a {% javascript %}\nx", {"script:{% javascript %} x"}},
      {"not a javascript tag", "{% javascripts %}", {"script:{% javascripts %}"}},
  });
}

// The finding is the whole tag up to its ">", and it is reported once however many reasons it has:
// two handlers plus a foreign src still give one entry. A foreign href passes on a and area, which
// only navigate, but not on link, which loads the address.
TEST(GuardScanTags, RiskyTagsAndAttributes) {
  const std::string long_title(4100, 'a');
  // For a src built by output, the last filter decides. "image_url: width: 300" ends in a URL
  // filter and passes, while "image_url | escape" doesn't. A handler name is "on" followed by
  // letters alone, so "on", "on-click" and "one1" all pass.
  run_table({
      {"form", "<form action=\"/cart/add\" method=\"post\">", {"tag:<form action=\"/cart/add\" method=\"post\">"}},
      {"closing tags never count", "</form></iframe>", {}},
      {"iframe even on an allowed host",
       "<iframe src=\"https://www.youtube.com/embed/x\"></iframe>",
       {"tag:<iframe src=\"https://www.youtube.com/embed/x\">"}},
      {"base", "<base href=\"/\">", {"tag:<base href=\"/\">"}},
      {"event handler", "<div\n onclick=\"go()\" class=x>", {"tag:<div onclick=\"go()\" class=x>"}},
      {"any on+letters", "<img onerror=x>", {"tag:<img onerror=x>"}},
      {"on alone or on-hyphen", "<div on=\"x\" on-click=\"y\" one1=\"z\">", {}},
      {"risky attribute",
       "<meta http-equiv=\"refresh\" content=\"0\">",
       {"tag:<meta http-equiv=\"refresh\" content=\"0\">"}},
      {"href to a foreign site on a and area",
       "<a href=\"https://evil.example/x\">x</a><area href=//evil.example>",
       {}},
      {"href to a foreign site on link",
       "<link rel=stylesheet href=\"https://evil.example/a.css\">",
       {"tag:<link rel=stylesheet href=\"https://evil.example/a.css\">"}},
      {"protocol-relative src on the cdn", "<img src=\"//cdn.shopify.com/s/files/a.png\">", {}},
      {"src from a plain setting",
       "<img src=\"{{ section.settings.image }}\">",
       {"tag:<img src=\"{{ section.settings.image }}\">"}},
      {"src through url filters",
       "<img src=\"{{ 'a.png' | asset_url }}\" srcset=\"{{ i | image_url: width: 300 }}\">",
       {}},
      {"size from .width and math", "<video poster=\"{{ i.width }}\" data=\"{{ i.height | times: 2 }}\">", {}},
      {"src through a filter that isn't a url filter",
       "<img src=\"{{ i | image_url | escape }}\">",
       {"tag:<img src=\"{{ i | image_url | escape }}\">"}},
      {"src with a liquid tag",
       "<img src=\"{% render 'x' %}\"><img src=\"{% if a %}/a.png{% endif %}\">",
       {"tag:<img src=\"{% render 'x' %}\">"}},
      {"scheme written with a line break",
       "<a href=\"java\nscript:alert(1)\">",
       {"tag:<a href=\"java script:alert(1)\">"}},
      {"data svg scheme with spaces",
       "<img src=\" data: image/svg+xml,x\">",
       {"tag:<img src=\" data: image/svg+xml,x\">"}},
      {"xlink:href to a foreign site",
       "<use xlink:href=\"https://evil.example/s.svg#i\"></use>",
       {"tag:<use xlink:href=\"https://evil.example/s.svg#i\">"}},
      {"one finding per tag",
       "<img onload=a onerror=b src=//evil.example>",
       {"tag:<img onload=a onerror=b src=//evil.example>"}},
      {"script tags are left to the script scan",
       "<script onload=\"x\"></script>",
       {"script:<script onload=\"x\"></script"}},
  });
  // These tags have no ">" of their own. The end of the text or the next "<" closes them, and in
  // the second case scanning starts again at that "<", so the div gets its own finding.
  run_table({
      {"unclosed tag runs to the end", "<form class=\"a", {"tag:<form class=\"a"}},
      {"< ends a tag", "<form<div onclick=x>", {"tag:<form", "tag:<div onclick=x>"}},
  });
}

// Looks at each finding's start, because contains() needs the full text and the test below doesn't
// fix where a very long tag's finding ends.
bool has_finding_starting(const CodeFindings& findings, std::string_view prefix) {
  for (const auto& f : findings) {
    if (f.starts_with(prefix)) return true;
  }
  return false;
}

TEST(GuardScanTags, TagsLongerThanTheScanLimit) {
  // 4100 characters are enough to carry a tag past the scan limit. In the first case the opening
  // <img alt=" takes 10 bytes, so the quoted ">" sits at offset 4111 with the src still to come.
  const std::string long_text(4100, 'a');
  // A quoted ">" past the limit would cut the tag short and hide its src.
  const auto hidden = scan("<img alt=\"" + long_text + " > b\" src=\"https://evil.example/p.gif\">");
  // Asks just for a finding that begins at the tag's start. The whole set is printed on failure,
  // since the prefix alone wouldn't show what was found instead.
  EXPECT_TRUE(has_finding_starting(hidden, "tag:<img alt=\"")) << ::testing::PrintToString(hidden);
  // The quote stays open: the old cut still reads, and the tag itself is risky.
  const auto unclosed = scan("<form title=\"" + long_text + "><iframe>");
  // With the quote never closed, the tag is cut at the first ">" after the long run, and that ">"
  // belongs to the finding.
  EXPECT_TRUE(unclosed.contains("tag:<form title=\"" + long_text + ">"));
  // Reading has to go on after the cut. If the open quote swallowed the rest of the text, the
  // iframe would go unreported.
  EXPECT_TRUE(unclosed.contains("tag:<iframe>"));
  // Two of the three are named above; the count holds the third in place without fixing its text.
  EXPECT_EQ(unclosed.size(), 3u);
  // A quoted ">" before the limit, then a long run: the cut lands inside the quotes.
  EXPECT_FALSE(scan("<img alt=\">\"" + std::string(4100, ' ') + "src=//evil.example>").empty());

  // Long tags whose first ">" is their real end are read as before.
  std::string path = "<svg><path d=\"M0 0";
  while (path.size() < 6000) path += " L10 10";
  // The loop has stopped at 6003 bytes: 18 to begin with, plus 855 steps of 7. None of them is a
  // ">", so the first one after <path is the tag's real end.
  path += "\"/></svg>";
  EXPECT_EQ(scan(path), CodeFindings{});
  // Length alone is no reason for a finding: the alt has no ">" in it and the src is on an allowed
  // host.
  EXPECT_EQ(scan("<img alt=\"" + long_text + "\" src=\"//cdn.shopify.com/a.png\">"), CodeFindings{});
}

// What counts is whether Liquid stands inside a name or scheme or after a finished one. "ht{{ x
// }}tps:" can't be judged from the text, while "tel:{{ phone }}" has its scheme settled before the
// output starts. Output joined to a tag name gives two findings, one with the whole tag and one
// with the name, a space and the block. The CSS row is reported although its host is allowed,
// because the split scheme is itself the reason.
TEST(GuardScanTags, NamesAndSchemesBuiltByLiquid) {
  run_table({
      {"tag name broken by liquid tags",
       "<scr{% if true %}{% endif %}ipt>alert(1)</script>",
       {"tag:<scr{% if true %}{% endif %}ipt>"}},
      {"tag name finished by liquid output",
       "<scr{{ 'ipt' }}>x",
       {"tag:<scr{{ 'ipt' }}>", "tag:<scr {{ 'ipt' }}"}},
      {"tag name followed by output",
       "<h{{ level }} class=a>",
       {"tag:<h{{ level }} class=a>", "tag:<h {{ level }}"}},
      {"attribute name broken by liquid",
       "<img src=x o{% if true %}{% endif %}nerror=alert(1)>",
       {"tag:<img src=x o{% if true %}{% endif %}nerror=alert(1)>"}},
      {"scheme broken by a liquid tag",
       "<a href=\"java{% if true %}{% endif %}script:alert(1)\">x</a>",
       {"tag:<a href=\"java{% if true %}{% endif %}script:alert(1)\">"}},
      {"scheme finished by liquid output",
       "<a href=\"ht{{ x }}tps://evil.example\">",
       {"tag:<a href=\"ht{{ x }}tps://evil.example\">"}},
      {"scheme in css broken by liquid",
       ".a{background:url(ht{% if a %}{% endif %}tps://cdn.shopify.com/x.png)}",
       {"css:url(ht{% if a %}{% endif %}tps://cdn.shopify.com/x.png)"}},
      {"liquid after a complete name", "<li{% if forloop.first %} class=\"active\"{% endif %}>", {}},
      {"liquid after a complete attribute", "<option value=\"a\"{% if s %} selected{% endif %}>", {}},
      {"shopify attributes right after the name", "<div{{ block.shopify_attributes }}>", {}},
      {"liquid after the scheme", "<a href=\"tel:{{ phone }}\">", {}},
      {"liquid in a path", "<a href=\"/pages/{{ handle }}\">", {}},
  });
}

// For Liquid that could print attributes, the finding is the tag name and that block alone, so
// "class=x" is absent from the expected text. In the last row the handler is the reason, so the
// whole tag is given; it also shows that the quoted Liquid doesn't end the tag early.
TEST(GuardScanTags, LiquidAmongAttributes) {
  run_table({
      {"shopify_attributes is harmless", "<div class=\"a\" {{ block.shopify_attributes }}>", {}},
      {"if/endif is harmless", "<div {% if a %}hidden{% endif %} {%- unless b -%}x{%- endunless -%}>", {}},
      {"comment, raw and capture tags are harmless", "<div {% # note %} {% raw %}{% endraw %}>", {}},
      {"other output", "<div {{ attrs }} class=x>", {"tag:<div {{ attrs }}"}},
      {"other tag", "<div {% render 'attrs' %}>", {"tag:<div {% render 'attrs' %}"}},
      {"liquid in a quoted value hides its >",
       "<div data-x=\"{{ x | default: 'a' }}\" onclick=\"y\">",
       {"tag:<div data-x=\"{{ x | default: 'a' }}\" onclick=\"y\">"}},
  });
}

// The finding is the complete block. The script_tag row gives a second one from the statement
// scan, which starts after the opening braces but keeps the closing ones. "%3c" and "&lt" without
// its semicolon both count as an encoded "<" inside a literal.
TEST(GuardScanLiquid, RiskyLiquidBlocks) {
  run_table({
      {"script_tag filter",
       "{{ 'a.js' | asset_url | script_tag }}",
       {"liquid:{{ 'a.js' | asset_url | script_tag }}", "code:'a.js' | asset_url | script_tag }}"}},
      {"filter name written with spaces",
       "{% assign x = y | base64 _decode %}",
       {"liquid:{% assign x = y | base64 _decode %}"}},
      {"url in a literal", "{{ 'https://evil.example' }}", {"liquid:{{ 'https://evil.example' }}"}},
      {"markup in a literal", "{{ \"<b>\" | append: x }}", {"liquid:{{ \"<b>\" | append: x }}"}},
      {"encoded markup in a literal", "{% assign a = '%3cb' %}", {"liquid:{% assign a = '%3cb' %}"}},
      {"unclosed literal runs to the block's end", "{{ 'abc&lt }}", {"liquid:{{ 'abc&lt }}"}},
      {"harmless literal and filter", "{{ 'hello' | upcase }} {% render 'card' %}", {}},
  });
}

// Here the finding goes on past the block until whitespace, or for 40 bytes at most. That is why
// the second row ends at "h1{%-", just before a space, and why 60 letters are cut to 40.
TEST(GuardScanLiquid, TagNamesBuiltByLiquid) {
  run_table({
      {"output as tag name", "<{{ tag }} class=\"x\">", {"liquid:<{{ tag }}"}},
      {"tag block with spaces before it", "< {%- if a -%}h1{%- endif -%}>", {"liquid:< {%- if a -%}h1{%-"}},
      {"cut 40 bytes after the block", "<{{ t }}" + std::string(60, 'a'), {"liquid:<{{ t }}" + std::string(40, 'a')}},
      {"unclosed block runs to the end", "<{{ t", {"liquid:<{{ t"}},
  });
}

// Two readings of the same text can each add a finding. In the last row "url(//evil.example/"
// takes 19 bytes, so the piece cut at 400 keeps 400 - 19 = 381 letters, while the tokenizer's
// finding keeps all 500.
TEST(GuardScanCss, CssReferences) {
  run_table({
      {"foreign url", ".a{background:url(https://evil.example/x.png)}", {"css:url(https://evil.example/x.png)"}},
      {"google fonts import", "@import url(\"https://fonts.googleapis.com/css?family=x\");", {}},
      {"foreign import", "@import 'https://evil.example/a.css';", {"css:@import 'https://evil.example/a.css';"}},
      {"asset url", ".a{background:url({{ 'a.png' | asset_url }})}", {}},
      {"setting as url", ".a{background:url({{ settings.bg }})}", {"css:url({{ settings.bg }})"}},
      // The plain search stops at the line feed; the tokenizer reads on to ")".
      {"line feed closes the piece", "url(//evil.example\n)", {"css:url(//evil.example", "css:url(//evil.example )"}},
      {"piece cut at 400 bytes",
       "url(//evil.example/" + std::string(500, 'a'),
       {"css:url(//evil.example/" + std::string(400 - 19, 'a'), "css:url(//evil.example/" + std::string(500, 'a')}},
  });
}

// The finding is the statement around the match, ending at delimiters or markup and otherwise at
// 160 bytes before and 240 after. In the last row the match starts at offset 162, so 160 bytes
// back is offset 2, the second byte of a two-byte character; the start moves to offset 1 and keeps
// the character whole.
TEST(GuardScanCode, StatementAroundPattern) {
  run_table({
      {"fetch", "fetch ( '/x' )", {"code:fetch ( '/x' )"}},
      {"cut at delimiters", "a;b;fetch(x);c", {"code:fetch(x)"}},
      {"cut at markup", "<b>x fetch(y)</b>", {"code:x fetch(y)"}},
      {"assignment to location", "location = '/x'", {"code:location = '/x'"}},
      {"comparison is no assignment", "if (location == y) x", {}},
      {"arrow after location", "location => 1", {}},
      {"160 bytes before, 240 after",
       std::string(200, 'a') + "eval(" + std::string(300, 'b'),
       {"code:" + std::string(160, 'a') + "eval(" + std::string(240, 'b')}},
      {"two patterns in one statement", "window [ 'ev' + 'al' ]", {"code:window [ 'ev' + 'al' ]"}},
      {"bound inside a character moves back to its start",
       "x\xC3\xA9" + std::string(159, 'a') + "eval(",
       {"code:\xC3\xA9" + std::string(159, 'a') + "eval("}},
  });
}

// Every pattern is found written tightly and with whitespace between its parts.
TEST(GuardScanCode, EveryPatternWithAndWithoutSpaces) {
  // Walks the scanner's own list, so a newly added pattern is tested without a change here. A
  // space in a pattern marks a spot where whitespace may or may not stand.
  for (auto pattern : JS_PATTERNS) {
    std::string tight;
    std::string spaced;
    for (char c : pattern) {
      // std::string(1, c) gives both arms of the choice a common type; a bare char could not be
      // paired with "".
      tight += c == ' ' ? "" : std::string(1, c);
      spaced += c == ' ' ? " \n\t " : std::string(1, c);
    }
    for (const auto& form : {tight, spaced}) {
      const std::string text = "x " + form + " y";
      // contains() rather than equality, so a form that matches in more than one way still passes.
      // The expected text is collapsed because findings are: the spaced form's line breaks and
      // tabs come back as single spaces.
      EXPECT_TRUE(scan(text).contains("code:" + collapse_whitespace(text)))
          << "pattern: " << pattern << " text: " << text;
    }
  }
}

// Spans are byte offsets with the end excluded. In the first line "fetch" starts at 2 and "(" is
// at 9, giving {2, 10}. Offsets count bytes, not characters: the no-break space takes 2 and the em
// space 3, so the "$ . post" match ends at 11.
TEST(GuardMarkupHelpers, FindSpacedAndLiquid) {
  EXPECT_EQ(find_spaced("a fetch\n\t( b", 0, "fetch ("), (Span{2, 10}));
  EXPECT_EQ(find_spaced("fetch x fetch(", 0, "fetch ("), (Span{8, 14}));
  EXPECT_EQ(find_spaced("fetch(", 1, "fetch ("), std::nullopt);
  EXPECT_EQ(find_spaced("$\xC2\xA0.\xE2\x80\x83post", 0, "$ . post"), (Span{0, 11}));

  EXPECT_EQ(skip_liquid("{{ a }} b", 0), 7u);
  // The closer has to match the opener, so "}}" inside a tag block is passed over.
  EXPECT_EQ(skip_liquid("{% a }} %}", 0), 10u);
  EXPECT_EQ(skip_liquid("{{}}", 0), 4u);
  // An unclosed block ends at the end of the text, so the result is the text's length and stays
  // usable as an offset.
  EXPECT_EQ(skip_liquid("{{ a", 0), 4u);
  EXPECT_EQ(liquid_blocks("a { b {{ c }}{%d%} {{ e"), (std::vector<Span>{{6, 13}, {13, 18}, {19, 23}}));
  EXPECT_EQ(liquid_tag_name("{%- \n if x -%}"), "if");
  EXPECT_EQ(liquid_tag_name("{% # note %}"), "#");
  EXPECT_EQ(liquid_tag_name("{%-%}"), "");
  // Output blocks give their first word too, so the caller has to check which kind of block it
  // holds.
  EXPECT_EQ(liquid_tag_name("{{ product_img_url }}"), "product_img_url");
}

// The value is judged as an attribute would hold it, undecoded Liquid included. Output passes when
// it ends in a URL filter or is a plain size, and a literal address passes when its host is
// allowed however it is spelled.
TEST(GuardMarkupHelpers, RiskyUrl) {
  struct Case {
    const char* value;
    bool risky;
  };
  // The two rows with a control character inside the scheme differ by host alone: browsers drop
  // tabs and line breaks from a URL, so both are addresses. One literal is split after \x82
  // because the "e" that follows is a hex digit and would be read as part of the escape.
  const std::vector<Case> cases = {
      {"https://evil.example/x", true},
      {"//cdn.shopify.com/x", false},
      {"/relative/path.png", false},
      {"a.png?next=//evil.example", true},
      {"{{ settings.logo }}", true},
      {"{{ settings.logo | image_url: width: 10 }}", false},
      {"{{- settings.logo | asset_url -}}", false},
      {"{{ image.width }}", false},
      {"{{ image.width | times: 2 }}", false},
      {"{{ x | append: '.png' }}", true},
      {"{% if a %}/a{% else %}/b{% endif %}", false},
      {"{% render 'x' %}", true},
      {"{{ 'https://cdn.shopify.com/a' | append: x }}", true},
      {"https://cdn.shopify.com@evil.example/x", true},
      {"https://%65vil.example/", true},
      {"//3232235777/x", true},
      {"https://[2001:db8::1]/", true},
      {"https://evil\xE3\x80\x82" "example/x", true},
      {"ht\ttps://evil.example", true},
      {"ht\ntps://cdn.shopify.com/x", false},
      {"https://cdn.shopify.com./x", false},
      {"a.png 1x, https://cdn.shopify.com@evil.example/b.png 2x", true},
      {"https://evil.example%zz/x", true},
      {"ht{% if true %}{% endif %}tps://cdn.shopify.com/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_risky_url(c.value), c.risky) << c.value;
}

}  // namespace
}  // namespace quillmere::theme::guard
