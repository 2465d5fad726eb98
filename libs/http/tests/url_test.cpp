// URLs read as browsers read them: the URL standard's parsing cases, hosts,
// accessors and the form encoding.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillmere/http/url.h"

namespace quillmere::http {
namespace {

struct ParseCase {
  std::string input;
  const char* base;  // nullptr: parsed as an absolute URL
  const char* href;  // nullptr: the parse must fail
};

void expect_cases(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    Result<Url> url = fail("no base");
    if (c.base == nullptr) {
      url = parse_url(c.input);
    } else {
      auto base = parse_url(c.base);
      ASSERT_TRUE(base) << c.base;
      url = parse_url(c.input, *base);
    }
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << "'" << c.input << "' parsed as " << url->href();
    } else {
      ASSERT_TRUE(url) << "'" << c.input << "': " << url.error();
      EXPECT_EQ(url->href(), c.href) << c.input;
      // The serialised form reads back as itself.
      auto again = parse_url(url->href());
      ASSERT_TRUE(again) << url->href();
      EXPECT_EQ(again->href(), url->href());
    }
  }
}

constexpr const char* kBase = "http://example.org/foo/bar";

TEST(UrlParse, SchemesWhitespaceAndUserinfo) {
  expect_cases({
      {"http://example\t.\norg", kBase, "http://example.org/"},
      {"ht\ttps://evil.example/", nullptr, "https://evil.example/"},
      {"ht\r\ntps://evil.example/", nullptr, "https://evil.example/"},
      {" \x01\x1f https://example.com/ \x7f", nullptr, "https://example.com/%20%7F"},
      {"HTTP://EXAMPLE.COM/A?B#C", nullptr, "http://example.com/A?B#C"},
      {"http://user:pass@foo:21/bar;par?b#c", kBase, "http://user:pass@foo:21/bar;par?b#c"},
      {"https://cdn.shopify.com@evil.example/x", nullptr, "https://cdn.shopify.com@evil.example/x"},
      {"https://test:@test", nullptr, "https://test@test/"},
      {"https://:@test", nullptr, "https://test/"},
      {"non-special://test:@test/x", nullptr, "non-special://test@test/x"},
      {"http://&a:foo(b]c@d:2/", nullptr, "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", nullptr, "http://:%3A%40c@d:2/"},
      {"http://foo.com:b@d/", nullptr, "http://foo.com:b@d/"},
      {"http://%25DOMAIN:foobar@foodomain.com/", nullptr, "http://%25DOMAIN:foobar@foodomain.com/"},
      {"http:a:@www.example.com", nullptr, "http://a@www.example.com/"},
      {"http://@www.example.com", nullptr, "http://www.example.com/"},
      {"http://user:pass@/", nullptr, nullptr},
      {"http:@:www.example.com", nullptr, nullptr},
      {"http://@:www.example.com", nullptr, nullptr},
      {"https://@", nullptr, nullptr},
      {"https://", nullptr, nullptr},
      {"http://", nullptr, nullptr},
      {"not a url", nullptr, nullptr},
      {"/relative/without/base", nullptr, nullptr},
      {"http:\\\\www.google.com\\foo", nullptr, "http://www.google.com/foo"},
      {"http:\\\\a\\b:c\\d@foo.com\\", nullptr, "http://a/b:c/d@foo.com/"},
      {"https:evil.example", nullptr, "https://evil.example/"},
      {"http:///evil.example", nullptr, "http://evil.example/"},
      {"http:foo.com", kBase, "http://example.org/foo/foo.com"},
      {"ftp:example.com/", kBase, "ftp://example.com/"},
      {"madeupscheme:example.com/", kBase, "madeupscheme:example.com/"},
      {"lolscheme:x x#x x", nullptr, "lolscheme:x x#x%20x"},
      {"a:\t foo.com", kBase, "a: foo.com"},
      {"tel:1234567890", nullptr, "tel:1234567890"},
      {"urn:ietf:rfc:2648", nullptr, "urn:ietf:rfc:2648"},
      {"git+https://github.com/foo/bar", nullptr, "git+https://github.com/foo/bar"},
      {"redis://foo:bar@somehost:6379/0?baz=bam&qux=baz", nullptr, "redis://foo:bar@somehost:6379/0?baz=bam&qux=baz"},
      {"sc://\xC3\xB1?x", nullptr, "sc://%C3%B1?x"},
      {"sc://faß.ExAmPlE/", nullptr, "sc://fa%C3%9F.ExAmPlE/"},
      {"sc://x y/", nullptr, nullptr},
  });
}

TEST(UrlParse, Ports) {
  expect_cases({
      {"http://f:/c", nullptr, "http://f/c"},
      {"http://f:00000000000000/c", nullptr, "http://f:0/c"},
      {"http://f:00000000000000000000080/c", nullptr, "http://f/c"},
      {"http://f:\n/c", nullptr, "http://f/c"},
      {"http://foo:80/", nullptr, "http://foo/"},
      {"http://foo:81/", nullptr, "http://foo:81/"},
      {"https://foo:443/", nullptr, "https://foo/"},
      {"https://foo:80/", nullptr, "https://foo:80/"},
      {"ws://foo:80/", nullptr, "ws://foo/"},
      {"wss://foo:443/", nullptr, "wss://foo/"},
      {"ftp://foo:21/", nullptr, "ftp://foo/"},
      {"httpa://foo:80/", nullptr, "httpa://foo:80/"},
      {"https://x:65535", nullptr, "https://x:65535/"},
      {"https://x:65536", nullptr, nullptr},
      {"http://f:999999999999999999999/c", nullptr, nullptr},
      {"http://f:b/c", nullptr, nullptr},
      {"http://f: /c", nullptr, nullptr},
      {"http://f:-80/", nullptr, nullptr},
      {"http://:80/", nullptr, nullptr},
  });
}

TEST(UrlParse, Hosts) {
  expect_cases({
      {"https://%65vil.example/", nullptr, "https://evil.example/"},
      {"http://ex%41mple.COM", nullptr, "http://example.com/"},
      {"https://evil\xE3\x80\x82" "example/", nullptr, "https://evil.example/"},  // U+3002
      {"https://evil\xEF\xBC\x8E" "example/", nullptr, "https://evil.example/"},  // U+FF0E
      {"https://evil\xEF\xBD\xA1" "example/", nullptr, "https://evil.example/"},  // U+FF61
      {"https://evil%E3%80%82example/", nullptr, "https://evil.example/"},
      {"https://\xEF\xBC\xA7\xEF\xBD\x8F.com", nullptr, "https://go.com/"},  // fullwidth letters
      {"http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com", nullptr, "http://googoo.com/"},
      {"http://\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD", nullptr, "http://xn--6qqa088eba/"},
      {"https://faß.ExAmPlE/", nullptr, "https://xn--fa-hia.example/"},
      {"http://-foo.bar", nullptr, "http://-foo.bar/"},
      {"http://www/foo%2Ehtml", nullptr, "http://www/foo%2Ehtml"},
      {"http://GOO \xE3\x80\x80goo.com", nullptr, nullptr},
      {"http://\xEF\xBF\xBEzyx.com", nullptr, nullptr},
      {"http://%ef%b7%90zyx.com", nullptr, nullptr},
      {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", nullptr, nullptr},  // fullwidth "%41"
      {"http://%zz%66%a.com", nullptr, nullptr},
      {"http://%25", nullptr, nullptr},
      {"http://hello%00", nullptr, nullptr},
      {"http://a.b.c.xn--pokxncvks", nullptr, nullptr},
      {"http://a<b", nullptr, nullptr},
      {"http://a^b", nullptr, nullptr},
      {"http://a|b/", nullptr, nullptr},
      {"https://x x:12", nullptr, nullptr},
      {"https://evil.example%00.cdn.shopify.com/", nullptr, nullptr},
  });
}

TEST(UrlParse, Ipv4NumberForms) {
  expect_cases({
      {"https://3232235777/", nullptr, "https://192.168.1.1/"},
      {"http://4294967295", nullptr, "http://255.255.255.255/"},
      {"http://192.0x00A80001", nullptr, "http://192.168.0.1/"},
      {"http://0Xc0.0250.01", nullptr, "http://192.168.0.1/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01", nullptr, "http://192.168.0.1/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01%2e", nullptr, "http://192.168.0.1/"},
      {"http://0x7f.1", nullptr, "http://127.0.0.1/"},
      {"http://1.2.3", nullptr, "http://1.2.0.3/"},
      {"http://1.0x10000", nullptr, "http://1.1.0.0/"},
      {"http://1.2.3.4.", nullptr, "http://1.2.3.4/"},
      {"https://0x.0x.0", nullptr, "https://0.0.0.0/"},
      {"http://0", nullptr, "http://0.0.0.0/"},
      {"http://foo.09.bar/", nullptr, "http://foo.09.bar/"},
      {"http://4294967296", nullptr, nullptr},
      {"http://0xffffffff1", nullptr, nullptr},
      {"http://256.256.256.256", nullptr, nullptr},
      {"http://192.168.0.257", nullptr, nullptr},
      {"http://1.2.3.4.5", nullptr, nullptr},
      {"http://0..0x300/", nullptr, nullptr},
      {"http://1.2.3.08", nullptr, nullptr},
      {"http://09.2.3.4", nullptr, nullptr},
      {"http://0x100.2.3.4", nullptr, nullptr},
      {"http://foo.1.2.3.4", nullptr, nullptr},
      {"http://foo.09", nullptr, nullptr},
      {"http://foo.0x4", nullptr, nullptr},
      {"http://foo.0x", nullptr, nullptr},
      {"http://0999999999999999999/", nullptr, nullptr},
      {"http://foo.0XFfFfFfFfFfFfFfFfFfAcE123", nullptr, nullptr},
      {"http://\xF0\x9F\x92\xA9.123/", nullptr, nullptr},
      {"http://192.168.0.1 hello", nullptr, nullptr},
      {"non-special://3232235777/", nullptr, "non-special://3232235777/"},
  });
}

TEST(UrlParse, Ipv6) {
  expect_cases({
      {"https://[2001:db8::1]/", nullptr, "https://[2001:db8::1]/"},
      {"https://[2001:0DB8:0:0:0:0:0:1]:443/", nullptr, "https://[2001:db8::1]/"},
      {"http://[1:0::]", nullptr, "http://[1::]/"},
      {"http://[::1]", nullptr, "http://[::1]/"},
      {"http://[::]", nullptr, "http://[::]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", nullptr, "http://[::d01:4403]/"},
      {"http://[::127.0.0.1]", nullptr, "http://[::7f00:1]/"},
      {"http://[::ffff:192.168.1.1]", nullptr, "http://[::ffff:c0a8:101]/"},
      {"http://[1:0:0:2::3:0]", nullptr, "http://[1::2:0:0:3:0]/"},
      {"http://[0:1:0:1:0:1:0:1]", nullptr, "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[1:0:1:0:1:0:1:0]", nullptr, "http://[1:0:1:0:1:0:1:0]/"},
      {"http://[1:0:0:2:0:0:0:3]", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[2001::1]:80", nullptr, "http://[2001::1]/"},
      {"sc://[1:0::2]/", nullptr, "sc://[1::2]/"},
      {"http://[::1.2.3.]", nullptr, nullptr},
      {"http://[::1.2.]", nullptr, nullptr},
      {"http://[::.1.2]", nullptr, nullptr},
      {"http://[::127.0.0.0.1]", nullptr, nullptr},
      {"http://[::1.2.3.4x]", nullptr, nullptr},
      {"http://[::01.2.3.4]", nullptr, nullptr},
      {"http://[1::2::3]", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7]", nullptr, nullptr},
      {"http://[12345::]", nullptr, nullptr},
      {"http://[:1]", nullptr, nullptr},
      {"http://[1:]", nullptr, nullptr},
      {"http://[www.google.com]/", nullptr, nullptr},
      {"http://[1::2]:3:4", nullptr, nullptr},
      {"http://2001::1", nullptr, nullptr},
      {"http://2001::1]", nullptr, nullptr},
      {"http://[2001::1", nullptr, nullptr},
  });
}

TEST(UrlParse, PathsQueriesAndFragments) {
  expect_cases({
      {"http://f:21/ b ? d # e ", kBase, "http://f:21/%20b%20?%20d%20#%20e"},
      {"http://example.com/foo/%2e%2", nullptr, "http://example.com/foo/%2e%2"},
      {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", nullptr, "http://example.com/%2e.bar"},
      {"http://example.com////../..", nullptr, "http://example.com//"},
      {"http://example.com/foo/bar//../..", nullptr, "http://example.com/foo/"},
      {"http://example.com/foo/bar//..", nullptr, "http://example.com/foo/bar/"},
      {"http://example.com/foo/../ton/../../a", nullptr, "http://example.com/a"},
      {"http://example.com/foo/..", nullptr, "http://example.com/"},
      {"http://example.com/foo/..bar", nullptr, "http://example.com/foo/..bar"},
      {"http://example.com/foo/%2E", nullptr, "http://example.com/foo/"},
      {"http://example.com/././foo", nullptr, "http://example.com/foo"},
      {"http://example.com/./.foo", nullptr, "http://example.com/.foo"},
      {"http://example.com/foo\t\xC2\x91%91", nullptr, "http://example.com/foo%C2%91%91"},
      {"http://example.com/foo%00%51", nullptr, "http://example.com/foo%00%51"},
      {"http://example.com/(%28:%3A%29)", nullptr, "http://example.com/(%28:%3A%29)"},
      {"http://example.com\\\\foo\\\\bar", nullptr, "http://example.com//foo//bar"},
      {"http://example.com/a\"<>`{}|", nullptr, "http://example.com/a%22%3C%3E%60%7B%7D|"},
      {std::string("https://x/\0y", 12), nullptr, "https://x/%00y"},
      {"https://example.com?a'b", nullptr, "https://example.com/?a%27b"},
      {"non-special://x?a'b", nullptr, "non-special://x?a'b"},
      {"http://example.com/?q=\"<>`#\"<>`", nullptr, "http://example.com/?q=%22%3C%3E`#%22%3C%3E%60"},
      {"http://www.google.com/foo?bar=baz# \xC2\xBB", nullptr, "http://www.google.com/foo?bar=baz#%20%C2%BB"},
      {"data:test# \xC2\xBB", nullptr, "data:test#%20%C2%BB"},
      {"http://foo/path;a??e#f#g", nullptr, "http://foo/path;a??e#f#g"},
      {"http://foo/abcd#foo?bar", nullptr, "http://foo/abcd#foo?bar"},
      {"foo://///////bar.com/", nullptr, "foo://///////bar.com/"},
      {"foo:////://///", nullptr, "foo:////://///"},
      {"non-spec:/.//", nullptr, "non-spec:/.//"},
      {"non-spec:/a/..//path", nullptr, "non-spec:/.//path"},
  });
}

TEST(UrlParse, ReferencesAgainstABase) {
  expect_cases({
      {"", kBase, "http://example.org/foo/bar"},
      {"  \t", kBase, "http://example.org/foo/bar"},
      {" foo.com  ", kBase, "http://example.org/foo/foo.com"},
      {"\t   :foo.com   \n", kBase, "http://example.org/foo/:foo.com"},
      {":", kBase, "http://example.org/foo/:"},
      {"#", kBase, "http://example.org/foo/bar#"},
      {"#\xCE\xB2", kBase, "http://example.org/foo/bar#%CE%B2"},
      {"?", kBase, "http://example.org/foo/bar?"},
      {"/", kBase, "http://example.org/"},
      {"/a/ /c", kBase, "http://example.org/a/%20/c"},
      {"/a%2fc", kBase, "http://example.org/a%2fc"},
      {"//foo/bar", kBase, "http://foo/bar"},
      {"\\\\evil.example/x", kBase, "http://evil.example/x"},
      {"/\\evil.example/x", kBase, "http://evil.example/x"},
      {"http:/example.com/", kBase, "http://example.org/example.com/"},
      {"https:/example.com/", kBase, "https://example.com/"},
      {"madeupscheme:/example.com/", kBase, "madeupscheme:/example.com/"},
      {"http::@c:29", kBase, "http://example.org/foo/:@c:29"},
      {"[61:24:74]:98", kBase, "http://example.org/foo/[61:24:74]:98"},
      {"c:/foo", kBase, "c:/foo"},
      {"../../../x", "https://a.test/1/2/3", "https://a.test/x"},
      {"///", "sc://x/", "sc:///"},
      {"////x/", "sc://x/", "sc:////x/"},
      {"..//path", "non-spec:/p", "non-spec:/.//path"},
      {"#x", "mailto:someone@example.com", "mailto:someone@example.com#x"},
      {"x", "mailto:someone@example.com", nullptr},
  });
}

TEST(UrlParse, FileUrls) {
  constexpr const char* kFileBase = "file:///tmp/mock/path";
  expect_cases({
      {"file:c:\\foo\\bar.html", kFileBase, "file:///c:/foo/bar.html"},
      {"  File:c|////foo\\bar.html", kFileBase, "file:///c:////foo/bar.html"},
      {"C|/foo/bar", kFileBase, "file:///C:/foo/bar"},
      {"/C|\\foo\\bar", kFileBase, "file:///C:/foo/bar"},
      {"//C|/foo/bar", kFileBase, "file:///C:/foo/bar"},
      {"//server/file", kFileBase, "file://server/file"},
      {"\\\\server\\file", kFileBase, "file://server/file"},
      {"test", kFileBase, "file:///tmp/mock/test"},
      {"file:test", kFileBase, "file:///tmp/mock/test"},
      {"//", kFileBase, "file:///"},
      {"file://localhost/test", nullptr, "file:///test"},
      {"file://test", nullptr, "file://test/"},
      {"file:///home/me", nullptr, "file:///home/me"},
      {"file://C:/x/../..", nullptr, "file:///C:/"},
      {"file://a%zz/", nullptr, nullptr},
  });
}

TEST(UrlAccessors, ReadTheParts) {
  auto url = parse_url("HTTPS://user:p%40ss@Example.COM:8443/a/../b/./c?x=1&y=%20#frag");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->host_kind(), HostKind::domain);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->effective_port(), 8443);
  EXPECT_EQ(url->path(), "/b/c");
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(url->query(), "x=1&y=%20");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_EQ(url->href(), "https://user:p%40ss@example.com:8443/b/c?x=1&y=%20#frag");

  auto plain = parse_url("https://example.com");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->effective_port(), 443);
  EXPECT_EQ(plain->path(), "/");
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);

  auto empty_parts = parse_url("https://example.com/?#");
  ASSERT_TRUE(empty_parts);
  EXPECT_EQ(empty_parts->query(), "");
  EXPECT_EQ(empty_parts->fragment(), "");

  auto mail = parse_url("mailto:someone@example.com?subject=hi");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_EQ(mail->host_kind(), HostKind::none);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->path(), "someone@example.com");
  EXPECT_EQ(mail->origin(), "null");

  struct KindCase {
    const char* input;
    HostKind kind;
    const char* host;
  } kinds[] = {
      {"http://10.1.2.3/", HostKind::ipv4, "10.1.2.3"},
      {"http://[::1]:8080/", HostKind::ipv6, "[::1]"},
      {"file:///etc/hosts", HostKind::empty, ""},
      {"sc://Opaque%41/", HostKind::opaque, "Opaque%41"},
  };
  for (const auto& k : kinds) {
    auto parsed = parse_url(k.input);
    ASSERT_TRUE(parsed) << k.input;
    EXPECT_EQ(parsed->host_kind(), k.kind) << k.input;
    EXPECT_EQ(parsed->host(), k.host) << k.input;
  }
}

TEST(UrlParse, ErrorsSayWhatIsWrong) {
  EXPECT_EQ(parse_url("example.com/x").error(), "the URL has no scheme");
  EXPECT_EQ(parse_url("https://x:99999/").error(), "the URL's port is out of range");
  EXPECT_EQ(parse_url("https://[::1/").error(), "the host's IPv6 address isn't closed by \"]\"");
  EXPECT_EQ(parse_url("https://a b/").error(), "the host has a character hosts can't have");
}

TEST(UrlHost, ParsesAHostAlone) {
  EXPECT_EQ(parse_host("evil\xE3\x80\x82" "example"), "evil.example");
  EXPECT_EQ(parse_host("%65vil.EXAMPLE"), "evil.example");
  EXPECT_EQ(parse_host("3232235777"), "192.168.1.1");
  EXPECT_EQ(parse_host("[2001:db8:0::1]"), "[2001:db8::1]");
  EXPECT_FALSE(parse_host(""));
  EXPECT_FALSE(parse_host("a b"));
  EXPECT_FALSE(parse_host("[::1"));
}

TEST(UrlForm, EncodesAndDecodesAsBrowsersDo) {
  const FormFields fields = {{"a b", "c&d=e"}, {"\xC3\xA9", "~*-._!'()"}, {"", "+"}};
  const std::string encoded = form_urlencode(fields);
  EXPECT_EQ(encoded, "a+b=c%26d%3De&%C3%A9=%7E*-._%21%27%28%29&=%2B");
  EXPECT_EQ(form_urldecode(encoded), fields);

  EXPECT_EQ(form_urldecode("a+b=1&&noeq&=v&x=%zz%C3%A9&y=%FF&k=a=b"),
            (FormFields{{"a b", "1"}, {"noeq", ""}, {"", "v"}, {"x", "%zz\xC3\xA9"}, {"y", "\xEF\xBF\xBD"},
                        {"k", "a=b"}}));
  EXPECT_EQ(form_urldecode(""), FormFields{});

  EXPECT_EQ(percent_encode_component("a b/\xC3\xBC?&=~!'()*"), "a%20b%2F%C3%BC%3F%26%3D~!'()*");
  EXPECT_EQ(percent_decode("%41%4a%zz%"), "AJ%zz%");
}

}  // namespace
}  // namespace quillmere::http
