/*
 * Checks the tool registry from two sides: the JSON definitions it offers and the fields each row
 * holds for running a tool. A set of capabilities goes into tool_definitions, and the result is
 * compared by name and order, then as text with one stored golden file, so a definition can't
 * change without that file. Lookups through find_tool are compared by address, which means they
 * must return the registry's own rows and not copies. The last test walks the registry and
 * compares whole lists of names, so adding or moving a row can change what is expected here.
 */
#include "quillmere/agent/tools/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "golden.h"
#include "quillmere/text/json.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

// Each definition must have function.name: with a const nlohmann::json, operator[] may only be
// used for keys that exist.
std::vector<std::string> names(const Json& definitions) {
  std::vector<std::string> out;
  for (const auto& d : definitions) out.push_back(d["function"]["name"].get<std::string>());
  return out;
}

// The order counts, as the names are compared as vectors. These 17 and the three conditional tools
// make up the twenty of the golden file.
const std::vector<std::string> kAlwaysOffered = {
    "list_files", "read_file",        "search",      "find_setting",    "find_labels", "remember",
    "edit_file",  "set_translations", "add_section", "update_settings", "write_file",  "delete_file",
    "find_image", "use_image",        "ask_user",    "theme_check",     "search_docs"};

// Takes the list by value, so the shared constant stays as it is. Adding the extra names at the
// end is right only while the conditional tools come after these in the registry.
std::vector<std::string> plus(std::vector<std::string> list, const std::vector<std::string>& more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

struct OfferCase {
  std::string name;
  // The cases below fill this by position: the first flag brings view_preview, the second
  // save_image and the third read_store_data. The offered order differs from that, with
  // read_store_data before save_image.
  ToolCapabilities capabilities;
  std::vector<std::string> expected;
};

class ToolDefinitions : public ::testing::TestWithParam<OfferCase> {};

// Every definition offered equals, byte for byte, the one in the golden list
// of all twenty, and the conditional tools come in registry order.
TEST_P(ToolDefinitions, OfferTheToolsOfTheCapabilitiesInRegistryOrder) {
  const auto& c = GetParam();
  const Json all = Json::parse(golden::golden_text("tool_definitions_all.json"));
  const Json offered = tool_definitions(c.capabilities);
  // Compared first, and fatally, because the loop below looks only at what was offered and
  // wouldn't notice a tool that is absent.
  ASSERT_EQ(names(offered), c.expected);
  for (const auto& definition : offered) {
    const auto name = definition["function"]["name"].get<std::string>();
    bool found = false;
    for (const auto& golden : all) {
      if (golden["function"]["name"] == name) {
        EXPECT_EQ(text::dump_compact(definition), text::dump_compact(golden)) << name;
        // Without this flag a tool that the golden list lacks would pass, since no comparison
        // would ever run for it.
        found = true;
      }
    }
    EXPECT_TRUE(found) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, ToolDefinitions,
    ::testing::Values(
        OfferCase{"none", {}, kAlwaysOffered},
        OfferCase{"store_data", {false, false, true}, plus(kAlwaysOffered, {"read_store_data"})},
        OfferCase{"store_and_images", {false, true, true}, plus(kAlwaysOffered, {"read_store_data", "save_image"})},
        OfferCase{"images_only", {false, true, false}, plus(kAlwaysOffered, {"save_image"})},
        OfferCase{"all", {true, true, true}, plus(kAlwaysOffered, {"view_preview", "read_store_data", "save_image"})}),
    [](const auto& info) { return info.param.name; });

TEST(ToolDefinitions, AllTwentyMatchTheGoldenTextExactly) {
  // Comparing the whole text also catches a golden entry that is no longer offered, which the
  // search by name above can't see. The golden file ends with a line feed that the dump doesn't
  // write.
  EXPECT_EQ(text::dump_indented(tool_definitions({true, true, true})) + "\n",
            golden::golden_text("tool_definitions_all.json"));
}

TEST(ToolDefinitions, EveryDefinitionClosesItsParameters) {
  for (const auto& definition : tool_definitions({true, true, true})) {
    const auto& parameters = definition["function"]["parameters"];
    const auto name = definition["function"]["name"].get<std::string>();
    EXPECT_EQ(definition["type"], "function") << name;
    EXPECT_EQ(parameters["type"], "object") << name;
    // Holds for a tool without parameters too: its properties must be {} and not null, which is
    // what a default-constructed Json would give.
    EXPECT_TRUE(parameters["properties"].is_object()) << name;
    EXPECT_EQ(parameters["additionalProperties"], false) << name;
    // Only view_preview has no required list; the builder always writes one.
    EXPECT_EQ(parameters.contains("required"), name != "view_preview") << name;
  }
}

TEST(BuildToolSchema, WritesAnEmptyRequiredListAndKeepsTheGivenOrder) {
  const Json empty = build_tool_schema("t", "d", Json::object(), {});
  // Object keys come out in alphabetical order because nlohmann::json keeps its objects sorted,
  // whatever order they were set in. The empty required list is written out and not dropped.
  EXPECT_EQ(text::dump_compact(empty),
            R"({"function":{"description":"d","name":"t","parameters":{"additionalProperties":false,)"
            R"("properties":{},"required":[],"type":"object"}},"type":"function"})");
  const Json ordered =
      build_tool_schema("t", "d", {{"b", {{"type", "string"}}}, {"a", {{"type", "string"}}}}, {"b", "a"});
  // An array keeps its order, so "b" stays before "a" here even though the properties themselves
  // are sorted.
  EXPECT_EQ(ordered["function"]["parameters"]["required"], Json::array({"b", "a"}));
}

TEST(FindTool, MatchesExactBytesOnly) {
  for (const char* miss : {"List_files", "list_files ", " list_files", "update_plan", "", "LIST_FILES"}) {
    // The quotes in the message make the blanks around a name, and the empty name, visible in a
    // failure.
    EXPECT_EQ(find_tool(miss), nullptr) << '"' << miss << '"';
  }
  for (const auto& spec : tool_registry) EXPECT_EQ(find_tool(spec.name), &spec);
}

TEST(FindTool, GivesTheClassesTheGateAndTheReadingLimitRead) {
  struct Row {
    const char* name;
    Capability capability;
    ToolKind kind;
    ChangeClass change;
  };
  // The sample touches each of the four capabilities used here. It also shows that kind and change
  // are separate facts: save_image is of kind `other` and still counts as a write.
  const Row rows[] = {
      {"search_docs", Capability::always, ToolKind::look_around, ChangeClass::none},
      {"read_store_data", Capability::store_data, ToolKind::look_around, ChangeClass::none},
      {"remember", Capability::always, ToolKind::other, ChangeClass::none},
      {"update_settings", Capability::always, ToolKind::theme_edit, ChangeClass::write},
      {"delete_file", Capability::always, ToolKind::theme_edit, ChangeClass::deletion},
      {"save_image", Capability::image_saving, ToolKind::other, ChangeClass::write},
      {"view_preview", Capability::preview_capture, ToolKind::other, ChangeClass::none},
  };
  for (const auto& row : rows) {
    const auto* spec = find_tool(row.name);
    // Must be fatal, since the next lines dereference the pointer.
    ASSERT_NE(spec, nullptr) << row.name;
    EXPECT_EQ(spec->capability, row.capability) << row.name;
    EXPECT_EQ(spec->kind, row.kind) << row.name;
    EXPECT_EQ(spec->change, row.change) << row.name;
  }
}

}  // namespace
// Each row carries everything a call of its tool needs: exactly one body (a
// theme tool's in the dispatcher's table or a host tool's runner), a card for
// the merchant whenever the tool can be gated, and a risk reading for the
// tools whose change can add code.
TEST(ToolRows, EachRowHasItsBodyLabelApprovalAndRiskReading) {
  std::vector<std::string> seen;
  std::vector<std::string> assessed;
  std::vector<std::string> service_backed;
  for (const auto& row : tool_registry) {
    const std::string name(row.name);
    // Counted before the name is added, so anything but zero means an earlier row has the same
    // name.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name;
    seen.push_back(name);
    EXPECT_EQ(find_tool(name), &row) << name;
    EXPECT_FALSE(row.label.empty()) << name;
    // The two null tests must differ: a row with both bodies and a row with neither give equal
    // values and fail.
    EXPECT_NE(row.theme_body == nullptr, row.host_run == nullptr) << name << " needs exactly one body";
    if (row.change != ChangeClass::none || row.risk) {
      EXPECT_NE(row.approval, nullptr) << name;
    }
    if (row.risk) assessed.push_back(name);
    if (row.service_backed) service_backed.push_back(name);
    EXPECT_EQ(row.schema()["function"]["name"], name);
  }
  // Names are gathered in registry order, so moving a row can break this as well as changing one.
  // delete_file and save_image are absent although they change something: they need an approval
  // card but have no risk reading.
  EXPECT_EQ(assessed, (std::vector<std::string>{"edit_file", "set_translations", "add_section", "update_settings",
                                                "write_file"}));
  EXPECT_EQ(service_backed, (std::vector<std::string>{"find_image", "search_docs", "read_store_data"}));
  EXPECT_EQ(theme_tool_names(),
            (std::vector<std::string_view>{"list_files", "read_file", "search", "find_setting", "find_labels",
                                           "edit_file", "set_translations", "add_section", "update_settings",
                                           "write_file", "delete_file", "theme_check"}));
}

}  // namespace quillmere::agent::tools
