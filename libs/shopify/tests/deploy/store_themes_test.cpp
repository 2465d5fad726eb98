// Reading store themes out of the CLI's output, their interface form, and the
// theme list run against the fake CLI.
#include "quillmere/shopify/deploy/store_themes.h"

#include <gtest/gtest.h>

#include "deploy/deploy_cli_sandbox.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/text/json.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::DeployCliSandbox;
using test::kWithoutToken;
using test::kWithToken;
using Themes = std::vector<StoreTheme>;

// Both addresses are absent. The same value is expected whether the JSON leaves the address out or
// gives it as null.
const StoreTheme kDawn{12, "Dawn", "live", std::nullopt, std::nullopt};

TEST(ParseStoreTheme, NeedsAWholeNonNegativeId) {
  EXPECT_EQ(parse_store_theme(json::parse(R"({"id": 12, "name": "Dawn", "role": "live"})")), kDawn);
  // The largest 64-bit id must survive exactly, which rules out a detour through a signed or
  // floating-point number. A missing name and role become empty text.
  EXPECT_EQ(parse_store_theme(json::parse(R"({"id": 18446744073709551615})")),
            (StoreTheme{18446744073709551615u, "", "", std::nullopt, std::nullopt}));
  // Only the id can make a theme unusable: a number as the name and a null role are read as empty
  // text instead of discarding the theme.
  EXPECT_EQ(parse_store_theme(json::parse(
                R"({"id": 3, "name": 5, "role": null, "preview_url": "https://p", "editor_url": "https://e"})")),
            (StoreTheme{3, "", "", "https://p", "https://e"}));
  // 1e3 is a whole number in value, but the JSON library reads anything with an exponent as
  // floating point, so it is refused like 1.5. The last two aren't objects at all.
  for (const char* bad : {R"({"id": "12"})", R"({"id": -1})", R"({"id": 1.5})", R"({"id": 1e3})", R"({"name": "x"})",
                          R"([12])", R"(12)"}) {
    EXPECT_EQ(parse_store_theme(json::parse(bad)), std::nullopt) << bad;
  }
}

// An empty expected list covers both output without a list and a list that can't be read, as
// parse_cli_json reports no difference between them.
struct ListCase {
  const char* name;
  std::string output;
  Themes expected;
};

class ParseCliJson : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParseCliJson, ReadsTheListFromTheFirstBracket) { EXPECT_EQ(parse_cli_json(GetParam().output), GetParam().expected); }

// Reading starts at the very first "[". In BracketInsideTheNotice that is the one of
// "[recommended]", which isn't valid JSON, so the result is empty although a good list follows. A
// theme with a text id is dropped alone and its neighbours stay, whereas a list cut off in the
// middle yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCliJson,
    ::testing::Values(
        ListCase{"NoticeThenArray", "A new version is available.\n[{\"id\": 12, \"name\": \"Dawn\", \"role\": \"live\"}]\n",
                 {kDawn}},
        ListCase{"BracketInsideTheNotice", "Upgrade [recommended]\n[{\"id\": 12, \"name\": \"Dawn\", \"role\": \"live\"}]",
                 {}},
        ListCase{"IdAsTextLeftOut",
                 R"([{"id": 12, "name": "Dawn", "role": "live"}, {"id": "13", "name": "Copy", "role": "unpublished"}])",
                 {kDawn}},
        ListCase{"NullPreviewUrl", R"([{"id": 12, "name": "Dawn", "role": "live", "preview_url": null}])", {kDawn}},
        ListCase{"ObjectNotList", R"({"id": 12})", {}},
        ListCase{"NoJson", "No themes.\n", {}},
        ListCase{"BrokenJson", "[{\"id\": 12,", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindThemeObject, TakesTheFirstLineWhoseObjectHasAUsableTheme) {
  // The first object has no theme and the second has an id given as text, so both are passed over.
  // The third is taken even though it is indented, runs over several lines and has text after it.
  // Theme 45 is usable too but comes later.
  const std::string output =
      "Uploading files…\n"
      "{\"progress\": 100}\n"
      "  {\"theme\": {\"id\": \"9\"}}\n"
      "  {\"theme\": {\n"
      "    \"id\": 44, \"name\": \"Summer\", \"role\": \"unpublished\",\n"
      "    \"preview_url\": \"https://aurora-coffee.myshopify.com?preview_theme_id=44\"}} trailing\n"
      "{\"theme\": {\"id\": 45}}\n";
  EXPECT_EQ(find_theme_object(output),
            (StoreTheme{44, "Summer", "unpublished", "https://aurora-coffee.myshopify.com?preview_theme_id=44",
                        std::nullopt}));
  // A theme that is a number doesn't count, and neither does a usable one inside a list, since the
  // line has to begin with the object itself.
  EXPECT_EQ(find_theme_object("{\"theme\": 5}\n[{\"theme\": {\"id\": 1}}]\nDone"), std::nullopt);
  EXPECT_EQ(find_theme_object(""), std::nullopt);
}

// The position is a cursor that the caller keeps between calls. The first call finds index 1 and
// the second index 3; the third passes "Unpublished", whose capital letter doesn't match, and
// reaches the end. Further calls stay there instead of starting over.
TEST(FindUnpublishedTheme, WalksTheListInOrder) {
  const Themes themes{{1, "A", "live", {}, {}},
                      {2, "B", "unpublished", {}, {}},
                      {3, "C", "development", {}, {}},
                      {4, "D", "unpublished", {}, {}},
                      {5, "E", "Unpublished", {}, {}}};
  std::size_t position = 0;
  EXPECT_EQ(find_unpublished_theme(themes, position), themes[1]);
  EXPECT_EQ(find_unpublished_theme(themes, position), themes[3]);
  EXPECT_EQ(find_unpublished_theme(themes, position), std::nullopt);
  EXPECT_EQ(find_unpublished_theme(themes, position), std::nullopt);
  EXPECT_EQ(position, themes.size());
}

// The compact text is compared, not parsed JSON, so the order of the members is checked as well.
// Absent addresses are written as null, which keeps the members the same for each theme.
TEST(ThemeToJson, AlwaysFiveMembersInOrder) {
  EXPECT_EQ(text::dump_compact(themes_to_json({kDawn, {44, "Ü", "unpublished", "https://p", "https://e"}})),
            R"([{"id":12,"name":"Dawn","role":"live","previewUrl":null,"editorUrl":null},)"
            R"({"id":44,"name":"Ü","role":"unpublished","previewUrl":"https://p","editorUrl":"https://e"}])");
  EXPECT_EQ(text::dump_compact(themes_to_json({})), "[]");
}

class ListStoreThemes : public ::testing::Test {
 protected:
  DeployCliSandbox sandbox;
};

TEST_F(ListStoreThemes, RunsTheListInTheFolderWithTheToken) {
  // The line before the list shows that the output is read with the same tolerance for notices as
  // in parse_cli_json.
  sandbox.cli.answer("theme list", {{"stdout", "Fetching…\n[{\"id\": 12, \"name\": \"Dawn\", \"role\": \"live\"}]\n"}});
  auto themes = list_store_themes(kWithToken, sandbox.project(), sandbox.settings);
  ASSERT_TRUE(themes) << themes.error();
  EXPECT_EQ(*themes, Themes{kDawn});

  ASSERT_TRUE(list_store_themes(kWithoutToken, sandbox.project(), sandbox.settings));
  const auto runs = sandbox.cli.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].argv, theme_list_args("aurora-coffee.myshopify.com"));
  EXPECT_EQ(runs[0].cwd, sandbox.project().string());
  EXPECT_EQ(runs[0].env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_123");
  // The fake CLI records an unset variable as an empty optional, so this shows that the run
  // without a token passes none on, not even an empty one.
  EXPECT_EQ(runs[1].env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
}

TEST_F(ListStoreThemes, Failures) {
  sandbox.cli.answer("theme list", {{"stderr", "Error: Unauthorized\n"}, {"stdout", "partial\n"}, {"exit", 1}});
  // The error output comes first and the normal output second, joined by one space with their line
  // ends trimmed. The sign-in advice is then added, as the message speaks of a refused login.
  EXPECT_EQ(list_store_themes(kWithToken, sandbox.project(), sandbox.settings).error(),
            "Error: Unauthorized partial" + std::string(CLI_SIGN_IN_HINT));

  sandbox.cli.answer("theme list", {{"sleep_ms", 10000}});
  auto settings = sandbox.settings;
  // The limit is far below the fake's ten seconds, so the call has to end by giving up and the
  // test stays quick.
  settings.limit = 300ms;
  EXPECT_EQ(list_store_themes(kWithToken, sandbox.project(), settings).error(), CLI_TIMED_OUT);

  // Starting again from the sandbox's settings restores the normal limit; otherwise a time-out
  // could hide the failure to start that is wanted here.
  settings = sandbox.settings;
  settings.context = sandbox.box.context({sandbox.box.root() / "empty-bin"});
  auto missing = list_store_themes(kWithToken, sandbox.project(), settings);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("shopify: ")) << missing.error();
}

}  // namespace
}  // namespace quillmere::shopify
