// No script from a reply or a page runs in the main window. Three ways in,
// each closed here (the chat's own rendering of such text is the web
// interface's test, tests/security.test.tsx):
// - the bridge hands every answer, channel message and event to the page as a
//   script; hostile text in them must arrive as data, run in a JavaScript
//   engine to be sure;
// - every page the application serves carries a policy that lets only its
//   own files run, never inline or evaluated script, plugins or other hosts;
// - the main window never leaves the interface for another page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/config.h"
#include "app/embedded.h"
#include "quillmere/shell/bridge.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"
#include "real_app.h"

namespace quillmere::security {
namespace {

using shell::Json;

// Runs each script in a fresh Node.js context whose window.__QUILLMERE__
// only records its calls; answers, per script, the calls and whether
// anything else ran.
constexpr const char* kRunner = R"JS(
const vm = require('vm');
const fs = require('fs');
const scripts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = scripts.map((script) => {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  const window = { __QUILLMERE__: { _answer: record('answer'), _channel: record('channel'), _event: record('event') } };
  const context = vm.createContext({ window });
  window.window = window;
  let error = null;
  try { vm.runInContext(script, context, { timeout: 1000 }); } catch (e) { error = String(e); }
  const pwned = context.__pwned !== undefined || window.__pwned !== undefined;
  return { calls, pwned, error };
});
process.stdout.write(JSON.stringify(out));
)JS";

std::vector<std::string> hostile_texts() {
  return {
      "\"); window.__pwned = 1; (\"",
      "'); window.__pwned = 1; ('",
      "</script><script>window.__pwned = 1</script>",
      "\xE2\x80\xA8window.__pwned = 1\xE2\x80\xA9",  // LINE and PARAGRAPH SEPARATOR
      "${window.__pwned = 1}`",
      "\\\"); window.__pwned = 1; //",
      std::string("nul \0 byte\"); window.__pwned = 1; (\"", 33),
      "\xff\xfe\"); window.__pwned = 1; (\"",  // not UTF-8
      "<!-- window.__pwned = 1 -->",
      "*/ window.__pwned = 1; /*",
  };
}

void bridge_scripts_carry_data_only() {
  const auto texts = hostile_texts();
  std::vector<std::pair<std::string, Json>> cases;  // the script and the value the page must get
  for (const auto& text : texts) {
    const Json reply = {{"type", "delta"}, {"text", text}, {text, text}};
    const Json received = Json::parse(shell::dump_json(reply));
    cases.emplace_back(shell::answer_script(7, true, reply), received);
    cases.emplace_back(shell::answer_script(7, false, Json(text)), Json::parse(shell::dump_json(Json(text))));
    cases.emplace_back(shell::channel_script(3, 9, reply), received);
    cases.emplace_back(shell::event_script(4, 5, "agent://event", reply), received);
  }
  testing::TempDir dir;
  Json scripts = Json::array();
  for (const auto& [script, value] : cases) scripts.push_back(Json(script));
  testing::write_text(dir / "runner.js", kRunner);
  testing::write_text(dir / "scripts.json", shell::dump_json(scripts));
  const auto run = testing::run_command({testing::real_node().string(), (dir / "runner.js").string(),
                                         (dir / "scripts.json").string()});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const Json results = Json::parse(run.out);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& result = results[i];
    const auto& [script, value] = cases[i];
    SCOPED_TRACE(script);
    EXPECT_FALSE(result["pwned"].get<bool>()) << "the text ran as script";
    EXPECT_TRUE(result["error"].is_null()) << result["error"];
    ASSERT_EQ(result["calls"].size(), 1u) << result["calls"];
    const auto& call = result["calls"][0];
    // The page gets the value itself: last argument of the one call (an
    // event's payload inside its body).
    const Json& got = call[0] == "event" ? call.back()["payload"] : call.back();
    EXPECT_EQ(got, value);
  }
}

// The policy's sources for `directive`; none when the directive is absent.
std::optional<std::vector<std::string>> sources_of(const std::string& policy, const std::string& directive) {
  std::size_t at = 0;
  while (at < policy.size()) {
    auto end = policy.find(';', at);
    if (end == std::string::npos) end = policy.size();
    std::istringstream words(policy.substr(at, end - at));
    std::string name;
    words >> name;
    if (name == directive) {
      std::vector<std::string> out;
      for (std::string word; words >> word;) out.push_back(word);
      return out;
    }
    at = end + 1;
  }
  return std::nullopt;
}

void every_page_served_allows_only_its_own_scripts() {
  const auto context = desktop::generate_context(desktop::interface_assets());
  std::vector<std::string> paths = {"/", "/index.html", "/settings", "/projects/p1?x=1#y", "/%2e%2e/index.html",
                                    "/does-not-exist.js", "//evil.example/"};
  for (const auto& file : context.assets.files) paths.emplace_back(file.path);
  std::size_t pages = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const auto response = context.serve(path);
    if (response.status != 200 || !response.content_type.starts_with("text/html")) {
      // Only pages run scripts; anything else is served as what it is.
      EXPECT_FALSE(response.content_type.starts_with("image/svg")) << "an SVG document can carry script";
      continue;
    }
    ++pages;
    std::optional<std::string> policy;
    for (const auto& [name, value] : response.headers)
      if (name == "Content-Security-Policy") policy = value;
    ASSERT_TRUE(policy) << "a page without a policy";
    const auto scripts = sources_of(*policy, "script-src").value_or(*sources_of(*policy, "default-src"));
    for (const auto& source : scripts) {
      EXPECT_TRUE(source == "'self'" || source.starts_with("'sha256-")) << "script-src " << source;
    }
    EXPECT_EQ(sources_of(*policy, "default-src"), std::vector<std::string>{"'self'"});
    EXPECT_EQ(sources_of(*policy, "object-src"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(sources_of(*policy, "base-uri"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(sources_of(*policy, "frame-ancestors"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(sources_of(*policy, "form-action"), std::vector<std::string>{"'none'"});
    // Frames fall back to default-src: no page of another host may sit in
    // the main window, where it could reach the bridge.
    for (const char* frames : {"frame-src", "child-src"}) {
      auto given = sources_of(*policy, frames);
      if (given) {
        for (const auto& source : *given) EXPECT_TRUE(source == "'self'" || source == "'none'") << frames << " " << source;
      }
    }
    // The page's own script tags load only its own files.
    const std::string& html = response.body;
    for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
      const auto tag = html.substr(at, html.find('>', at) - at);
      EXPECT_EQ(tag.find("://"), std::string::npos) << tag;
      EXPECT_EQ(tag.find("src=\"//"), std::string::npos) << tag;
    }
  }
  EXPECT_GT(pages, 0u);
}

TEST(Security, NoScriptFromAReplyOrAPageRunsInTheMainWindow) {
  {
    SCOPED_TRACE("the bridge's scripts");
    bridge_scripts_carry_data_only();
  }
  {
    SCOPED_TRACE("the served pages' policy");
    every_page_served_allows_only_its_own_scripts();
  }

  const auto sandbox = sandbox_root();
  if (!sandbox) GTEST_SKIP() << "the main window's part needs the sandbox of testing/security/run.sh";
  SCOPED_TRACE("the main window's navigation");
  const struct {
    const char* url;
    bool shown;
  } pages[] = {
      {"qmapp://localhost/settings", true},
      {"about:blank", true},
      {"http://127.0.0.1:9292/", false},
      {"https://evil.example/", false},
      {"javascript:window.__pwned=1", false},
      {"data:text/html,<script>window.__pwned=1</script>", false},
      {"file:///etc/passwd", false},
      {"blob:qmapp://localhost/1234", false},
      {"qmapp://evil/", false},
      {"qmapp://localhost.evil/", false},
      {"qmapp://localhost@evil/", false},
      {"QMAPP://evil/", false},
      {"view-source:qmapp://localhost/", false},
      {"qmapp:evil", false},
  };
  testing::FakeService service;
  RealApp app(service);
  app.run([&] {
    for (const auto& page : pages) {
      const bool shown = app.main().navigate(page.url);
      EXPECT_EQ(shown, page.shown) << page.url;
      if (shown) app.main().navigate("qmapp://localhost/");
    }
  });
}

}  // namespace
}  // namespace quillmere::security
