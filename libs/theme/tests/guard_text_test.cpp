// The guard's text forms and host rules: decoder, paths, whitespace, hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard {
namespace {

// Fixes how text and hosts are normalised before anything is judged. The first tests cover
// decoding, paths and whitespace; the others read one host from a single address with url_host(),
// collect several from running text with hosts_in_text(), and match them against the lists with
// host_matches(). The host tests come in two rounds, plain spellings first and then the forms a
// browser would still accept.
struct DecodeCase {
  const char* name;
  std::string input;
  // A std::string, not a C string, because one expected result starts with character 0 and has to
  // be built with an explicit length of 2.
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
      {"reference of character 0 reads as U+FFFD", "&#0;", "\xEF\xBF\xBD"},
      {"reference without digits stays", "&#;&#x;", "&#;&#x;"},
      {"seven digits with leading zeros", "&#0000060;", "<"},
      {"every digit is read, however many", "&#00000600", "\xC9\x98"},
      {"zero-padded hex reference", "&#x000000006a;avascript:", "javascript:"},
      {"zero-padded decimal reference", "&#00000106;avascript:", "javascript:"},
      {"hundreds of leading zeros", "&#" + std::string(300, '0') + "60;", "<"},
      {"c1 range reads as windows-1252", "&#x80;&#150;&#x81;", "\xE2\x82\xAC\xE2\x80\x93\xC2\x81"},
      {"decimal beyond unicode reads as U+FFFD", "&#99999999999999999999;x", "\xEF\xBF\xBDx"},
      {"hex beyond unicode reads as U+FFFD", "&#x110000;", "\xEF\xBF\xBD"},
      {"hex surrogate reads as U+FFFD", "&#xD800;", "\xEF\xBF\xBD"},
      {"named entities", "&colon;&tab;&newline;&sol;&lpar;&period;", ":\t\n/(."},
      {"named entity in capitals", "&COLON;&NewLine;", ":\n"},
      {"scheme rebuilt from an entity", "javascript&colon;alert(1)", "javascript:alert(1)"},
      {"unknown entity stays", "&amp;&lt;", "&amp;&lt;"},
      {"doubled backslashes become slashes", "https:\\\\evil.example", "https://evil.example"},
      {"escaped slashes become slash pairs", "https:\\/\\/evil.example", "https:////evil.example"},
      {"lone backslash becomes a slash", "a\\b", "a/b"},
      {"single pass: decoded ampersand not decoded again", "&#38;#60;", "&#60;"},
      {"single pass: decoded backslash not decoded again", "\\u005cu003c", "\\u003c"},
      {"digits run past the 12-byte window", "&#x0000000003C;", "<"},
      {"named entity must fit the window", "&newline", "&newline"},
      {"multi-byte text kept", "caf\xC3\xA9 &#233;", "caf\xC3\xA9 \xC3\xA9"},
      {"trailing ampersand and backslash", "a&", "a&"},
      {"trailing backslash", "a\\", "a/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_hidden_entities(c.input), c.expected) << c.name;
  }
}

TEST(GuardText, NormalizesPathsAndCollapsesWhitespace) {
  // Shows every step at once: whitespace trimmed, each leading "./" dropped, backslashes turned to
  // slashes, letters lower-cased.
  EXPECT_EQ(normalize_guard_path("  ./././Layout\\Checkout.LIQUID \n"), "layout/checkout.liquid");
  EXPECT_EQ(normalize_guard_path(".\\assets\\App.JS"), "assets/app.js");
  // A parent step is no "./" prefix, so it has to survive whole.
  EXPECT_EQ(normalize_guard_path("../x"), "../x");

  EXPECT_EQ(collapse_whitespace("  a\t\tb\r\n c  "), "a b c");
  // A run of different Unicode spaces collapses to one plain space, and the line separator at the
  // end is trimmed like any trailing space.
  EXPECT_EQ(collapse_whitespace("a\xC2\xA0\xE2\x80\x83\xE3\x80\x80z\xE2\x80\xA8"),
            "a z");                                                // NBSP, em space, ideographic
  EXPECT_EQ(collapse_whitespace("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not White_Space
  EXPECT_EQ(collapse_whitespace(" \n "), "");
}

// nullopt stands for text that isn't taken as an address with a host, which differs from a host
// that is merely odd.
struct HostCase {
  const char* input;
  std::optional<std::string> host;
};

// Leading quotes and spaces are skipped, and http and https work with one, three or no slashes, as
// in browsers. After a bare "//" the host needs a dot, so "//localhost/x" gives none.
TEST(GuardHosts, UrlHost) {
  const std::vector<HostCase> cases = {
      {"https://evil.example/x", "evil.example"},
      {"  \"https://Evil.example", "evil.example"},
      {"'`\"//cdn.example.com/a.js", "cdn.example.com"},
      {"https:evil.example", "evil.example"},
      {"http:///evil.example", "evil.example"},
      {"wss://socket.example:443", "socket.example"},
      {"ws://a.b", "a.b"},
      {"//localhost/x", std::nullopt},
      {"/root/relative.png", std::nullopt},
      {"ftp://files.example", std::nullopt},
      {"https://-bad.example", "-bad.example"},  // browsers don't check hyphens
      {"https://example.com.", "example.com"},
      {"HTTPS://upper.example", "upper.example"},
      {"\xC2\xA0https://nbsp.example", "nbsp.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.input), c.host) << c.input;
}

// Hosts come back in order of first appearance, each one once.
TEST(GuardHosts, HostsInText) {
  using Hosts = std::vector<std::string>;
  EXPECT_EQ(hosts_in_text("//a.example at start"), Hosts{"a.example"});
  EXPECT_EQ(hosts_in_text("src=//b.example x='//c.example' (\"//d.example\")"),
            (Hosts{"b.example", "c.example", "d.example"}));
  EXPECT_EQ(hosts_in_text("see https://e.example and wss://f.example, ,//g.example `//h.example"),
            (Hosts{"e.example", "f.example", "g.example", "h.example"}));
  // Two slashes in the middle of a path, or after a scheme that isn't read, start no address.
  EXPECT_EQ(hosts_in_text("/path//not.a.host and foo://x.example"), Hosts{});
  EXPECT_EQ(hosts_in_text("\t//a.example\n//a.example //nodot"), Hosts{"a.example"});
  // Browsers skip any number of slashes before the host.
  EXPECT_EQ(hosts_in_text("///x.example"), Hosts{"x.example"});
}

// Hosts as a browser would reach them, whatever the spelling.
TEST(GuardHosts, UrlHostReadsHostsAsABrowserDoes) {
  // A host may be written as one number: 3232235777 is 192·2^24 + 168·2^16 + 1·2^8 + 1, so
  // 192.168.1.1. In "0x7f.1" the last part fills the remaining bytes, giving 127.0.0.1. The
  // ideographic and full-width stops count as dots. A space ends the host unless an "@" follows in
  // the same authority, which is why the two rows with a space differ.
  const std::vector<HostCase> cases = {
      {"https://cdn.shopify.com@evil.example/x", "evil.example"},
      {"https://cdn.shopify.com:pw@evil.example/x", "evil.example"},
      {"https://cdn.shopify.com @evil.example/x", "evil.example"},
      {"https://a@cdn.shopify.com/x", "cdn.shopify.com"},
      {"https://%65vil.example/", "evil.example"},
      {"https://3232235777/", "192.168.1.1"},
      {"//0x7f.1/x", "127.0.0.1"},
      {"https://[2001:db8::1]/", "[2001:db8::1]"},
      {"https://evil\xE3\x80\x82" "example/", "evil.example"},
      {"https://evil\xEF\xBC\x8E" "example/", "evil.example"},
      {"ht\ttps://evil.example/", "evil.example"},
      {"h\nttps\r\n://evil.exa\nmple/", "evil.example"},
      {"https:/evil.example", "evil.example"},
      {"https:\\\\evil.example", "evil.example"},
      {"ht{% if true %}{% endif %}tps://evil.example", "evil.example"},
      {"https://cdn.shopify.com:443/x", "cdn.shopify.com"},
      {"\"https://cdn.shopify.com\"", "cdn.shopify.com"},
      {"https://cdn.shopify.com./x", "cdn.shopify.com"},
      {"https://example.com is our site", "example.com"},
      // A host that can't be parsed is named as written; it matches no list.
      {"https://evil.example%zz/", "evil.example%zz"},
      {"https://{% if a %}cdn.shopify.com{% else %}evil.example{% endif %}/x",
       "{% if a %}cdn.shopify.com{% else %}evil.example{% endif %}"},
      {"https://", std::nullopt},
      {"// New arrivals", std::nullopt},
      {"//todo: fix", std::nullopt},
      {"mailto:me@evil.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.input), c.host) << c.input;
}

TEST(GuardHosts, HostsInTextReadsHostsAsABrowserDoes) {
  using Hosts = std::vector<std::string>;
  EXPECT_EQ(hosts_in_text("a.png 1x, https://cdn.shopify.com@evil.example/b.png 2x"), Hosts{"evil.example"});
  EXPECT_EQ(hosts_in_text("a.png 1x, https:evil.example/b.png 2x"), Hosts{"evil.example"});
  EXPECT_EQ(hosts_in_text("x='ht\ttps://evil.example/'"), Hosts{"evil.example"});
  EXPECT_EQ(hosts_in_text("url(https://evil\xE3\x80\x82" "example)"), Hosts{"evil.example"});
  // The bracketed "//[::1]" has no scheme and isn't counted, while the next line's address has one
  // and is.
  EXPECT_EQ(hosts_in_text("src=//3232235777/x [//[::1]/y]"), Hosts{"192.168.1.1"});
  EXPECT_EQ(hosts_in_text("fetch(\"https://[::1]:8080/y\")"), Hosts{"[::1]"});
  // A line break ends a URL in a srcset list but not in an attribute: both readings count.
  EXPECT_EQ(hosts_in_text("'https://cdn.shopify.com\n@evil.example'"), (Hosts{"evil.example", "cdn.shopify.com"}));
  // After a scheme a host that can't be parsed counts; without one it is likely no URL.
  EXPECT_EQ(hosts_in_text("see https://evil%zz.example and //other%zz.example"), Hosts{"evil%zz.example"});
  // The "ws:" that ends "news:" is no scheme, and "ws:y" has neither slashes nor a dot to mark a
  // host.
  EXPECT_EQ(hosts_in_text("news:x ws:y"), Hosts{});
}

TEST(GuardHosts, HostMatches) {
  EXPECT_TRUE(host_matches("shopify.com", ALLOWED_HOSTS));
  EXPECT_TRUE(host_matches("cdn.shopify.com", ALLOWED_HOSTS));
  // The list itself covers every shop address. Narrowing that to the theme's own store is left to
  // is_allowed_host(), so a match here isn't enough to allow a host.
  EXPECT_TRUE(host_matches("store.myshopify.com", ALLOWED_HOSTS));
  // A match has to begin at a dot or at the start of the host and run to its end; sharing the last
  // letters isn't enough, and neither is holding the name in the middle.
  EXPECT_FALSE(host_matches("evilshopify.com", ALLOWED_HOSTS));
  EXPECT_FALSE(host_matches("shopify.com.evil.example", ALLOWED_HOSTS));
  EXPECT_TRUE(host_matches("www.instagram.com", LINK_HOSTS));
  // The lists are separate: a host that may be linked to isn't thereby one to load from.
  EXPECT_FALSE(host_matches("instagram.com", ALLOWED_HOSTS));
  EXPECT_FALSE(host_matches("notyoutu.be", LINK_HOSTS));
}

}  // namespace
}  // namespace quillmere::theme::guard
