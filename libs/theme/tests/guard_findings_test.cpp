// Risk findings of whole files and of setting values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard {
namespace {

TEST(GuardFindings, EmptyFilesHaveNone) {
  for (const char* path : {"assets/a.js", "templates/index.json", "sections/a.liquid"}) {
    EXPECT_TRUE(scan_code_risks(path, "").empty()) << path;
    // The last two bytes are a UTF-8 no-break space, which counts as whitespace too.
    EXPECT_TRUE(scan_code_risks(path, " \n\t\xC2\xA0").empty()) << path;
  }
}

TEST(GuardFindings, JavaScriptFilesAreOneFinding) {
  const std::string code = "function go() {\n  fetch('/x');\n}\n";
  const std::string reindented = "function go() {\n\tfetch('/x');\n}";
  const auto findings = scan_code_risks("assets/app.js", code);
  // The finding is the prefix "js:" and the file with each run of whitespace collapsed to one
  // space and the ends trimmed. That is why the tab-indented copy without a final newline gives an
  // equal set, while renaming the function does not.
  EXPECT_EQ(findings, CodeFindings{"js:function go() { fetch('/x'); }"});
  EXPECT_EQ(scan_code_risks("assets/app.js", reindented), findings);
  EXPECT_NE(scan_code_risks("assets/app.js", "function stop() {\n  fetch('/x');\n}"), findings);
  // Case is kept: the whole file is the finding.
  EXPECT_EQ(scan_code_risks("assets/a.js", "Go()"), CodeFindings{"js:Go()"});
  // The path is matched regardless of case, with backslashes or a leading "./", and ".js.liquid"
  // counts as JavaScript as well.
  for (const char* path : {".\\Assets\\App.JS", "./assets/x.js.LIQUID", "assets/m.mjs", "assets/c.cjs"}) {
    EXPECT_EQ(scan_code_risks(path, "a"), CodeFindings{"js:a"}) << path;
  }
  // Only the end of the path decides: ".js" in the middle of a name doesn't make the file a
  // script.
  EXPECT_TRUE(scan_code_risks("assets/app.json.js.map", "a").empty());
}

TEST(GuardFindings, JsonFilesScanTheirStrings) {
  const std::string json = R"({
    // theme JSON may hold comments
    "sections": {
      "main": {"type": "rich-text", "settings": {
        "heading": "<script>alert(1)</script>",
        "video": "https://evil.example/v.mp4",
        "social_link": "https://evil.example/me",
        "count": 3
      }}
    }
  })";
  // The heading gives the script finding, which stops before the closing ">". The video address
  // gives the url finding, but the same host under "social_link" gives none, since link settings
  // may point anywhere. The number adds nothing, and the comment doesn't stop the text from being
  // read as JSON.
  EXPECT_EQ(scan_code_risks("templates/index.json", json),
            (CodeFindings{"script:<script>alert(1)</script", "url:https://evil.example/v.mp4"}));
}

TEST(GuardFindings, JsonFileThatIsNotJsonIsMarkup) {
  // The leading "{%" is no valid JSON, so the text is scanned as markup instead of being passed
  // over. The finding holds just the opening tag, not the element's content or end tag.
  const std::string text = "{% if a %}<iframe src=x></iframe>{% endif %}";
  EXPECT_EQ(scan_code_risks("templates/page.json", text), CodeFindings{"tag:<iframe src=x>"});
}

TEST(GuardFindings, MarkupIsDecodedFirst) {
  // The numeric references become "<" and ">" and the tag name is lowercased, so a script block
  // opens. The "&lt;" inside it stays as written and closes nothing, so the block runs to the end
  // of the text and the finding keeps the final ">".
  EXPECT_EQ(scan_code_risks("sections/a.liquid", "&#60;SCRIPT&#62;x&lt;/script>"),
            CodeFindings{"script:<script>x&lt;/script>"});
  // One tag can give two findings: one for the attribute that runs code and one for the whole tag.
  // The scheme shows only once "&colon;" is decoded to ":".
  EXPECT_EQ(scan_code_risks("sections/a.liquid", "<A HREF=\"JavaScript&colon;go()\">"),
            (CodeFindings{"code:a href=\"javascript:go()\"", "tag:<a href=\"javascript:go()\">"}));
}

// One setting as key and raw value, with the complete set of findings it must give; an empty set
// means the value is accepted.
struct SettingCase {
  const char* name;
  const char* key;
  const char* value;
  CodeFindings expected;
};

TEST(GuardFindings, SettingValues) {
  // Markup left open at the end of a value gets a "value:" finding with the whole text, because
  // what follows on the page could complete it. So "a <" is reported but "a < b" is not, and an
  // unclosed image tag gives both a "tag:" and a "value:" finding.
  const std::vector<SettingCase> cases = {
      {"plain text", "heading", "Summer sale", {}},
      {"link setting may point anywhere", "button_link", "https://evil.example/x", {}},
      {"link in any case", "Footer_LINK_url", "https://evil.example/x", {}},
      {"video at a foreign site", "video", "https://evil.example/v.mp4", {"url:https://evil.example/v.mp4"}},
      {"upper-case scheme after spaces and a quote",
       "video",
       "  \"HTTPS://Evil.example/v",
       {"url:\"https://evil.example/v"}},
      {"scheme without slashes", "image", "http:evil.example", {"url:http:evil.example"}},
      {"instagram is a link host", "profile", "https://www.instagram.com/shop", {}},
      {"allowed host", "font", "https://fonts.googleapis.com/css", {}},
      {"root-relative path", "image", "/files/a.png", {}},
      {"dotless host", "image", "//intranet/x", {}},
      {"complete bold tag", "text", "<b>Bold</b> text", {}},
      {"unclosed image tag", "text", "Look <img src=x", {"tag:<img src=x", "value:look <img src=x"}},
      {"lone < at the end", "text", "a <", {"value:a <"}},
      {"unclosed comment", "text", "a <!-- b", {"value:a <!-- b"}},
      {"comparison", "text", "a < b", {}},
      {"script in a value", "text", "<script>x</script>", {"script:<script>x</script"}},
      {"allowed host as userinfo", "video", "https://cdn.shopify.com@evil.example/v.mp4",
       {"url:https://cdn.shopify.com@evil.example/v.mp4"}},
      {"percent-encoded host", "video", "https://%65vil.example/v.mp4", {"url:https://%65vil.example/v.mp4"}},
      {"host as a number", "image", "https://3232235777/a.png", {"url:https://3232235777/a.png"}},
      {"ipv6 host", "image", "https://[2001:db8::1]/a.png", {"url:https://[2001:db8::1]/a.png"}},
      {"ideographic full stop", "image", "https://evil\xE3\x80\x82" "example/a.png",
       {"url:https://evil\xE3\x80\x82" "example/a.png"}},
      {"tab inside the scheme", "image", "ht\ttps://evil.example/a.png", {"url:ht tps://evil.example/a.png"}},
      {"host that can't be parsed", "image", "https://evil.example%zz/a.png", {"url:https://evil.example%zz/a.png"}},
      {"userinfo on an allowed host", "image", "https://user@cdn.shopify.com/a.png", {}},
      {"zero-padded reference hides a scheme", "text", "<a href=\"&#x000000006a;avascript:x()\">",
       {"tag:<a href=\"javascript:x()\">", "code:a href=\"javascript:x()\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_setting_value(c.key, c.value), c.expected) << c.name;
}

TEST(GuardFindings, JsonValuesUseMemberNames) {
  // The same address appears twice: as an array element under "a", where it is reported, and under
  // "b_link", where the nearest member name exempts it although it sits inside "a". Null, true and
  // 1.5 hold no text to scan.
  const auto value = nlohmann::json::parse(R"({"a": ["https://evil.example", {"b_link": "https://evil.example"}],
                                               "n": null, "t": true, "x": 1.5})");
  // The set starts with an entry to show that the scan adds to the caller's findings and doesn't
  // replace them.
  CodeFindings findings{"js:kept"};
  scan_json_values(value, "", findings);
  EXPECT_EQ(findings, (CodeFindings{"js:kept", "url:https://evil.example"}));
}

}  // namespace
}  // namespace quillmere::theme::guard
