/*
 * Runs theme tools by name with stub bodies in place of the real ones, and checks what comes back
 * for unknown names, failures and normal outputs. The dispatcher picks a body from a
 * ThemeToolBodies set by exact name, hands it the project root and the arguments, and turns an
 * error into an output that isn't ok. The later tests cover the argument readers and text
 * clean-ups, which take plain values and need no bodies.
 */
#include "quillmere/agent/tools/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/agent/arguments.h"
#include "quillmere/text/unicode.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The exact list that ends the answer to an unknown name. ask_user and update_plan aren't in it,
// and the dispatcher turns them away like any other unknown name.
const std::string kAvailable =
    "Available: list_files, read_file, search, find_setting, find_labels, edit_file, set_translations, add_section, "
    "update_settings, write_file, delete_file, theme_check.";

TEST(RunThemeTool, OtherNamesAreAnsweredWithTheToolList) {
  ThemeToolBodies bodies;
  // This body would answer with ok set, so a match that ignored case or the trailing blank would
  // fail the test.
  bodies.list_files = [](const fs::path&, const Json&) -> Result<ToolOutput> { return ToolOutput{"x", {}, true}; };
  for (const std::string name : {"List_files", "list_files ", "ask_user", "update_plan", ""}) {
    const auto output = run_theme_tool("/p", name, Json::object(), bodies);
    EXPECT_FALSE(output.ok);
    EXPECT_TRUE(output.paths.empty());
    // The name is quoted just as it was given, with its trailing blank, and an empty name leaves
    // empty quotes.
    EXPECT_EQ(output.text, "There is no \u201c" + name + "\u201d tool. " + kAvailable);
  }
}

// The failure is 500 characters longer than TOOL_OUTPUT_LIMIT and must still come back uncut. The
// error text becomes the output's text, with ok set to false.
TEST(RunThemeTool, FailuresComeBackWholeAndOutputsUnchanged) {
  ThemeToolBodies bodies;
  const std::string long_failure(TOOL_OUTPUT_LIMIT + 500, 'x');
  bodies.write_file = [&](const fs::path&, const Json&) -> Result<ToolOutput> { return fail(long_failure); };
  bodies.edit_file = [](const fs::path&, const Json&) -> Result<ToolOutput> {
    return ToolOutput{"saved", {"config/settings_data.json"}, true};
  };
  const auto failed = run_theme_tool("/p", "write_file", Json::object(), bodies);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, long_failure);
  const auto saved = run_theme_tool("/p", "edit_file", Json::object(), bodies);
  EXPECT_TRUE(saved.ok);
  // The paths must get through as well, as they tell the caller which files the tool changed.
  EXPECT_EQ(saved.paths, std::vector<std::string>{"config/settings_data.json"});
}

TEST(RunThemeTool, EachNameReachesItsOwnBody) {
  ThemeToolBodies bodies;
  std::vector<std::string> seen;
  // Makes a body that writes down its name, root and arguments. The inner lambda copies the name
  // because the parameter is gone once record returns, while the list outlives all the bodies and
  // can be held by reference.
  auto record = [&](std::string name) {
    return [&seen, name](const fs::path& root, const Json& args) -> Result<ToolOutput> {
      seen.push_back(name + "@" + root.string() + ":" + args.dump());
      return ToolOutput{name, {}, true};
    };
  };
  bodies.list_files = record("list_files");
  bodies.read_file = record("read_file");
  bodies.search = record("search");
  bodies.find_setting = record("find_setting");
  bodies.find_labels = record("find_labels");
  bodies.edit_file = record("edit_file");
  bodies.set_translations = record("set_translations");
  bodies.add_section = record("add_section");
  bodies.update_settings = record("update_settings");
  bodies.write_file = record("write_file");
  bodies.delete_file = record("delete_file");
  // Written out by hand because it ignores the arguments and answers with ok set to false. Its
  // entry is therefore "theme_check@/p", without the JSON at the end.
  bodies.theme_check = [&](const fs::path& root, const Json&) -> Result<ToolOutput> {
    seen.push_back("theme_check@" + root.string());
    return ToolOutput{"theme_check", {}, false};
  };
  std::vector<std::string> expected;
  // Going through theme_tool_names ties the list of names to the bodies: two swapped bodies would
  // show up in the output text and in the order of the entries.
  for (const auto name : theme_tool_names()) {
    const auto output = run_theme_tool("/p", name, {{"k", 1}}, bodies);
    EXPECT_EQ(output.text, name);
    expected.push_back(std::string(name) + (name == "theme_check" ? "@/p" : "@/p:{\"k\":1}"));
  }
  EXPECT_EQ(seen, expected);
}

// An empty text counts as given. A missing member, a number, a null, and arguments that aren't an
// object are all refused with the same message.
TEST(RequireStringArg, OnlyATextMemberCounts) {
  EXPECT_EQ(require_string_arg({{"path", "sections/a.liquid"}}, "path"), "sections/a.liquid");
  EXPECT_EQ(require_string_arg({{"path", ""}}, "path"), "");
  const struct {
    Json arguments;
    const char* key;
  } refused[] = {{Json::object(), "path"},
                 {{{"query", 3}}, "query"},
                 {{{"path", nullptr}}, "path"},
                 {Json::array({"path"}), "path"},
                 {nullptr, "path"}};
  for (const auto& r : refused) {
    const auto result = require_string_arg(r.arguments, r.key);
    // The assertion has to stop here on a value, since the next line reads the error.
    ASSERT_FALSE(result.has_value()) << r.arguments;
    EXPECT_EQ(result.error(), "missing \u201c" + std::string(r.key) + "\u201d");
  }
}

// The argument readers and text clean-ups the tools share.
TEST(Arguments, MembersReadLenientlyOrStrictly) {
  const Json arguments = {{"path", "a.liquid"}, {"n", 3}, {"flag", true}, {"text_flag", "true"}, {"empty", ""}};
  EXPECT_EQ(text_member(arguments, "path"), "a.liquid");
  EXPECT_EQ(text_member(arguments, "n"), "");
  EXPECT_EQ(text_member(Json::array({"path"}), "path"), "");
  // A missing member is a null JSON value from member_of but a null pointer from find_member.
  // find_text_member gives the null pointer for a member of the wrong type too.
  EXPECT_TRUE(member_of(arguments, "missing").is_null());
  EXPECT_EQ(find_member(arguments, "missing"), nullptr);
  EXPECT_EQ(find_text_member(arguments, "n"), nullptr);
  EXPECT_TRUE(flag_member(arguments, "flag"));
  // The text "true" and the number 3 don't count as a set flag, only a real JSON true does.
  EXPECT_FALSE(flag_member(arguments, "text_flag"));
  EXPECT_FALSE(flag_member(arguments, "n"));

  EXPECT_EQ(require_string_arg(arguments, "empty").value(), "");
  // The strict reader gives the same message for a number as for a missing member, where
  // text_member above returns an empty text.
  EXPECT_EQ(require_string_arg(arguments, "n").error(), "missing \u201cn\u201d");
  EXPECT_EQ(require_string_arg(Json(), "path").error(), "missing \u201cpath\u201d");
}

TEST(Arguments, TextCleanUps) {
  EXPECT_EQ(strip_dot_slashes("././sections/a.liquid"), "sections/a.liquid");
  // The path begins with two dots, so there is no "./" at its start to take off, and the step up
  // to the parent folder stays.
  EXPECT_EQ(strip_dot_slashes("../a"), "../a");
  // The replacement is never searched again, so a `to` holding `from` ends.
  EXPECT_EQ(replace_all("the the", "the ", "a new the "), "a new the the");
  // An empty text matches at every position, so it has to be left alone for the replacing to end.
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");

  // The ASCII trim keeps a no-break space that the Unicode trims drop.
  const std::string padded = "\u00a0 \t x \n\u00a0";
  EXPECT_EQ(trim_ascii_space(" \t\r\n\f\vx\v"), "x");
  // The text has a no-break space at both ends. The ASCII trim stops there at once and doesn't
  // reach the blanks, tab and line feed further in.
  EXPECT_EQ(trim_ascii_space(padded), padded);
  EXPECT_EQ(text::trim(padded), "x");
  // The one-sided trims also drop no-break spaces, but each leaves the other end as it was.
  EXPECT_EQ(trim_start(padded), "x \n\u00a0");
  EXPECT_EQ(trim_end(padded), "\u00a0 \t x");
}

}  // namespace
}  // namespace quillmere::agent::tools
