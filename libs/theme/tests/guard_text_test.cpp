// The guard's text forms and host rules: decoder, paths, whitespace, hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard {
namespace {

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(GuardDecode, UncoversHiddenCharacters) {
  const std::vector<DecodeCase> cases = {
      {"plain text is lower-cased", "<SCRIPT>Alert</SCRIPT>", "<script>alert</script>"},
      {"decimal reference of <", "&#60;script", "<script"},
      {"hexadecimal reference of <", "&#x3C;script", "<script"},
      {"reference without semicolon", "&#60script", "<script"},
      {"unicode escape of <", "\\u003cscript", "<script"},
      {"escape in capitals", "\\U003Cscript", "<script"},
      {"escaped letter is lower-cased", "\\u0041", "a"},
      {"surrogate escape stays", "\\ud800x", "/ud800x"},
      {"short escape stays", "\\u12", "/u12"},
      {"escape of character 0", std::string("\\u0000x"), std::string("\0x", 2)},
      {"reference of character 0 stays", "&#0;", "&#0;"},
      {"reference without digits stays", "&#;&#x;", "&#;&#x;"},
      {"seven digits with leading zeros", "&#0000060;", "<"},
      {"eighth digit stays in the text", "&#00000600", "<0"},
      {"hex beyond unicode stays", "&#x110000;", "&#x110000;"},
      {"hex surrogate stays", "&#xd800;", "&#xd800;"},
      {"named entities", "&colon;&tab;&newline;&sol;&lpar;&period;", ":\t\n/(."},
      {"named entity in capitals", "&COLON;&NewLine;", ":\n"},
      {"scheme rebuilt from an entity", "javascript&colon;alert(1)", "javascript:alert(1)"},
      {"unknown entity stays", "&amp;&lt;", "&amp;&lt;"},
      {"doubled backslashes become slashes", "https:\\\\evil.example", "https://evil.example"},
      {"escaped slashes become slash pairs", "https:\\/\\/evil.example", "https:////evil.example"},
      {"lone backslash becomes a slash", "a\\b", "a/b"},
      {"single pass: decoded ampersand not decoded again", "&#38;#60;", "&#60;"},
      {"single pass: decoded backslash not decoded again", "\\u005cu003c", "\\u003c"},
      {"window ends at 12 bytes", "&#x0000000003c;", "&#x0000000003c;"},
      {"multi-byte text kept", "caf\xC3\xA9 &#233;", "caf\xC3\xA9 \xC3\xA9"},
      {"trailing ampersand and backslash", "a&", "a&"},
      {"trailing backslash", "a\\", "a/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_hidden_entities(c.input), c.expected) << c.name;
  }
}

TEST(GuardText, NormalizesPathsAndCollapsesWhitespace) {
  EXPECT_EQ(normalize_guard_path("  ./././Layout\\Checkout.LIQUID \n"), "layout/checkout.liquid");
  EXPECT_EQ(normalize_guard_path(".\\assets\\App.JS"), "assets/app.js");
  EXPECT_EQ(normalize_guard_path("../x"), "../x");

  EXPECT_EQ(collapse_whitespace("  a\t\tb\r\n c  "), "a b c");
  EXPECT_EQ(collapse_whitespace("a\xC2\xA0\xE2\x80\x83\xE3\x80\x80z\xE2\x80\xA8"),
            "a z");                                                // NBSP, em space, ideographic
  EXPECT_EQ(collapse_whitespace("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not White_Space
  EXPECT_EQ(collapse_whitespace(" \n "), "");
}

struct HostCase {
  const char* input;
  std::optional<std::string> host;
};

TEST(GuardHosts, UrlHost) {
  const std::vector<HostCase> cases = {
      {"https://evil.example/x", "evil.example"},
      {"  \"https://Evil.example", "Evil.example"},
      {"'`\"//cdn.example.com/a.js", "cdn.example.com"},
      {"https:evil.example", "evil.example"},
      {"http:///evil.example", "evil.example"},
      {"wss://socket.example:443", "socket.example"},
      {"ws://a.b", "a.b"},
      {"//localhost/x", std::nullopt},
      {"/root/relative.png", std::nullopt},
      {"ftp://files.example", std::nullopt},
      {"https://-bad.example", std::nullopt},
      {"https://example.com.", "example.com"},
      {"HTTPS://upper.example", std::nullopt},  // callers lower-case first
      {"\xC2\xA0https://nbsp.example", "nbsp.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.input), c.host) << c.input;
}

TEST(GuardHosts, HostsInText) {
  using Hosts = std::vector<std::string>;
  EXPECT_EQ(hosts_in_text("//a.example at start"), Hosts{"a.example"});
  EXPECT_EQ(hosts_in_text("src=//b.example x='//c.example' (\"//d.example\")"),
            (Hosts{"b.example", "c.example", "d.example"}));
  EXPECT_EQ(hosts_in_text("see https://e.example and wss://f.example, ,//g.example `//h.example"),
            (Hosts{"e.example", "f.example", "g.example", "h.example"}));
  EXPECT_EQ(hosts_in_text("/path//not.a.host and foo://x.example"), Hosts{});
  EXPECT_EQ(hosts_in_text("\t//a.example\n//a.example //nodot"), Hosts{"a.example"});
  EXPECT_EQ(hosts_in_text("///x.example"), Hosts{});
}

TEST(GuardHosts, HostMatches) {
  EXPECT_TRUE(host_matches("shopify.com", ALLOWED_HOSTS));
  EXPECT_TRUE(host_matches("cdn.shopify.com", ALLOWED_HOSTS));
  EXPECT_TRUE(host_matches("store.myshopify.com", ALLOWED_HOSTS));
  EXPECT_FALSE(host_matches("evilshopify.com", ALLOWED_HOSTS));
  EXPECT_FALSE(host_matches("shopify.com.evil.example", ALLOWED_HOSTS));
  EXPECT_TRUE(host_matches("www.instagram.com", LINK_HOSTS));
  EXPECT_FALSE(host_matches("instagram.com", ALLOWED_HOSTS));
  EXPECT_FALSE(host_matches("notyoutu.be", LINK_HOSTS));
}

}  // namespace
}  // namespace quillmere::theme::guard
