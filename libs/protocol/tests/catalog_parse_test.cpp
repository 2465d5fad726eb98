/*
 * Tests the catalog reader largely through one valid document, kBase, and changed copies of it.
 * edited makes a copy with one piece replaced and reports a failure when the piece isn't there, so
 * a stale edit is noticed. Refused documents are checked for a part of the error and for a place;
 * the other tests cover what is accepted, such as absent optional members, unknown members,
 * repeated map keys and references to nothing. The last test edits the built-in catalog instead
 * and checks a whole error message.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillmere/protocol/catalog.h"

namespace quillmere::protocol {
namespace {

// A small document with every listed member once; each case edits its text.
const std::string kBase =
    R"({"models":[{"id":"m","label":"M","family":"F","tier":"Fast","anthropic":"a","reasoning":"low",)"
    R"("vision":true,"price":{"input":1,"output":2.5,"cacheWrite":3,"cacheRead":0.5,)"
    R"("longPrompt":{"over":100,"factor":2}},"fallbacks":["x"]}],)"
    R"("efforts":["low"],"levels":[{"id":"l","label":"L","hint":"h","defaultSpec":"m@low"}],)"
    R"("helpers":{"brief":"m","describer":"m","checker":"m","autoStart":"m","autoSecond":"m"},)"
    R"("changeCredits":{"m@low":"1"},"retiredModels":{"old":{"model":"m","effort":"low"}},)"
    R"("decisions":{"id":"d","label":"D","openrouter":"o","price":{"input":0.5}}})";

std::string edited(std::string from, std::string to) {
  std::string text = kBase;
  // Only the first match is replaced, so the piece has to be long enough to mean one place. For
  // example, "price":{"input":0.5} finds the price in decisions, because the model's price begins
  // with "input":1.
  const auto at = text.find(from);
  if (at == std::string::npos)
    ADD_FAILURE() << "the base has no " << from;
  else
    text.replace(at, from.size(), to);
  return text;
}

struct Refused {
  const char* name;
  std::string text;
  const char* error;  // a part of the reader's error
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

class ParseCatalogRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ParseCatalogRefuses, WithAnErrorNamingTheMemberAndPlace) {
  auto parsed = parse_catalog(GetParam().text);
  ASSERT_FALSE(parsed) << GetParam().name;
  EXPECT_NE(parsed.error().find(GetParam().error), std::string::npos) << parsed.error();
  EXPECT_NE(parsed.error().find("line 1, column "), std::string::npos) << parsed.error();
}

// The number cases go by how the number is written and stored, not just its value: 1e3 is whole
// but is parsed as floating-point, and 18446744073709551616 is one above the largest unsigned
// 64-bit value, so neither passes as a whole number. A repeated member is refused even with the
// same value, as in "over twice". For an array at the root the path is empty, and the error says
// "the document" instead.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseCatalogRefuses,
    ::testing::Values(
        Refused{"no decisions",
                edited(R"(,"decisions":{"id":"d","label":"D","openrouter":"o","price":{"input":0.5}})", ""),
                R"(missing member "decisions")"},
        Refused{"id twice", edited(R"({"id":"m",)", R"({"id":"m","id":"n",)"),
                R"(models[0]: member "id" is given twice)"},
        Refused{"over twice", edited(R"("over":100)", R"("over":100,"over":100)"), R"(member "over" is given twice)"},
        Refused{"helper twice", edited(R"("brief":"m")", R"("brief":"m","brief":"m")"), R"(helpers: member "brief")"},
        Refused{"model without vision", edited(R"("vision":true,)", ""), R"(models[0]: missing member "vision")"},
        Refused{"retired entry without model", edited(R"({"model":"m","effort":"low"})", R"({"effort":"low"})"),
                R"(retiredModels.old: missing member "model")"},
        Refused{"over -1", edited(R"("over":100)", R"("over":-1)"),
                "models[0].price.longPrompt.over: expected a whole"},
        Refused{"over 1.5", edited(R"("over":100)", R"("over":1.5)"), "longPrompt.over: expected a whole"},
        Refused{"over 1e3", edited(R"("over":100)", R"("over":1e3)"), "longPrompt.over: expected a whole"},
        Refused{"over beyond 64 bits", edited(R"("over":100)", R"("over":18446744073709551616)"),
                "longPrompt.over: expected a whole"},
        Refused{"vision 1", edited(R"("vision":true)", R"("vision":1)"), "vision: expected true or false"},
        Refused{"vision as text", edited(R"("vision":true)", R"("vision":"true")"), "vision: expected true or false"},
        Refused{"price as text", edited(R"("input":1,)", R"("input":"1",)"), "price.input: expected a number"},
        Refused{"reasoning a number", edited(R"("reasoning":"low")", R"("reasoning":3)"),
                "reasoning: expected a string or null"},
        Refused{"fallbacks not an array", edited(R"("fallbacks":["x"])", R"("fallbacks":"x")"),
                "fallbacks: expected an array"},
        Refused{"effort a number", edited(R"("efforts":["low"])", R"("efforts":["low",2])"),
                "efforts[1]: expected a string"},
        Refused{"credits a number", edited(R"({"m@low":"1"})", R"({"m@low":1})"),
                "changeCredits.m@low: expected a string"},
        Refused{"decisions price null", edited(R"("price":{"input":0.5})", R"("price":null)"),
                "decisions.price: expected an object, found null"},
        Refused{"text after the object", kBase + " x", "syntax error"},
        Refused{"a second value", kBase + "{}", "syntax error"},
        Refused{"an array", "[" + kBase + "]", "the document: expected an object"},
        Refused{"not JSON", "{\"models\": [", "syntax error"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "over 1.5" becomes over_1_5.
      // Two case names that differ only in other characters would collide.
      std::string name = info.param.name;
      for (auto& ch : name) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ParseCatalog, ReadsTheBaseDocument) {
  // White space after the object is accepted, unlike the " x" and "{}" of the refused cases.
  auto c = parse_catalog(kBase + " \n\t");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->models.at(0).price.output, 2.5);
  EXPECT_EQ(c->models.at(0).price.long_prompt->over, 100u);
  EXPECT_EQ(c->models.at(0).price.long_prompt->factor, 2.0);
  EXPECT_EQ(c->retired_models.at("old").effort, std::optional<std::string>("low"));
}

TEST(ParseCatalog, OptionalMembersMayBeMissingOrNull) {
  for (const auto& text :
       {edited(R"("reasoning":"low",)", ""), edited(R"("reasoning":"low")", R"("reasoning":null)")}) {
    auto c = parse_catalog(text);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->models.at(0).reasoning, std::nullopt);
  }
  // The comma before the member goes with it, so that the price object stays valid JSON.
  auto no_long_prompt = parse_catalog(edited(R"(,"longPrompt":{"over":100,"factor":2})", ""));
  ASSERT_TRUE(no_long_prompt) << no_long_prompt.error();
  EXPECT_EQ(no_long_prompt->models.at(0).price.long_prompt, std::nullopt);
  // This matches only the retired entry, since the list of efforts has an s before its closing
  // quote.
  auto null_effort = parse_catalog(edited(R"("effort":"low")", R"("effort":null)"));
  ASSERT_TRUE(null_effort) << null_effort.error();
  EXPECT_EQ(null_effort->retired_models.at("old").effort, std::nullopt);
}

TEST(ParseCatalog, SkipsMembersOfOtherNamesInEveryRecord) {
  std::string text = kBase;
  // A skipped member's value is no record: its repeated keys don't matter.
  const auto extra = std::string(R"("extra":{"id":[1,{"id":2,"id":3}],"vision":"no","vision":1},)");
  // Each string is the opening of one record, nine in all, from the root down to the price in
  // decisions. The extra member goes in right after the brace, and its trailing comma joins it to
  // the member that was first. Every search starts again at the front of the changed text, so
  // extra must not contain any of these openings; its own id members hold an array and numbers for
  // that reason.
  for (const char* record : {R"({"models")", R"({"id":"m")", R"({"input":1)", R"({"over")", R"({"id":"l")",
                             R"({"brief")", R"({"model":"m")", R"({"id":"d")", R"({"input":0.5)"}) {
    const auto at = text.find(record);
    ASSERT_NE(at, std::string::npos) << record;
    text.insert(at + 1, extra);
  }
  auto c = parse_catalog(text);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->models.at(0).id, "m");
}

TEST(ParseCatalog, MapsKeepTheLaterValueOfARepeatedKey) {
  auto c = parse_catalog(edited(R"({"m@low":"1"})", R"({"m@low":"1","m@high":"3","m@low":"4–11"})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->change_credits, (std::map<std::string, std::string>{{"m@high", "3"}, {"m@low", "4–11"}}));
  // The later entry replaces the earlier one whole. The two aren't merged, so the effort "low" of
  // the first is gone and reads as absent.
  auto r = parse_catalog(
      edited(R"({"old":{"model":"m","effort":"low"}})", R"({"old":{"model":"m","effort":"low"},"old":{"model":"n"}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->retired_models.at("old").model, "n");
  EXPECT_EQ(r->retired_models.at("old").effort, std::nullopt);
}

TEST(ParseCatalog, ChecksNoReferencesBetweenMembers) {
  // No listed model has this name, yet the document is accepted: a successful parse doesn't prove
  // that a spec leads to a model.
  auto c = parse_catalog(edited(R"("defaultSpec":"m@low")", R"("defaultSpec":"nobody@ever")"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->levels.at(0).default_spec, "nobody@ever");
}

TEST(ParseCatalog, ErrorsGiveTheLineAndColumnOfTheValue) {
  std::string text(builtin_catalog_text());
  const auto at = text.find("\"vision\": true");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "vision": true with its quotes and space. The first match belongs to the
  // first model, hence models[0] in the error.
  text.replace(at, 14, "\"vision\": \"yes\"");
  auto c = parse_catalog(text);
  ASSERT_FALSE(c);
  // The place is where the wrong value ends, so the column depends on the length of "yes" as well
  // as on the indent. Adding lines above this member in the built-in catalog moves the expected
  // line.
  EXPECT_EQ(c.error(), "models[0].vision: expected true or false, found a string at line 10, column 21");
}

}  // namespace
}  // namespace quillmere::protocol
