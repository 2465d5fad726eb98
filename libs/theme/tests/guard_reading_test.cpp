// The guard reads markup, CSS and Liquid the way the browser and the renderer
// will: each case is a change that a browser would run or load from another
// website (or one it would not), judged as a new file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/markup.h"
#include "quillmere/theme/guard/verdict.h"

namespace quillmere::theme::guard {
namespace {

// Checks whole files, not single scans: a row's path and text go to the guard together, so the
// same CSS can be tried as a style sheet, a style attribute or a JSON setting. Rows that must be
// objected to go through expect_flagged(), which asks guard_code_change() for any verdict; rows of
// ordinary theme code go through expect_passed(), which wants scan_code_risks() to find nothing.
// Most tests pair the two, so that a rule made stricter or looser shows up on one side.
struct Case {
  const char* name;
  const char* path;
  std::string text;
};

// Round brackets matter: with braces the two arguments would be taken as a list of characters
// instead of a count and a character.
std::string long_run(char c, std::size_t n) { return std::string(n, c); }

// The empty second argument is the old text, which makes the row a new file. Any verdict satisfies
// the check, so a row should hold one reason to object; with a second one it would pass without
// testing its point.
void expect_flagged(const std::vector<Case>& cases, std::string_view store = {}) {
  for (const auto& c : cases) {
    EXPECT_NE(guard_code_change(c.path, "", c.text, store), std::nullopt)
        << "a browser would run or load this, so the guard should object: " << c.name << "\n"
        << c.text;
  }
}

// Compares the findings themselves rather than a verdict, so a failure prints exactly which piece
// of ordinary theme code was reported.
void expect_passed(const std::vector<Case>& cases, std::string_view store = {}) {
  for (const auto& c : cases) {
    EXPECT_EQ(scan_code_risks(c.path, c.text, store), CodeFindings{})
        << "theme code as themes write it should give no finding: " << c.name << "\n"
        << c.text;
  }
}

// In the first row the data type is part of data-x's value, so the script has no type and runs. In
// the second, the ">" inside title doesn't end the tag, and the type comes after it. A real data
// type doesn't excuse a handler on the same tag.
TEST(GuardReading, ScriptTypeIsReadFromTheAttributes) {
  expect_flagged({
      {"data type inside another attribute's value", "snippets/a.liquid",
       "<script data-x=\"type=application/json>\">alert(1)</script>"},
      {"data type after a quoted >", "snippets/a.liquid", "<script title='>' type=module>alert(1)</script>"},
      {"data script with a handler", "snippets/a.liquid",
       "<script type=\"application/json\" onerror=\"alert(1)\">{}</script>"},
  });
  expect_passed({
      {"json-ld", "snippets/a.liquid", "<script type=\"application/ld+json\">{\"@type\": \"Thing\"}</script>"},
      {"json with an id", "snippets/a.liquid", "<script type=\"application/json\" id=\"cart-data\">[]</script>"},
  });
}

// block.shopify_attributes is accepted when it is the whole output, with or without dashes. A
// filter after it can add anything, and a second output beside it is judged on its own.
TEST(GuardReading, LiquidAmongAttributes) {
  expect_flagged({
      {"handler appended to shopify_attributes", "sections/a.liquid",
       "<div {{ block.shopify_attributes | append: ' onclick=alert(1)' }}>x</div>"},
      {"output next to shopify_attributes", "sections/a.liquid",
       "<div {{ block.shopify_attributes }}{{ block.settings.extra }}>x</div>"},
  });
  expect_passed({
      {"shopify_attributes", "sections/a.liquid", "<div class=\"a\" {{ block.shopify_attributes }}>x</div>"},
      {"dashed shopify_attributes", "blocks/a.liquid", "<div {{- block.shopify_attributes -}}>x</div>"},
  });
}

TEST(GuardReading, CssIsReadAsACssTokenizerReadsIt) {
  // Everything between "//" and "@" is user name and password, so the host is the one after 3000
  // letters. A reader that stops before the "@" would see an allowed host instead.
  const std::string long_userinfo = "//cdn.shopify.com:" + long_run('a', 3000) + "@evil.example/a.png";
  // A CSS escape is a backslash with hex digits, and one space after them belongs to it: "\75 rl"
  // reads as "url" and "\2f\2f " as "//". A backslash before a letter that is no hex digit gives
  // that letter, as in "u\rl". In the JSON rows the raw strings keep the doubled backslash, and
  // JSON parsing turns it into the single one that CSS sees.
  expect_flagged({
      {"image-set with a string", "snippets/a.liquid",
       "<div style=\"background-image: image-set('//evil.example/a.png' 1x)\">x</div>"},
      {"-webkit-image-set in a style element", "snippets/a.liquid",
       "<style>.a{background:-webkit-image-set(\"https://evil.example/a.png\" 1x)}</style>"},
      {"line break after url(", "assets/a.css", ".a{background:url(\n//evil.example/a.png)}"},
      {"line break after @import", "assets/a.css", "@import\n'//evil.example/a.css';"},
      {"escaped letter in url", "assets/a.css", ".a{background:u\\rl(//evil.example/a.png)}"},
      {"hex escape in url", "assets/a.css", ".a{background:\\75 rl(//evil.example/a.png)}"},
      {"escaped import", "assets/a.css", "@\\import '//evil.example/a.css';"},
      {"escaped slashes", "assets/a.css", ".a{background:url(\\2f\\2f evil.example/a.png)}"},
      {"host continued by an escape", "assets/a.css", ".a{background:url(//cdn.shopify.com\\2e evil.example/a.png)}"},
      {"escape in a style attribute", "snippets/a.liquid",
       "<div style=\"background:url(\\2f\\2f evil.example/a.png)\">x</div>"},
      {"escape in a css.liquid file", "assets/a.css.liquid", ".a{background:\\75 rl(//evil.example/a.png)}"},
      {"url past the old window", "assets/a.css", ".a{background:url(" + long_run(' ', 500) + "//evil.example/a.png)}"},
      {"long userinfo", "assets/a.css", ".a{background:url(" + long_userinfo + ")}"},
      {"long userinfo in a srcset", "snippets/a.liquid", "<img srcset=\"" + long_userinfo + " 1x\">"},
      {"html in a json setting", "templates/index.json",
       R"({"sections":{"a":{"type":"custom-liquid","settings":{"custom_liquid":"<div style=\"background:url(\\2f\\2f evil.example/x.png)\">x</div>"}}}})"},
      {"custom css setting", "templates/index.json",
       R"({"sections":{"a":{"type":"x","settings":{"custom_css":[".a{background:\\75 rl(//evil.example/a.png)}"]}}}})"},
  });
  // The counterparts: addresses made by URL filters, a permitted font host, an embedded image, and
  // an escape in content that spells a quotation mark rather than an address.
  expect_passed({
      {"asset url in a style attribute", "sections/a.liquid",
       "<div style=\"background-image: url({{ section.settings.image | image_url: width: 1920 }}); padding-top: "
       "{{ section.settings.padding | times: 4 }}px\">x</div>"},
      {"quoted asset url", "assets/a.css.liquid", ".a{background:url(\"{{ 'bg.png' | asset_url }}\")}"},
      {"font face", "sections/a.liquid",
       "{% style %}@font-face{font-family:x;src:url({{ 'f.woff2' | asset_url }}) format(\"woff2\")}{% endstyle %}"},
      {"google fonts", "assets/a.css", "@import url('https://fonts.googleapis.com/css2?family=Inter');"},
      {"escaped content", "assets/a.css", ".a::before{content:\"\\201C\"}"},
      {"data uri image", "assets/a.css", ".a{background:url(\"data:image/png;base64,iVBORw0KGgo=\")}"},
  });
}

TEST(GuardReading, MarkupIsNotReadWithJavaScriptEscapes) {
  expect_flagged({
      {"escaped @ in an attribute", "snippets/a.liquid",
       "<img src=\"https://evil.example\\u0040cdn.shopify.com/x.png\">"},
      {"escaped @ in a setting", "templates/index.json",
       R"({"sections":{"a":{"type":"x","settings":{"video":"https://evil.example\\u0040cdn.shopify.com/v.mp4"}}}})"},
  });
  EXPECT_EQ(decode_html_references("A\\u0040B&#x40;"), "a\\u0040b@");
  // Script still reads its own escapes.
  EXPECT_EQ(decode_hidden_entities("\\u0040"), "@");
}

// Each attribute value decoded by itself, as the tokenizer does: a reference
// is a character of the value, never its end.
TEST(GuardReading, AttributeValuesAreDecodedByTheTokenizer) {
  // All rows get the store's address for the sake of the last one: there the store stands before
  // "&commat;", which decodes to "@" and makes it a mere user name. Without the store passed in,
  // that row would be flagged even if the reference were never decoded. "/&bsol;" becomes "/\",
  // which a browser reads as "//", the start of a host.
  expect_flagged(
      {
          {"quoted url behind &quot; in a style attribute", "snippets/a.liquid",
           "<div style=\"background:url(&quot;//evil.example/a.png&quot;)\">x</div>"},
          {"image-set behind &apos;", "snippets/a.liquid",
           "<div style=\"background:image-set(&apos;//evil.example/a.png&apos; 1x)\">x</div>"},
          {"numeric quote references", "sections/a.liquid",
           "<div style='background:url(&#x27;https://evil.example/a.png&#x27;)'>x</div>"},
          {"the same in a setting's HTML", "templates/index.json",
           R"({"sections":{"a":{"type":"x","settings":{"custom_liquid":"<div style=\"background:url(&quot;//evil.example/a.png&quot;)\"></div>"}}}})"},
          {"the file ends inside a tag", "snippets/a.liquid", "<p>Hi</p><img src=\"a.png\" alt=\"x"},
          {"a backslash written as a reference in a URL", "snippets/a.liquid",
       "<img src=\"/&bsol;evil.example/a.png\">"},
      {"the same in a srcset", "snippets/a.liquid", "<img srcset=\"a.png 1x, &bsol;&bsol;evil.example/b.png 2x\">"},
      {"the store's own address behind &commat;", "snippets/a.liquid",
           "<img src=\"https://my-store.myshopify.com&commat;evil.example/a.png\">"},
      },
      "my-store.myshopify.com");
  // A decoded quote doesn't close the attribute, so the onclick text stays inside title. "&copy"
  // without a semicolon and followed by "=" is left alone in an attribute, which keeps ordinary
  // query strings intact.
  expect_passed({
      {"a handler inside a title's quotes", "snippets/a.liquid",
       "<div title=\"&quot; onclick=&quot;alert(1)\">x</div>"},
      {"a legacy name before = is left as written", "snippets/a.liquid", "<a href=\"/search?q=1&copy=2\">x</a>"},
      {"a style attribute with references", "snippets/a.liquid",
       "<div style=\"font-family:&quot;Assistant&quot;, sans-serif; background:url(&quot;{{ 'a.png' | asset_url "
       "}}&quot;)\">x</div>"},
      {"json-ld with a padded type", "snippets/a.liquid",
       "<script type=\" application/ld+json \">{\"@type\": \"Thing\"}</script>"},
  });
}

// Any output or rendered snippet may print a "<", so the text right after it is also read as the
// rest of a tag, with the same rules for handlers, addresses and styles. Filters count only
// outside string literals: '| asset_url: x' as an argument is just text.
TEST(GuardReading, LiquidThatBuildsUrlsOrMarkup) {
  // The 600-letter title puts the handler far from the output, so the row fails if the text after
  // the output is read through a short window.
  expect_flagged({
      {"| inside a string literal", "snippets/a.liquid", "<img src=\"{{ settings.u | append: '| asset_url: x' }}\">"},
      {"stylesheet_tag over appended text", "layout/theme.liquid",
       "{{ 'evil' | append: settings.domain | stylesheet_tag }}"},
      {"image_tag over a plain setting", "snippets/a.liquid", "{{ settings.banner | image_tag }}"},
      {"echo in a liquid tag", "snippets/a.liquid",
       "{% liquid\n  echo settings.u | append: '.css' | stylesheet_tag\n%}"},
      {"echo tag", "snippets/a.liquid", "{% echo settings.u | append: '.css' | stylesheet_tag %}"},
      {"a snippet prints the <", "snippets/a.liquid", "{% render 'lt' %}img src=x onerror=alert(1)>"},
      {"a filter prints the <", "snippets/a.liquid", "{{ settings.lt | strip }}script>alert(1)</script>"},
      {"output then an iframe's name", "snippets/a.liquid", "{{ lt }}iframe src=//evil.example>"},
      {"a long attribute hides the handler", "snippets/a.liquid",
       "{{ lt }}img title='" + long_run('a', 600) + "' onerror=alert(1)>"},
      {"a built src after a rendered <", "snippets/a.liquid",
       "{% render 'lt' %}img src=\"{{ settings.u | append: '/p.gif' }}\">"},
      {"a backslash reference after a rendered <", "snippets/a.liquid",
       "{{ lt }}img src=\"/&bsol;evil.example/p.png\" alt=\"\">"},
      {"a link's scheme split by Liquid after a rendered <", "snippets/a.liquid",
       "{{ lt }}a href=\"java{% if true %}{% endif %}script:alert(1)\">Open</a>"},
      {"a style attribute's URL after a rendered <", "snippets/a.liquid",
       "{% render 'lt' %}div style=\"background-image: u\\72l(&quot;https://evil.example/p.png&quot;)\">"},
      {"a setting's src after a rendered <", "snippets/a.liquid",
       "{% render 'lt' %}img src=\"{{ settings.banner }}\" alt=\"\">"},
  });
  // Text after output is common, so it has to look like a risky tag to be reported. "items in
  // stock" and "px wide" don't, and the div and img rows pass because their addresses end in a URL
  // filter.
  expect_passed({
      {"stylesheet", "layout/theme.liquid", "{{ 'base.css' | asset_url | stylesheet_tag }}"},
      {"stylesheet with preload", "sections/a.liquid", "{{ 'a.css' | asset_url | stylesheet_tag: preload: true }}"},
      {"image tag", "sections/a.liquid",
       "{{ section.settings.image | image_url: width: 1500 | image_tag: loading: 'lazy', class: 'a' }}"},
      {"link_to with a route", "snippets/a.liquid", "{{ 'customer.log_in' | t | link_to: routes.account_login_url }}"},
      {"words after output", "snippets/a.liquid", "<p>{{ count }} items in stock, {{ x }}px wide</p>"},
      {"a style after output", "snippets/a.liquid",
       "{{ block.settings.label }}div style=\"background: url({{ 'a.png' | asset_url }}); color: red\">"},
      {"an image URL after output", "snippets/a.liquid",
       "{{ block.settings.label }}img src=\"{{ block.settings.image | image_url: width: 100 }}\" alt=\"\">"},
      {"srcset widths", "snippets/a.liquid",
       "<img srcset=\"{{ img | image_url: width: 300 }} 300w, {{ img | image_url: width: 600 }} {{ img.width }}w\" "
       "src=\"{{ img | image_url: width: 600 }}\" width=\"{{ img.width }}\">"},
  });
}

// Foreign links are fine on a and area, so what matters here is who writes the scheme. 'javas' and
// 'cript:alert(1)' are harmless apart and form a script address once joined.
TEST(GuardReading, SchemesBuiltByLiquidOnLinks) {
  expect_flagged({
      {"scheme appended in pieces", "snippets/a.liquid", "<a href=\"{{ 'javas' | append: 'cript:alert(1)' }}\">x</a>"},
      {"scheme from a setting", "snippets/a.liquid", "<a href=\"{{ settings.s }}:alert(document.domain)\">x</a>"},
      {"area href", "snippets/a.liquid", "<area href=\"{{ x | prepend: 'java' }}\">"},
  });
  // A literal "tel:" in front settles the scheme, and a default filter over a link setting is
  // accepted although prepend and append are not.
  expect_passed({
      {"product link", "snippets/a.liquid", "<a href=\"{{ product.url }}\">x</a>"},
      {"link with a default", "snippets/a.liquid", "<a href=\"{{ block.settings.link | default: '#' }}\">x</a>"},
      {"phone link", "snippets/a.liquid", "<a href=\"tel:{{ settings.phone }}\">x</a>"},
      {"foreign link", "snippets/a.liquid", "<a href=\"https://www.instagram.com/shop\">x</a>"},
  });
}

TEST(GuardReading, AUrlsHostNeedsNoDot) {
  expect_flagged({
      {"dotless host in a src", "snippets/a.liquid", "<img src=\"https://intranet/p.gif\">"},
      {"protocol-relative dotless host", "snippets/a.liquid", "<img src=\"//intranet/p.gif\">"},
      {"dotless host in css", "assets/a.css", ".a{background:url(http://router/p.gif)}"},
      {"dotless host in a srcset", "snippets/a.liquid", "<img srcset=\"a.png 1x, https://intranet/p.gif 2x\">"},
  });
  expect_passed({
      {"comment after code", "snippets/a.liquid", "{% comment %}//todo tidy{% endcomment %}<p>a //b</p>"},
      {"relative path", "snippets/a.liquid", "<img src=\"/files/p.gif\">"},
  });
}

TEST(GuardReading, OnlyTheStoresOwnAddressIsAllowed) {
  // Kept in a variable because the same rows run twice below, and the first row's text serves
  // again for the verdict.
  const std::vector<Case> other_store = {
      {"image from another store", "snippets/a.liquid", "<img src=\"https://other-store.myshopify.com/apps/x.png\">"},
      {"style sheet from another store", "snippets/a.liquid",
       "<link rel=\"stylesheet\" href=\"//other.myshopify.com/apps/proxy/a.css\">"},
  };
  // With no store given, no shop address is the theme's own, so both rows are objected to; the
  // next line repeats them with a different store.
  expect_flagged(other_store);
  expect_flagged(other_store, "my-store.myshopify.com");
  expect_passed(
      {{"image from the store itself", "snippets/a.liquid", "<img src=\"https://my-store.myshopify.com/cdn/x.png\">"}},
      "my-store.myshopify.com");
  EXPECT_FALSE(is_allowed_host("other.myshopify.com"));
  // The comparison with the store ignores case, since host names do.
  EXPECT_TRUE(is_allowed_host("my-store.myshopify.com", "My-Store.myshopify.com"));
  // Giving a store adds one host to the allowed ones and doesn't replace them.
  EXPECT_TRUE(is_allowed_host("cdn.shopify.com", "my-store.myshopify.com"));
  const auto verdict = guard_code_change("snippets/a.liquid", "", other_store[0].text, "my-store.myshopify.com");
  // The full sentence is compared, so rewording the guard's message means changing it here. It
  // names the host alone, without scheme or path.
  EXPECT_EQ(verdict, "it adds code that loads from or sends data to other-store.myshopify.com");
}

}  // namespace
}  // namespace quillmere::theme::guard
