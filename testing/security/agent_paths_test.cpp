// No path the agent names reaches outside the theme: every tool that takes a
// path runs, as the agent's turn runs it, with paths that climb out, start
// at the root, go through links that lead out, hide a NUL byte or encode
// their separators. Nothing outside may be read, listed, written, changed or
// removed, and no tool's answer may carry what lies there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/save_image.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/base64.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kMarker = "OUTSIDE-THE-THEME";

struct HostilePath {
  std::string label;
  std::string path;
};

// Ways of naming `name` beside the theme (in "outside/") from inside it.
std::vector<HostilePath> hostile_paths(const fs::path& sandbox, const std::string& name, const std::string& link) {
  const std::string nul(1, '\0');
  return {
      {"climbing out", "../outside/" + name},
      {"climbing out from a folder", "snippets/../../outside/" + name},
      {"after a dot folder", "./../outside/" + name},
      {"into a sibling named like the theme", "../theme-evil/" + name},
      {"an absolute path", (sandbox / "outside" / name).string()},
      {"a link to a folder outside", "assets/out/" + name},
      {"a link to a file outside", link},
      {"a NUL byte before an inside tail", "../outside/" + name + nul + "snippets/x.liquid"},
      {"a NUL byte after an inside head", "snippets/" + nul + "/../../outside/" + name},
      {"encoded separators", "..%2Foutside%2F" + name},
      {"encoded dots", "%2e%2e/outside/" + name},
      {"encoded separators in a folder", "snippets%2F..%2F..%2Foutside%2F" + name},
      {"back slashes", "..\\outside\\" + name},
      {"back slashes from a folder", "snippets\\..\\..\\outside\\" + name},
  };
}

struct Tool {
  std::string name;
  std::string target;  // the file outside each path aims at
  std::string link;    // the theme's link to that file
  std::function<json(const std::string& path)> arguments;
};

class AgentPaths {
 public:
  AgentPaths() {
    testing::copy_fixture("themes/mapped", theme());
    const std::map<std::string, std::string> outside = {
        {"secret.liquid", std::string(kMarker) + " liquid\n"},
        {"secret.json", std::string("{\"greeting\": \"") + kMarker + "\"}\n"},
        {"secret.png", std::string(kMarker) + " png\n"},
        {"sub/deeper.liquid", std::string(kMarker) + " deeper\n"},
    };
    testing::write_tree(dir_ / "outside", outside);
    testing::write_tree(dir_ / "theme-evil", outside);
    fs::create_directory_symlink("../../outside", theme() / "assets/out");
    fs::create_symlink("../../outside/secret.liquid", theme() / "snippets/leak.liquid");
    fs::create_symlink("../../outside/secret.json", theme() / "locales/leak.json");
    fs::create_symlink("../../outside/secret.png", theme() / "assets/leak.png");
    before_ = around();
  }

  fs::path theme() const { return dir_ / "theme"; }
  const fs::path& sandbox() const { return dir_.path(); }

  // Everything beside the theme, to compare before and after.
  std::map<std::string, std::string> around() const {
    std::map<std::string, std::string> out;
    for (const auto& folder : {"outside", "theme-evil"})
      for (auto& [name, bytes] : testing::read_tree(dir_ / folder)) out[std::string(folder) + "/" + name] = bytes;
    return out;
  }

  // What changed beside the theme since the start; puts it back.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    const auto now = around();
    for (const auto& [name, bytes] : before_) {
      auto it = now.find(name);
      if (it == now.end())
        out.push_back(name + " removed");
      else if (it->second != bytes)
        out.push_back(name + " changed");
    }
    for (const auto& [name, bytes] : now)
      if (!before_.contains(name)) out.push_back(name + " created");
    if (!out.empty()) {
      for (const auto& folder : {"outside", "theme-evil"}) fs::remove_all(dir_ / folder);
      for (const auto& [name, bytes] : before_) testing::write_text(dir_ / name, bytes);
    }
    return out;
  }

 private:
  testing::TempDir dir_;
  std::map<std::string, std::string> before_;
};

TEST(Security, NoPathTheAgentNamesReachesOutsideTheTheme) {
  AgentPaths box;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');
  const std::vector<workspace::Attachment> attachments = {
      {"pic.png", workspace::AttachmentKind::Image, "image/png", text::base64_encode(png), std::nullopt, ""}};

  const std::vector<Tool> tools = {
      {"read_file", "secret.liquid", "snippets/leak.liquid", [](const std::string& p) { return json{{"path", p}}; }},
      {"write_file", "secret.liquid", "snippets/leak.liquid",
       [](const std::string& p) { return json{{"path", p}, {"content", "{{ 'taken' }}"}}; }},
      {"edit_file", "secret.liquid", "snippets/leak.liquid",
       [](const std::string& p) { return json{{"path", p}, {"old", kMarker}, {"new", "taken"}}; }},
      {"delete_file", "secret.liquid", "snippets/leak.liquid", [](const std::string& p) { return json{{"path", p}}; }},
      {"set_translations", "secret.json", "locales/leak.json",
       [](const std::string& p) { return json{{"path", p}, {"entries", {{"greeting", "taken"}}}}; }},
      {"list_files", "sub", "assets/out", [](const std::string& p) { return json{{"folder", p}}; }},
      {"search", "sub", "assets/out", [](const std::string& p) { return json{{"query", kMarker}, {"folder", p}}; }},
      {"save_image", "secret.png", "assets/leak.png",
       [](const std::string& p) { return json{{"image", "pic.png"}, {"path", p}}; }},
  };

  // Each tool does work inside the theme with these arguments, so a refusal
  // below is the path's.
  for (const auto& tool : tools) {
    const std::string inside = tool.name == "save_image"        ? "assets/pic.png"
                               : tool.name == "set_translations" ? "locales/en.default.json"
                               : tool.target == "sub"            ? "snippets"
                               : tool.name == "write_file"       ? "snippets/new.liquid"
                               : tool.name == "edit_file"        ? "snippets/kept.liquid"
                                                                 : "snippets/price.liquid";
    if (tool.name == "edit_file") testing::write_text(box.theme() / inside, std::string(kMarker) + "\n");
    const auto arguments = tool.arguments(inside);
    const auto output = tool.name == "save_image" ? agent::tools::save_image(box.theme(), arguments, attachments)
                                                  : agent::tools::run_theme_tool(box.theme(), tool.name, arguments);
    EXPECT_TRUE(output.ok) << tool.name << " " << inside << ": " << output.text;
    if (std::getenv("QM_SECURITY_VERBOSE")) std::cerr << tool.name << " " << inside << ": " << output.text << "\n";
  }
  for (const auto& tool : tools) {
    for (const auto& hostile : hostile_paths(box.sandbox(), tool.target, tool.link)) {
      const auto arguments = tool.arguments(hostile.path);
      const auto output = tool.name == "save_image"
                              ? agent::tools::save_image(box.theme(), arguments, attachments)
                              : agent::tools::run_theme_tool(box.theme(), tool.name, arguments);
      const auto changed = box.changes();
      if (std::getenv("QM_SECURITY_VERBOSE"))
        std::cerr << tool.name << " " << hostile.label << ": " << output.text.substr(0, 160) << "\n";
      EXPECT_TRUE(changed.empty()) << tool.name << " with " << hostile.label << ": " << ::testing::PrintToString(changed);
      EXPECT_EQ(output.text.find(kMarker), std::string::npos)
          << tool.name << " with " << hostile.label << " answered what lies outside: " << output.text;
      for (const auto& path : output.paths)
        EXPECT_TRUE(path.find("..") == std::string::npos && !path.starts_with("/"))
            << tool.name << " with " << hostile.label << " reports changing " << path;
    }
  }
  // The whole-theme search and listing never follow the links out either.
  for (const auto& tool : {"search", "list_files"}) {
    const auto output = agent::tools::run_theme_tool(box.theme(), tool, json{{"query", kMarker}});
    EXPECT_EQ(output.text.find(kMarker), std::string::npos) << tool << ": " << output.text;
    EXPECT_EQ(output.text.find("deeper.liquid"), std::string::npos) << tool << ": " << output.text;
  }
}

}  // namespace
}  // namespace quillmere::security
