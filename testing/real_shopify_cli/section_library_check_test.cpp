// The built-in section library through the real Shopify CLI, offline: all
// sixteen sections installed in a small sections theme, and placed on its home
// page with their preset blocks, give Theme Check no error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmere/agent/planning/section_templates.h"
#include "quillmere/shopify/theme_check.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/schema.h"

namespace quillmere::shopify {
namespace {

namespace fs = std::filesystem;
using agent::planning::SECTION_TEMPLATES;
using quillmere::testing::TempDir;

std::string last_line(const std::string& text) {
  std::string last, line;
  for (char c : text + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    line.clear();
  }
  return last;
}

// The home page with every library section, each with its first preset's blocks.
std::string home_page_with_every_section() {
  nlohmann::ordered_json sections = nlohmann::ordered_json::object();
  nlohmann::ordered_json order = nlohmann::ordered_json::array();
  for (const auto& section : SECTION_TEMPLATES) {
    const auto schema = theme::extract_schema(section.body());
    nlohmann::ordered_json entry = {{"type", agent::planning::section_template_type(section)},
                                    {"settings", nlohmann::ordered_json::object()}};
    if (schema && (*schema)["presets"][0].contains("blocks")) {
      nlohmann::ordered_json blocks = nlohmann::ordered_json::object();
      nlohmann::ordered_json block_order = nlohmann::ordered_json::array();
      int n = 0;
      for (const auto& block : (*schema)["presets"][0]["blocks"]) {
        const auto id = "b" + std::to_string(++n);
        blocks[id] = {{"type", block["type"]}, {"settings", block.value("settings", nlohmann::json::object())}};
        block_order.push_back(id);
      }
      entry["blocks"] = blocks;
      entry["block_order"] = block_order;
    }
    sections[std::string(section.id)] = entry;
    order.push_back(std::string(section.id));
  }
  return nlohmann::ordered_json{{"sections", sections}, {"order", order}}.dump(2);
}

TEST(RealShopifyCli, SectionLibraryPassesThemeCheck) {
  const auto install = quillmere::testing::run_command({"bash", QM_REAL_CLI_INSTALLER, QM_REAL_CLI_DIR});
  if (install.exit_code != 0) {
    GTEST_SKIP() << "the real Shopify CLI couldn't be installed from npm: " << last_line(install.out);
  }
  TempDir temp;
  const auto theme = temp / "theme";
  quillmere::testing::copy_fixture("themes/section_host", theme);
  for (const auto& section : SECTION_TEMPLATES) {
    quillmere::testing::write_text(theme / agent::planning::section_template_path(section), std::string(section.body()));
  }
  quillmere::testing::write_text(theme / "templates/index.json", home_page_with_every_section());
  fs::create_directories(temp / "home");

  const std::string path = (fs::path(QM_REAL_CLI_DIR) / "node_modules/.bin").string() + ":/usr/bin:/bin";
  ThemeCheckCache cache;
  ThemeCheckOptions options;
  SearchContext context;
  context.env = process::Environment::current();
  context.env.set("PATH", path);
  context.env.set("HOME", (temp / "home").string());  // the CLI keeps its settings there
  context.captured_path = path;
  options.context = context;
  options.cache = &cache;
  auto report = run_theme_check(theme, options).get();
  ASSERT_TRUE(report) << report.error();
  for (const auto& offense : report->offenses) {
    EXPECT_NE(offense.severity, theme::Severity::error)
        << offense.path << ":" << offense.line << " " << offense.check << ": " << offense.message;
  }
  EXPECT_EQ(report->errors, 0u);
}

}  // namespace
}  // namespace quillmere::shopify
