#include "quillmere/agent/tools/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kAvailable =
    "Available: list_files, read_file, search, find_setting, find_labels, edit_file, set_translations, add_section, "
    "update_settings, write_file, delete_file, theme_check.";

TEST(RunThemeTool, OtherNamesAreAnsweredWithTheToolList) {
  ThemeToolBodies bodies;
  bodies.list_files = [](const fs::path&, const Json&) -> Result<ToolOutput> { return ToolOutput{"x", {}, true}; };
  for (const std::string name : {"List_files", "list_files ", "ask_user", "update_plan", ""}) {
    const auto output = run_theme_tool("/p", name, Json::object(), bodies);
    EXPECT_FALSE(output.ok);
    EXPECT_TRUE(output.paths.empty());
    EXPECT_EQ(output.text, "There is no \u201c" + name + "\u201d tool. " + kAvailable);
  }
}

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
  EXPECT_EQ(saved.paths, std::vector<std::string>{"config/settings_data.json"});
}

TEST(RunThemeTool, EachNameReachesItsOwnBody) {
  ThemeToolBodies bodies;
  std::vector<std::string> seen;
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
  bodies.theme_check = [&](const fs::path& root, const Json&) -> Result<ToolOutput> {
    seen.push_back("theme_check@" + root.string());
    return ToolOutput{"theme_check", {}, false};
  };
  std::vector<std::string> expected;
  for (const auto name : theme_tool_names()) {
    const auto output = run_theme_tool("/p", name, {{"k", 1}}, bodies);
    EXPECT_EQ(output.text, name);
    expected.push_back(std::string(name) + (name == "theme_check" ? "@/p" : "@/p:{\"k\":1}"));
  }
  EXPECT_EQ(seen, expected);
}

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
    ASSERT_FALSE(result.has_value()) << r.arguments;
    EXPECT_EQ(result.error(), "missing \u201c" + std::string(r.key) + "\u201d");
  }
}

}  // namespace
}  // namespace quillmere::agent::tools
