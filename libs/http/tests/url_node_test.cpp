// The URL parser against the table of addresses that matter to the checks, and
// against Node.js's URL over the same table and generated variants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/http/url.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::http {
namespace {

struct Case {
  std::string input;
  const char* href;  // nullptr: no URL
};

const std::vector<Case>& table() {
  static const std::vector<Case> cases = {
      {"https://API.Quillmere.APP/x", "https://api.quillmere.app/x"},
      {"https://polar.sh:443/c", "https://polar.sh/c"},
      {"https://polar.sh:0443/c", "https://polar.sh/c"},
      {"https://polar.sh:80/c", "https://polar.sh:80/c"},
      {"https:\\\\polar.sh\\c\\d", "https://polar.sh/c/d"},
      {"https://polar.sh\\@evil.example/", "https://polar.sh/@evil.example/"},
      {"https://polar.sh@evil.example/c", "https://polar.sh@evil.example/c"},
      {"https://user:pw@polar.sh/c", "https://user:pw@polar.sh/c"},
      {"https://evil.example#@polar.sh/", "https://evil.example/#@polar.sh/"},
      {"https://polar%2Esh/c", "https://polar.sh/c"},
      {"https://pol\tar.sh/c", "https://polar.sh/c"},
      {"https://polar.s\nh/c", "https://polar.sh/c"},
      {"https://\xEF\xBD\x90\xEF\xBD\x8F\xEF\xBD\x8C\xEF\xBD\x81\xEF\xBD\x92.sh/", "https://polar.sh/"},  // full width
      {"https://polar\xE3\x80\x82sh/", "https://polar.sh/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"https://0177.0.0.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://[::FFFF:7F00:1]/", "https://[::ffff:7f00:1]/"},
      {"quillmere://Auth/Callback?code=x", "quillmere://Auth/Callback?code=x"},
      {"QUILLMERE://auth/callback?code=x", "quillmere://auth/callback?code=x"},
      {"quillmere:auth/callback", "quillmere:auth/callback"},
      {"sc://h%41st/", "sc://h%41st/"},
      {"HTTPS://polar.sh", "https://polar.sh/"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://fa\xC3\x9F.example/", "https://xn--fa-hia.example/"},  // non-transitional
      {"https://a_b.example/", "https://a_b.example/"},                 // no STD3 rules
      {"https://-a-.example/", "https://-a-.example/"},
      {"https://a\xE2\x80\x8D" "b.example/", nullptr},  // a joiner outside a joining context
      {"https://polar.sh:65536/", nullptr},
      {"https://pol ar.sh/", nullptr},
      {"https:///", nullptr},
  };
  return cases;
}

TEST(UrlTable, AddressesTheChecksRelyOn) {
  for (const auto& c : table()) {
    auto url = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// The inputs above and their variants: each host and port under several
// schemes, with userinfo and backslashes around it.
std::vector<std::string> differential_inputs() {
  std::vector<std::string> inputs;
  for (const auto& c : table()) inputs.push_back(c.input);
  // Judged by Node.js alone: no DNS length rule, the Bidi rule on a right-to-left label.
  inputs.push_back("https://" + std::string(70, 'a') + ".example/");
  inputs.push_back("https://" + std::string(300, 'b') + "/");
  inputs.push_back("https://\xD7\x90" "1.example/");
  inputs.push_back("https://\xD7\x90" "a.example/");
  const std::vector<std::string> schemes = {"https", "HTTP", "wss", "ftp", "sc", "quillmere", "file"};
  const std::vector<std::string> hosts = {
      "Polar.SH",       "polar%2Esh",     "0x7f.1",       "1.2.3",         "0x100.1",      "[::1]",
      "[1:0::0:2]",     "xn--bcher-kva.example", "b\xC3\xBC" "cher.example", "\xEF\xBC\xA1.example",
      "a..b",           "",               "h%zz",         "exa mple",      "%00",          "a%41",
      "EX\xE3\x80\x82" "com", "256.0.0.1", "09.1",        "foo.09",        "foo.0x",        "@polar.sh",
  };
  const std::vector<std::string> tails = {"", "/", ":443/a", ":0080/b", ":/x", "\\y\\z", "?q=1#f", "/%2e%2E/.."};
  for (const auto& scheme : schemes) {
    for (const auto& host : hosts) {
      for (const auto& tail : tails) {
        // Node's parser (Ada) leaves the path of "sc://h/.." empty where the
        // standard's path state appends an empty segment ("sc://h/"); it is
        // kept out rather than copied.
        const bool special = scheme != "sc" && scheme != "quillmere";
        if (!special && tail.ends_with("..")) continue;
        inputs.push_back(scheme + "://" + host + tail);
      }
      inputs.push_back(scheme + "://u:p@" + host + "/");
      inputs.push_back(scheme + ":\\\\" + host + "\\");
    }
  }
  return inputs;
}

TEST(UrlDifferential, AgreesWithNodeJs) {
  auto version = testing::run_command({"node", "--version"});
  if (version.exit_code != 0) GTEST_SKIP() << "no Node.js on the search path to compare with";
  const int major = std::atoi(version.out.c_str() + (version.out.starts_with("v") ? 1 : 0));
  if (major < 20) GTEST_SKIP() << "Node.js " << version.out << " is older than the URL standard this follows";

  const auto inputs = differential_inputs();
  testing::TempDir dir;
  testing::write_text(dir / "inputs.json", nlohmann::json(inputs).dump());
  testing::write_text(dir / "parse.js",
                      "const fs = require('fs');\n"
                      "const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));\n"
                      "const out = inputs.map(s => { try { return new URL(s).href; } catch (e) { return null; } });\n"
                      "fs.writeFileSync(process.argv[3], JSON.stringify(out));\n");
  auto ran = testing::run_command({"node", (dir / "parse.js").string(), (dir / "inputs.json").string(),
                                   (dir / "outputs.json").string()});
  ASSERT_EQ(ran.exit_code, 0) << ran.out;
  const auto outputs = nlohmann::json::parse(testing::read_text(dir / "outputs.json"));
  ASSERT_EQ(outputs.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto ours = parse_url(inputs[i]);
    if (outputs[i].is_null()) {
      EXPECT_FALSE(ours) << "'" << inputs[i] << "' parsed as " << ours->href() << ", Node.js refuses it";
    } else {
      ASSERT_TRUE(ours) << "'" << inputs[i] << "': " << ours.error() << ", Node.js reads "
                        << outputs[i].get<std::string>();
      EXPECT_EQ(ours->href(), outputs[i].get<std::string>()) << inputs[i];
    }
  }
}

}  // namespace
}  // namespace quillmere::http
