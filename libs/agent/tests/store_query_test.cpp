/*
 * Checks the gate that a GraphQL query for store data must pass. A query goes in as text and comes
 * back either as a tree of the fields it asks for or as one sentence that says why it was refused.
 * Most cases sit in one table that compares the whole sentence, so a change of wording or of which
 * rule answers first shows up there. The remaining tests cover the length limit, the shape of the
 * tree and the fixed lists behind the rules.
 */
#include "quillmere/agent/store_query.h"

#include "quillmere/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::agent {
namespace {

// Made a std::string so the expected sentences can be joined with +.
const std::string P(STORE_QUERY_PREAMBLE);
const std::string kOk = "ok";
const std::string kEmpty = "Write a GraphQL query.";
const std::string kReadOnly = "Store data is read-only: only queries are allowed, never mutations.";
const std::string kDirectives = "Directives (@include, @skip…) aren't allowed in store data queries.";
const std::string kTooDeep = "That query nests too deep; ask for fewer levels.";

// The parent is the name of the enclosing field, not its type: email asked for under orders gives
// “email” (in nodes).
std::string not_allowed(const std::string& thing, const std::string& parent) {
  return P + ", so “" + thing + "” (in " + parent + ") can't be asked for. Leave it out.";
}

// Folds success and failure into one string, so a table row needs a single expected value.
std::string outcome(const std::string& query) {
  auto checked = check_store_query(query);
  return checked ? kOk : checked.error();
}

// `levels` selection sets nested inside each other under `shop`; with a
// fragment, the fourth is an inline fragment's, which counts as a level.
std::string nested(int levels, bool with_fragment = false) {
  std::string q = "{ shop ";
  // The outer braces are the first level and "{ id }" is the last, so levels - 2 are added between
  // them. For 13 that is 11 rounds, i from 2 to 12.
  for (int i = 2; i < levels; ++i) q += (with_fragment && i == 3) ? "{ ... on Shop " : "{ seo ";
  q += "{ id }";
  for (int i = 2; i < levels; ++i) q += " }";
  return q + " }";
}

struct Case {
  std::string query;
  std::string expected;
};

TEST(CheckStoreQuery, AnswersEveryCaseWithOkOrItsSentence) {
  // Some rows differ by little on purpose. The read-only rule looks for whole words in any case,
  // even within strings and comments, so "# MUTATION" is refused while subscriptionPolicy passes.
  // Other text in a string isn't read as fields: "{ customers" as a search value is fine. A
  // fragment on Order passes under orders but not under products. When a text holds several
  // selections, the later ones are checked too, so customers can't follow a valid shop. Thirteen
  // levels pass and fourteen don't.
  const std::vector<Case> cases = {
      {R"({ products(first: 10, query: "tag:sale") { nodes { title handle tags } } })", kOk},
      {"query Sale($q: String!) { products(first: 10, query: $q) { nodes { title } } }", kOk},
      {"{ a: products { nodes { title } } }", kOk},
      {"{ products { nodes { ... on Product { title } } } }", kOk},
      {"{ products { nodes { ... on Customer { email } } } }", not_allowed("... on Customer", "nodes")},
      {"{ orders(first: 5) { nodes { email } } }", not_allowed("email", "nodes")},
      {"{ orders(first: 5) { nodes { lineItems(first: 5) { nodes { quantity product { handle } } } } } }", kOk},
      {"{ orders(first: 5) { nodes { lineItems(first: 5) { nodes { quantity variant { sku } } } } } }", kOk},
      {"{ orders(first: 5) { nodes { lineItems(first: 5) { nodes { quantity customer { id } } } } } }",
       not_allowed("customer", "nodes")},
      {"{ products { nodes { ... on Order { id } } } }", not_allowed("... on Order", "nodes")},
      {"{ orders { nodes { ... on Order { id } } } }", kOk},
      {"{ customers { nodes { id } } }", P + ". “customers” isn't one of the store data it reads."},
      {"{ ... on QueryRoot { shop { name } } }", P + "."},
      {"{ ... { shop { name } } }", kOk},
      {"{ ...Parts }",
       "Named fragments (…FragmentName) aren't allowed in store data queries; write the fields out, or use “... on "
       "Type { … }”."},
      {"fragment F on Product { title }",
       "Fragment definitions aren't allowed in store data queries; write the fields out, or use “... on Type { … "
       "}”."},
      {"{ shop @skip(if: false) { name } }", kDirectives},
      {"{ products(first: 1, after: @x) { nodes { id } } }", kDirectives},
      {"{ shop { name }", "The query isn't valid GraphQL (a “{” never closes)."},
      {"{ products(first: 10 { nodes { id } } }", "The query isn't valid GraphQL (a “(” never closes)."},
      {R"({ products(query: "mutation") { nodes { id } } })", kReadOnly},
      {"{ shop { name } } # mutation", kReadOnly},
      {"{ shop { name } } # MUTATION", kReadOnly},
      {"Subscription { shop { name } }", kReadOnly},
      {"{ shop { subscriptionPolicy { body } } }", kOk},
      {"{ productMutations { id } }", P + ". “productMutations” isn't one of the store data it reads."},
      {"{ shop { name } }" + std::string(5000, ' '), kOk},
      {"{ shop { name… } }", "The query has a character GraphQL doesn't use (“…”)."},
      {"{ shop. }", "The query has a character GraphQL doesn't use (“.”)."},
      {"{ shop { name } } %", "The query has a character GraphQL doesn't use (“%”)."},
      {"{}", kEmpty},
      {"# only a comment\n# and another", kEmpty},
      {"", kEmpty},
      {" \n\t\u3000", kEmpty},
      {"{ shop { name } } { products { nodes { id } } }", kOk},
      {"{ shop { name } } { customers { nodes { id } } }", P + ". “customers” isn't one of the store data it reads."},
      {"{ shop { name } } }", "The query isn't valid GraphQL (it should start with “{” or “query”)."},
      {"query { shop { name } }", kOk},
      {"query 7 { shop { name } }", "The query isn't valid GraphQL (expected a field name)."},
      {"query Q", "The query isn't valid GraphQL (expected “{”)."},
      {"{ shop { 7 } }", "The query isn't valid GraphQL (expected a field name)."},
      {R"({ shop { name(x: "open) } })", "The query has a string that never ends."},
      {R"({ shop { name(x: """open") } })", "The query has a string that never ends."},
      {"{ shop { name(x: \"a \\\" } b\") } }", kOk},
      {"{ products(query: \"{ customers\") { nodes { id } } }", kOk},
      {"\uFEFF{ shop, { name, id } }", kOk},
      {nested(13), kOk},
      {nested(14), kTooDeep},
      {nested(13, true), kOk},
      {nested(14, true), kTooDeep},
      // A comment ends at a carriage return as GraphQL has it, so the fields
      // on the next line are checked.
      {"{ shop { name } #\r customers { nodes { email } }\n }",
       P + ". “customers” isn't one of the store data it reads."},
      {"{ shop { name } #\r\n customers { nodes { email } }\n }",
       P + ". “customers” isn't one of the store data it reads."},
      // \""" inside a block string doesn't end it.
      {"{ products(query: \"\"\" \\\"\"\" ) { nodes { id } } p2: products(query: \"\"\") { nodes { id } } "
       "customers { nodes { email } } p3: products(query: \"\"\" # \"\"\"\n) { nodes { id } } }",
       P + ". “customers” isn't one of the store data it reads."},
  };
  // The query is printed on failure, since many rows expect the same sentence.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.query), c.expected) << c.query;
}

TEST(CheckStoreQuery, CountsTheLengthInBytesAfterTrimming) {
  const std::string head = "{ shop { name } }";
  // The head has 17 bytes, so 3,982 spaces and the "#" fill it up to 4,000. The "#" opens an empty
  // comment, which keeps the query valid, and as the last character it stops trimming from
  // removing the spaces before it.
  const std::string at_limit = head + std::string(STORE_QUERY_MAX_BYTES - head.size() - 1, ' ') + "#";
  ASSERT_EQ(at_limit.size(), 4000u);
  // The white space around it would make 4,006 bytes, but it is trimmed before the length is
  // counted.
  EXPECT_EQ(outcome("\n  " + at_limit + "  \n"), kOk);
  EXPECT_EQ(outcome(at_limit + "#"), "That query is too long; ask for fewer fields.");
  // Two-byte letters count twice: 2,010 characters, 4,001 bytes.
  std::string wide = head + " #";
  // The head and " #" take 19 bytes, and 1,991 letters of two bytes add 3,982. Counted in
  // characters the query would be well under the limit.
  for (int i = 0; i < 1991; ++i) wide += "é";
  ASSERT_EQ(wide.size(), 4001u);
  EXPECT_EQ(outcome(wide), "That query is too long; ask for fewer fields.");
}

TEST(CheckStoreQuery, HandsBackTheFieldTreeWithoutAliasesAndWithFragmentsFlattened) {
  auto tree = check_store_query(
      "query { p: products(first: 2) { nodes { id ... on Product { t: title ... on Product { handle } } } } "
      "shop { name } }");
  ASSERT_TRUE(tree) << tree.error();
  // Each entry holds a name, its child fields and the types of the fragments around it. The
  // aliases p and t and the argument are gone, and the fields keep the order of the query. handle
  // sits in two nested fragments, so Product is listed twice rather than merged; the types belong
  // to the field itself, and nodes carries none.
  const std::vector<StoreQueryField> expected = {
      {"products",
       {{"nodes", {{"id", {}, {}}, {"title", {}, {"Product"}}, {"handle", {}, {"Product", "Product"}}}, {}}},
       {}},
      {"shop", {{"name", {}, {}}}, {}},
  };
  EXPECT_EQ(*tree, expected);
}

TEST(CheckStoreQuery, ListsHaveTheirFixedSizesAndOnlyOrdersCarryTheOrdersFlag) {
  std::size_t flagged = 0;
  // A true flag adds one, so the sum is the number of flagged rows.
  for (const auto& row : STORE_ROOT_FIELDS) flagged += row.orders;
  EXPECT_EQ(flagged, 2u);
  // The positions are part of the check: a row added or removed earlier in the list shifts both
  // and fails here.
  EXPECT_TRUE(STORE_ROOT_FIELDS[32].orders && STORE_ROOT_FIELDS[32].name == "orders");
  EXPECT_TRUE(STORE_ROOT_FIELDS[33].orders && STORE_ROOT_FIELDS[33].name == "ordersCount");
  // Counted in characters, not bytes, so the preamble can't change length unnoticed.
  EXPECT_EQ(text::char_count(STORE_QUERY_PREAMBLE), 361u);
}

}  // namespace
}  // namespace quillmere::agent
