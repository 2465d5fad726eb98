// Golden before/after texts of the format-preserving editor, its failure texts
// and the round trip that leaves a file's bytes alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/json/editor.h"
#include "quillmere/theme/json/editor_scan.h"

namespace quillmere::theme {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_text;

// Not from __FILE__: a compiler cache that rewrites paths makes that relative.
const fs::path kCases = quillmere::testing::testing_dir().parent_path() / "libs/theme/tests/data/json_editor";

// Applies the edit described by a case's edit.json; a set reports `changed`.
Result<SetValueResult> run_edit(const json& edit, std::string_view text) {
  // The golden files and the failure table both come through here, so their edits share one shape.
  // at() throws when a key is absent, which makes a malformed edit fail loudly.
  const auto op = edit.at("op").get<std::string>();
  if (op == "set") {
    return json_set_value(text, edit.at("path").get<std::vector<std::string>>(), edit.at("value"),
                          edit.at("keep_existing").get<bool>());
  }
  // Anything other than set and add is taken as order, which needs a list key.
  auto out = op == "add" ? json_add_members(text, edit.at("id").get<std::string>(), edit.at("value"))
                         : json_replace_order(text, edit.at("list"));
  // The error is handed on word for word, since the failure tests compare it exactly.
  if (!out) return fail(out.error());
  // Add and order return only a text, so whether they changed something is worked out from the
  // bytes.
  return SetValueResult{*out, *out != text};
}

// Every entry in the folder becomes a test case, so nothing but case folders may lie there. A
// missing folder makes directory_iterator throw.
std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kCases)) names.push_back(entry.path().filename().string());
  // The iteration order of a directory is unspecified; sorting keeps the test order the same on
  // each machine.
  std::sort(names.begin(), names.end());
  return names;
}

// The parameter is the name of a case folder, which holds before.json, after.json and edit.json.
class GoldenEdit : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenEdit, GivesTheExpectedBytesAndIsStableWhenRepeated) {
  const auto dir = kCases / GetParam();
  const auto before = read_text(dir / "before.json");
  const auto after = read_text(dir / "after.json");
  const auto edit = json::parse(read_text(dir / "edit.json"));

  auto result = run_edit(edit, before);
  // ASSERT, because result must not be dereferenced when it holds an error.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, after);
  // Only set reports changed itself. For the other operations run_edit derives it from the same
  // comparison, so checking it here would prove nothing.
  if (edit["op"] == "set") {
    EXPECT_EQ(result->changed, before != after);
  }

  // The same edit again finds its value already in place.
  auto again = run_edit(edit, after);
  // Add can't be repeated: the id is now taken, and the second run must refuse rather than
  // overwrite or duplicate it. Set and order succeed again and must leave the bytes alone.
  if (edit["op"] == "add") {
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "“" + edit["id"].get<std::string>() + "” is already there");
  } else {
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text, after);
    EXPECT_FALSE(again->changed);
  }
}

// The folder name becomes part of the test name, so it must be unique and, by GoogleTest's rules,
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenEdit, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

// The edit has the shape of an edit.json, so run_edit handles these rows like the golden cases.
struct FailureCase {
  const char* name;
  std::string text;
  json edit;
  std::string error;
};

// The default value of 1 serves rows that fail for another reason than the value. nlohmann reads a
// list of pairs that start with a string as an object, which is why these braces give an object
// and not a list.
json set_op(std::vector<std::string> path, json value = 1) {
  return {{"op", "set"}, {"path", path}, {"value", value}, {"keep_existing", false}};
}
json add_op(std::string id) { return {{"op", "add"}, {"id", id}, {"value", {{"type", "video"}}}}; }
// The inner braces hold a single string, so they become the list ["a"].
json order_op() { return {{"op", "order"}, {"list", {"a"}}}; }

TEST(JsonEditorFailures, AreTheFixedTexts) {
  // An outer object left open reads as "never closed" for add and order but as "doesn't parse" for
  // set. Messages about a path name only the part walked so far: setting current.logo.width stops
  // at current.logo, because a string sits there. A list in the way gets the same wording as text.
  const std::vector<FailureCase> cases = {
      {"empty text", "", set_op({"a"}), "the file isn't a JSON object"},
      {"comment only", " // nothing\n", set_op({"a"}), "the file isn't a JSON object"},
      {"top-level list", "[1]", add_op("x"), "the file isn't a JSON object"},
      {"value missing at end", "{\"a\": ", set_op({"b"}), "the file ends early"},
      {"object never closed", "{\"sections\": {\"a\": 1}", add_op("x"), "an object or list is never closed"},
      {"string inside never closed", "{\"order\": [\"a]}", order_op(), "an object or list is never closed"},
      {"stray byte between members", "{\"a\": 1 x}", set_op({"b"}), "this JSON doesn't parse"},
      {"text ends inside object", "{\"a\": 1", set_op({"b"}), "this JSON doesn't parse"},
      {"colon missing", "{\"title\" \"x\"}", set_op({"title"}), "expected `:` after “title”"},
      {"sections missing", "{\"order\": []}", add_op("x"), "“sections” is missing"},
      {"order missing", "{\"sections\": {}}", order_op(), "“order” is missing"},
      {"sections not an object", "{\"sections\": []}", add_op("x"), "“sections” isn't a group"},
      {"section already there", "{\"sections\": {\"hero\": {}}}", add_op("hero"), "“hero” is already there"},
      {"list value", "{}", set_op({"a"}, json::array({1})), "only plain values (text, numbers, true/false) can be set"},
      {"object value", "{}", set_op({"a"}, json::object()), "only plain values (text, numbers, true/false) can be set"},
      {"empty path", "{}", set_op({}), "empty key"},
      {"text on the way", "{\"current\": {\"logo\": \"x\"}}", set_op({"current", "logo", "width"}, 1),
       "“current.logo” is text, not a group"},
      {"list on the way", "{\"current\": [1]}", set_op({"current", "logo"}, 1), "“current” is text, not a group"},
      {"group at the end", "{\"current\": {\"colors\": {}}}", set_op({"current", "colors"}, 1),
       "“current.colors” is a group of keys; set a key inside it"},
  };
  for (const auto& c : cases) {
    auto result = run_edit(c.edit, c.text);
    // Stops the loop at the first edit that wrongly succeeds, as there is no error to read then.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// The path asks for another key, so this shows that keys passed over on the way are decoded too
// and can fail the edit. Comparing with the reader's own message avoids fixing its wording here.
TEST(JsonEditorFailures, InvalidKeyLiteralGivesTheReadersMessage) {
  const auto reader = text::parse_json(R"("\x")");
  ASSERT_FALSE(reader);
  auto result = json_set_value(R"({"\x": 1})", {"a"}, 1, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), reader.error());
}

TEST(JsonEditorRoundTrip, SettingEveryLeafToItsOwnValueChangesNoByte) {
  // The leaves cover what a rewrite could spoil: escaped quotes, a non-ASCII letter, a fraction,
  // the largest unsigned 64-bit number, a negative, a boolean and null.
  json doc = {{"current",
               {{"colors", {{"accent", "#121212"}, {"text", "caf\u00e9 \"quoted\""}}},
                {"logo_width", 90},
                {"ratio", 1.25},
                {"big", 18446744073709551615ull},
                {"negative", -3},
                {"show", true},
                {"nothing", nullptr},
                {"sections", {{"header", {{"type", "header"}}}}}}}};
  // The byte order mark, four-space indentation and final newline must all survive the edits.
  const auto text = "\xEF\xBB\xBF" + text::dump_indented(doc, 4) + "\n";
  std::vector<std::pair<std::vector<std::string>, json>> leaves;
  std::vector<std::string> path;
  // A lambda can't name itself, so it receives itself as self in order to recurse.
  auto walk = [&](auto&& self, const json& value) -> void {
    // Whatever is not an object counts as a leaf. The document must hold no lists, because
    // json_set_value refuses them as values.
    if (!value.is_object()) {
      leaves.emplace_back(path, value);
      return;
    }
    for (const auto& member : value.items()) {
      // path is shared by the whole walk; each push is undone after the recursion, and leaves
      // store a copy of it.
      path.push_back(member.key());
      self(self, member.value());
      path.pop_back();
    }
  };
  walk(walk, doc);
  for (const auto& [leaf, value] : leaves) {
    // Each set starts from the original text, so one leaf's result can't hide another's.
    auto result = json_set_value(text, leaf, value, false);
    ASSERT_TRUE(result) << leaf.back() << ": " << result.error();
    EXPECT_FALSE(result->changed) << leaf.back();
    EXPECT_EQ(result->text, text) << leaf.back();
  }
  // Guards against a walk that finds too little and lets the loop above pass without testing
  // anything.
  EXPECT_EQ(leaves.size(), 9u);
}

TEST(JsonScanner, SkipsSpaceAndComments) {
  struct Case {
    std::string text;
    // Both are offsets from the start of the text, not a count of skipped bytes.
    std::size_t from, expected;
  };
  const std::vector<Case> cases = {
      {" \t\r\n\f{", 0, 5}, {"/* a */{", 0, 7}, {"/*/ x */{", 0, 8}, {"/*", 0, 2}, {"/* never closed", 0, 15},
      {"// c\n {", 0, 6},   {"// end", 0, 6},   {"/", 0, 0},         {"/x", 0, 0}, {"a /**/ b", 1, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_json_space(c.text, c.from), c.expected) << c.text;
}

TEST(JsonScanner, SkipsOneValue) {
  struct Case {
    std::string text;
    std::size_t expected;
  };
  // Brackets and braces inside strings and comments don't count. Kinds aren't matched either, so
  // "{]" ends after 2 characters. A comma where a value should be gives 0 rather than an error,
  // and an unclosed top-level string runs to the end of the text.
  const std::vector<Case> cases = {
      {R"("a\"b" rest)", 6},
      {R"("a\\" rest)", 5},
      {R"("\\\"" x)", 6},
      {R"("never closed)", 13},
      {"12.5, 3", 4},
      {"true}", 4},
      {",", 0},
      {R"({"a": [1, {"b": "}"}]} x)", 22},
      {"{\"a\": 1 /* } */ } x", 17},
      {"[1, // ]\n 2] x", 12},
      {"{]", 2},
  };
  for (const auto& c : cases) {
    auto end = skip_json_value(c.text, 0);
    ASSERT_TRUE(end) << c.text << ": " << end.error();
    EXPECT_EQ(*end, c.expected) << c.text;
  }
}

// The text lacks a comma after the first member and has one too many after the last; both are
// accepted. Members come in file order, b before a, where nlohmann's own object would sort them.
TEST(JsonScanner, ReadsMembersInFileOrderWithLooseCommas) {
  const std::string text = R"({ "b": 1 "a": [2] , "c": {"x": 3}, })";
  auto object = read_object_members(text, 0);
  ASSERT_TRUE(object) << object.error();
  ASSERT_EQ(object->members.size(), 3u);
  EXPECT_EQ(object->members[0].key, "b");
  EXPECT_EQ(object->members[1].key, "a");
  // value_end is one past the last character, so the difference of the two is the length.
  EXPECT_EQ(text.substr(object->members[1].value_start, object->members[1].value_end - object->members[1].value_start),
            "[2]");
  // close is the offset of the closing brace itself, not the one after it.
  EXPECT_EQ(object->close, text.size() - 1);
}

TEST(JsonScanner, IndentationHelpers) {
  // Offset 8 is the colon, in the middle of the line; the search goes back to the line break and
  // returns only the blanks after it.
  EXPECT_EQ(line_indent("{\n \t \"a\": 1", 8), " \t ");
  EXPECT_EQ(line_indent("  x", 0), "  ");
  EXPECT_EQ(json_indent_unit("{\n\t\"a\": 1\n}"), "\t");
  // Text on a single line shows no indentation, so two spaces are assumed, as for empty and broken
  // text.
  EXPECT_EQ(json_indent_unit("{\"a\": 1}"), "  ");
  EXPECT_EQ(json_indent_unit("{}"), "  ");
  EXPECT_EQ(json_indent_unit("[ broken"), "  ");
  // The first line carries no base indentation because the result is meant to follow a key. Later
  // lines get the base of two spaces plus one tab for each level.
  EXPECT_EQ(pretty_json_indented(json{{"b", json::array()}, {"a", {1, "x"}}}, "  ", "\t"),
            "{\n  \t\"a\": [\n  \t\t1,\n  \t\t\"x\"\n  \t],\n  \t\"b\": []\n  }");
  // With a base of one space and a unit of two, the levels start at 1, 3 and 5 spaces, and the
  // closing braces step back through 3 and 1.
  EXPECT_EQ(build_nested_member({"a", "b", "c"}, "1", " ", "  "), "\"a\": {\n   \"b\": {\n     \"c\": 1\n   }\n }");
}

}  // namespace
}  // namespace quillmere::theme
