// The commands the dispatcher answers itself.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/app_commands.h"
#include "dispatch_fixture.h"

namespace quillmere::desktop {
namespace {

using shell::Json;

// Appends whole pieces, so a multi-byte character is never split; the size in bytes is
// piece.size() * times.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Compared as text to fix the key order too. The version is a literal and has to follow the one
// the command answers.
TEST(AppInfo, AnswersThePlatformAndVersionInOrder) {
  DispatchApp app;
  app.within([&] {
    auto answer = app.call("app_info");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value.dump(), R"({"platform":"linux","version":"0.1.34"})");
  });
}

// The limit counts code points. Of 2001 two-byte letters 2000 stay, which is 4000 bytes, and 1999
// four-byte characters pass uncut although they take 7996 bytes and 3998 UTF-16 units.
TEST(FrontendLog, WritesOneLineOfAtMost2000Characters) {
  struct Case {
    std::string message;
    std::string written;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string four = "\xF0\x9F\x98\x80";
  // An empty message still writes its prefix and line end, and a line break inside a message is
  // written unchanged.
  const std::vector<Case> cases = {
      {repeated(e_acute, 2001), repeated(e_acute, 2000)},
      {repeated(four, 1999), repeated(four, 1999)},
      {"", ""},
      {"two\nlines", "two\nlines"},
  };
  for (const auto& c : cases) {
    // A new app for each case, so the log compared below holds this one write and nothing else.
    DispatchApp app;
    app.within([&] {
      auto answer = app.call("frontend_log", {{"message", c.message}});
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.value, nullptr);
    });
    EXPECT_EQ(app.log.str(), "[webview] " + c.written + "\n");
  }
  // 10 bytes of "[webview] ", 2000 letters of two bytes each, and the line end: 4011 in all.
  EXPECT_EQ(frontend_log_line(repeated(e_acute, 2001)).size(), 10u + 4000u + 1u);
  // A wrong type writes nothing.
  DispatchApp app;
  // The number is refused while the arguments are read, so the command's body never gets to the
  // log.
  app.within([&] { EXPECT_FALSE(app.call("frontend_log", {{"message", 5}}).ok); });
  EXPECT_EQ(app.log.str(), "");
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The last member is only compared when there is no failure.
struct PasswordCase {
  const char* name;
  std::string domain;
  std::string password;
  std::optional<std::string> failure;  // none: stored as `stored`
  std::string stored;
};

// The exact refusal for a malformed password. The rules test below also uses it to tell this
// refusal from one about the domain.
const std::string kSentence = "Paste the password from the Theme Access app (it starts with shptka_).";

class StoreSavePassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(StoreSavePassword, KeepsOnlyThemeAccessPasswords) {
  const auto& c = GetParam();
  DispatchApp app;
  app.within([&] {
    auto answer = app.call("store_save_password", {{"domain", c.domain}, {"password", c.password}});
    auto store = command_services_for_test(app);
    // Read under the full domain in every case, including the one that passes just "demo": the
    // domain is completed before the key is built.
    auto saved = store->get("theme-access:demo.myshopify.com");
    // Two layers: the outer result says whether the store could be read, the inner optional
    // whether it has an entry. A refused password must give a successful read without an entry.
    ASSERT_TRUE(saved);
    if (c.failure) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, *c.failure);
      EXPECT_FALSE(saved->has_value());
    } else {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      ASSERT_TRUE(saved->has_value());
      EXPECT_EQ(**saved, c.stored);
    }
  });
}

// The limit is 200 characters with the prefix: 7 + 193 is stored, 7 + 194 refused. Blanks and line
// breaks at the ends are removed before the check, so a password of blanks fails as an empty one.
// After the prefix ASCII letters, digits and underscores pass, and the prefix alone is enough.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreSavePassword,
    ::testing::Values(
        PasswordCase{"PrefixAlone", "demo.myshopify.com", "shptka_", std::nullopt, "shptka_"},
        PasswordCase{"Typical", "demo", "shptka_0123abcDEF_9", std::nullopt, "shptka_0123abcDEF_9"},
        PasswordCase{"BlanksTrimmed", "demo.myshopify.com", "  shptka_abc \t", std::nullopt, "shptka_abc"},
        PasswordCase{"LineBreakTrimmed", "demo.myshopify.com", "shptka_abc\r\n", std::nullopt, "shptka_abc"},
        PasswordCase{"MaxLength", "demo.myshopify.com", "shptka_" + std::string(193, 'a'), std::nullopt,
                     "shptka_" + std::string(193, 'a')},
        PasswordCase{"TooLong", "demo.myshopify.com", "shptka_" + std::string(194, 'a'), kSentence, ""},
        PasswordCase{"Dash", "demo.myshopify.com", "shptka_ab-cd", kSentence, ""},
        PasswordCase{"SpaceInside", "demo.myshopify.com", "shptka_ab cd", kSentence, ""},
        PasswordCase{"NonAsciiLetter", "demo.myshopify.com", "shptka_caf\xC3\xA9", kSentence, ""},
        PasswordCase{"NoPrefix", "demo.myshopify.com", "abcdefg_123", kSentence, ""},
        PasswordCase{"Empty", "demo.myshopify.com", "   ", kSentence, ""}),
    [](const auto& info) { return info.param.name; });

TEST(StoreSavePasswordRules, ABadDomainWinsAndASecondSaveReplaces) {
  DispatchApp app;
  app.within([&] {
    // Both arguments are bad. An answer other than the password sentence shows that the domain is
    // checked first.
    auto bad = app.call("store_save_password", {{"domain", "not a store!"}, {"password", "nope"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.value, kSentence);
    // The short and the full form of the domain lead to the same key, so the second save replaces
    // the first instead of adding an entry.
    EXPECT_TRUE(app.call("store_save_password", {{"domain", "demo"}, {"password", "shptka_first"}}).ok);
    EXPECT_TRUE(app.call("store_save_password", {{"domain", "demo.myshopify.com"}, {"password", "shptka_second"}}).ok);
    EXPECT_EQ(**command_services_for_test(app)->get("theme-access:demo.myshopify.com"), "shptka_second");
  });
}

TEST(StoreSavePasswordRules, AStoreFailureIsNamed) {
  DispatchApp app;
  // A folder where the secrets file belongs: the store can't read it.
  std::filesystem::create_directories(app.data / "secrets.json");
  app.within([&] {
    auto answer = app.call("store_save_password", {{"domain", "demo"}, {"password", "shptka_x"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("secret store: ")) << answer.value.dump();
  });
}

// Creates the missing parent folders as well. Every file gets the same content, so the themes in
// these tests differ by file names alone.
void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{% comment %}x{% endcomment %}";
}

// A template counts as installed when sections/ has an entry named "qm-" plus its id plus
// ".liquid"; qm-timeline.liquid marks "timeline". main-product.liquid is there to make the theme
// usable, as the bare theme in the next test shows.
TEST(SectionTemplatesList, ListsTheSixteenWithInstalledAndUsable) {
  DispatchApp app;
  const auto theme = app.sandbox.path() / "theme";
  touch(theme / "sections" / "main-product.liquid");
  std::filesystem::create_directories(theme / "sections" / "qm-testimonials.liquid");  // a folder counts
  touch(theme / "sections" / "qm-timeline.liquid");
  app.add_project("p1", theme);
  app.within([&] {
    auto answer = app.call("section_templates_list", {{"projectId", "p1"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const auto& list = answer.value;
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list[0]["id"], "testimonials");
    EXPECT_EQ(list[15]["id"], "product-spotlight");
    std::vector<std::string> keys;
    // Collected in the order of the answer, so the comparison fixes the sequence of the keys and
    // not just their presence.
    for (const auto& [key, value] : list[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "category", "tags", "keywords",
                                              "installed", "usable"}));
    for (const auto& entry : list) {
      EXPECT_EQ(entry["usable"], true);
      const bool installed = entry["id"] == "testimonials" || entry["id"] == "timeline";
      EXPECT_EQ(entry["installed"], installed) << entry["id"];
      // A keyword with a leading "=" must not reach the page in that form.
      for (const auto& keyword : entry["keywords"]) EXPECT_FALSE(keyword.get<std::string>().starts_with("="));
    }
    // These checks go by position, so inserting or moving a template shifts the indices used here.
    EXPECT_EQ(list[8]["id"], "steps");
    EXPECT_EQ(list[8]["keywords"][0], "how it works");
    EXPECT_EQ(list[14]["keywords"][0], "shop the look");
    EXPECT_EQ(list[6]["tags"], (Json{"text", "interactive"}));
    EXPECT_EQ(list[2]["description"], "An \"As seen in\" row of press or brand logos.");
  });
}

// Three ways to be unusable: a theme that has main-product.liquid but also
// product-information.liquid and a blocks folder, a theme without any product section, and a
// project whose folder is missing. All three still answer the full list without an error.
TEST(SectionTemplatesList, UsableOnlyForASectionsTheme) {
  DispatchApp app;
  const auto blocks = app.sandbox.path() / "blocks-theme";
  touch(blocks / "sections" / "main-product.liquid");
  touch(blocks / "sections" / "product-information.liquid");
  touch(blocks / "blocks" / "price.liquid");
  const auto bare = app.sandbox.path() / "bare-theme";
  touch(bare / "sections" / "header.liquid");
  app.add_project("blocks", blocks);
  app.add_project("bare", bare);
  app.add_project("gone", app.sandbox.path() / "missing");
  app.within([&] {
    for (const char* id : {"blocks", "bare", "gone"}) {
      auto answer = app.call("section_templates_list", {{"projectId", id}});
      ASSERT_TRUE(answer.ok) << id;
      for (const auto& entry : answer.value) {
        EXPECT_EQ(entry["usable"], false) << id;
        EXPECT_EQ(entry["installed"], false) << id;
      }
    }
    // An id that was never added is refused, unlike a known project whose folder is gone.
    EXPECT_EQ(app.call("section_templates_list", {{"projectId", "nope"}}).value, "unknown project");
  });
}

}  // namespace
}  // namespace quillmere::desktop
