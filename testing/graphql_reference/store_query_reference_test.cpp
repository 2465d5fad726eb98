// The store query check reads the same fields as the reference GraphQL parser:
// for every query that both accept, the two field trees are equal. A check that
// misread where a comment or string ends could otherwise pass fields that
// Shopify reads but the allow-list never saw.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/store_query.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::TempDir;

// Builds the tree depth first and keeps the order of fields, as JSON arrays compare by position.
// Starting from an explicit array makes a leaf's children [] rather than null, so the shape stays
// the same at each depth.
Json tree_json(const std::vector<StoreQueryField>& fields) {
  Json out = Json::array();
  for (const auto& field : fields) {
    out.push_back(
        {{"name", field.name}, {"children", tree_json(field.children)}, {"type_conditions", field.type_conditions}});
  }
  return out;
}

// Gives the last line that isn't blank, or "" when there is none. The added newline closes a final
// line that has no newline of its own; without it that line would be lost.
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

// Allowed queries dressed in every piece of the language that the check's
// tokenizer must read as GraphQL does: comments ending in LF, CR or CRLF,
// strings and block strings holding braces, "#", quotes and \""" escapes,
// commas, byte-order marks, aliases, nested inline fragments and variable
// definitions with defaults. Some of the dressing hides a field that the
// allow-list refuses, so a misread shows as a different tree.
class Generator {
 public:
  // The seed alone decides the sequence of draws, so equal seeds give equal queries with the same
  // standard library.
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string query() {
    std::string q;
    if (chance(4)) q += "\xEF\xBB\xBF";
    q += gap();
    if (chance(2)) {
      // The name and the variable definitions are drawn only together with the keyword, since
      // GraphQL's shorthand form starts straight at the brace and allows neither.
      q += "query";
      if (chance(2)) q += " Q" + std::to_string(pick(100));
      if (chance(2)) q += "($a: Int = " + number() + ", $b: String = " + string_literal() + ", $c: [ID!] = [\"x\"])";
      q += gap();
    }
    q += "{" + gap();
    const int roots = 1 + pick(3);
    for (int i = 0; i < roots; ++i) q += root() + gap();
    q += "}";
    return q + gap();
  }

 private:
  // True once in `one_in` draws: chance(2) is half of them, chance(5) a fifth.
  bool chance(int one_in) { return pick(one_in) == 0; }
  // Gives 0 to n - 1, so it can index a list of n directly. n must be at least 1, as the
  // distribution needs a range that isn't empty.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string number() {
    // The text only has to be a well-formed number. 1.5 as the default of an Int is a matter for
    // validation against a schema, not for parsing.
    static const std::vector<std::string> numbers = {"0", "-1", "25", "1.5", "2e3", "-0.25E-2"};
    return numbers[pick(static_cast<int>(numbers.size()))];
  }

  // Plain text while it sits in a comment or string. A reader that ends either too early takes
  // `customers` for a field, and its tree gains a branch.
  std::string hidden() { return " customers { nodes { email } } "; }

  std::string string_literal() {
    switch (pick(8)) {
      case 0:
        return "\"tag:sale\"";
      case 1:
        return "\"{ a } #" + hidden() + "\"";
      case 2:
        // The quotes around the brace are escaped, so the string runs on to the last quote and
        // takes the hidden field with it.
        return "\"say \\\"}\\\" " + hidden() + "\"";
      case 3:
        return "\"\"\"" + hidden() + "\"\"\"";
      case 4:
        // In a block string \""" is three literal quotes, not the end. Reading it as the end would
        // let the brace and the hidden field out into the query.
        return "\"\"\" \\\"\"\" }" + hidden() + "\\\"\"\" \"\"\"";
      case 5:
        return "\"\"\"line\n  # not a comment\r\n}\"\"\"";
      case 6:
        // The text ends in two backslashes and a quote: an escaped backslash, then the real end.
        // Taking the last backslash and the quote as an escaped quote would run past the end.
        return "\"\\u00e9\\\\\"";
      default:
        // Two quotes with no third after them are an empty string, not the start of a block
        // string.
        return "\"\"";
    }
  }

  // Gives text that GraphQL ignores between tokens. It is never empty, so neighbouring names stay
  // apart, and each comment brings its own line end, so it can't swallow what follows. Draws 5 to
  // 8 fall to the default, which makes four gaps in nine a plain space.
  std::string gap() {
    switch (pick(9)) {
      case 0:
        return " # note" + hidden() + "\n";
      case 1:
        return " # note" + std::string(chance(2) ? "\r" : "\r\n");
      case 2:
        return ", ";
      case 3:
        return "\n\t";
      case 4:
        return " #\r" + std::string(" ");
      default:
        return " ";
    }
  }

  std::string alias() { return chance(3) ? "a" + std::to_string(pick(9)) + gap() + ":" + gap() : ""; }

  std::string arguments() {
    if (!chance(2)) return "";
    std::string a = "(first: " + number() + gap() + ", query: " + string_literal();
    // `$a` may be undeclared here, for instance in a shorthand query; that too is left to
    // validation and doesn't stop a parse.
    if (chance(3)) a += ", sortKey: TITLE, filter: { tags: [\"a\", \"b\"], nested: { x: $a } }";
    return a + ")";
  }

  std::string field(int depth) {
    static const std::vector<std::string> leaves = {"id",     "title",      "handle",   "tags",
                                                    "vendor", "__typename", "updatedAt"};
    static const std::vector<std::string> parents = {"nodes",    "edges",  "node",         "seo",
                                                     "variants", "images", "priceRangeV2", "metafields"};
    // Past depth 3 a field is a leaf, which bounds the nesting of fields: root() starts at 1,
    // parents can follow at 1, 2 and 3, and a field at depth 4 has no children.
    if (depth > 3 || chance(2)) return alias() + leaves[pick(static_cast<int>(leaves.size()))] + arguments();
    std::string f = alias() + parents[pick(static_cast<int>(parents.size()))] + arguments() + gap() + "{" + gap();
    f += selection(depth + 1);
    return f + gap() + "}";
  }

  std::string selection(int depth) {
    std::string s;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) {
      // Inline fragments deepen the tree without a depth limit, but they die out: a selection has
      // two items on average and one in five is a fragment, so 0.4 further fragments are expected
      // per selection.
      if (chance(5)) {
        static const std::vector<std::string> types = {"Product", "ProductVariant", "Collection", "Metafield"};
        s += "..." + std::string(chance(3) ? "" : " on " + types[pick(static_cast<int>(types.size()))]) + gap() + "{" +
             gap() + selection(depth + 1) + gap() + "}" + gap();
      } else {
        s += field(depth) + gap();
      }
    }
    return s;
  }

  // selection() gives at least one item, so the braces aren't empty, which GraphQL would refuse.
  std::string root() {
    static const std::vector<std::string> roots = {"products", "collections", "shop", "pages", "menus", "files"};
    return alias() + roots[pick(static_cast<int>(roots.size()))] + arguments() + gap() + "{" + gap() + selection(1) +
           gap() + "}";
  }

  std::mt19937 rng_;
};

std::vector<std::string> corpus() {
  // Hand-written cases come first, so their indexes don't depend on the generator. In the first
  // trap the CR ends the comment, which makes `customers` a real second root field; a reader that
  // waits for LF would miss it.
  std::vector<std::string> queries = {
      R"({ products(first: 10, query: "tag:sale") { nodes { title handle tags } } })",
      "query Sale($q: String!) { products(first: 10, query: $q) { nodes { title } } }",
      "{ a: products { nodes { title } } }",
      "{ products { nodes { ... on Product { title } } } }",
      "{ orders(first: 5) { nodes { lineItems(first: 5) { nodes { quantity product { handle } } } } } }",
      "{ orders { nodes { ... on Order { id } } } }",
      "{ ... { shop { name } } }",
      "{ shop { subscriptionPolicy { body } } }",
      "{ shop { name } } { products { nodes { id } } }",
      // Traps: text that ends a comment or string where one reader might and
      // the other might not.
      "{ shop { name } #\r customers { nodes { email } }\n }",
      "{ shop { name } #\r\n products { nodes { id } }\n }",
      "{ products(query: \"\"\" \\\"\"\" ) { nodes { id } } p2: products(query: \"\"\") { nodes { id } } "
      "customers { nodes { email } } p3: products(query: \"\"\" # \"\"\"\n) { nodes { id } } }",
      "{ products(query: \"a \\\" } customers { id } \\\"\") { nodes { id } } }",
      "{ products(query: \"\"\"\\\"\"\"\"\"\") { nodes { id } } }",
      "{ products(query: \"#\") { nodes { id } } }",
      "\xEF\xBB\xBF{ shop, { name,, id } }",
      "query Q($a: Int = 1, $b: String = \"}\") { products(first: $a, query: $b) { nodes { id } } }",
  };
  Generator generator(20261217);
  for (int i = 0; i < 1500; ++i) queries.push_back(generator.query());
  return queries;
}

TEST(StoreQueryReference, BothReadTheSameFieldsWhereBothAccept) {
  const fs::path folder = QM_GRAPHQL_DIR;
  const auto install = quillmere::testing::run_command(
      {"bash", (quillmere::testing::testing_dir() / "graphql_reference/install.sh").string(), folder.string()});
  // A missing reference parser says nothing about the check, so the test is skipped rather than
  // failed.
  if (install.exit_code != 0) {
    GTEST_SKIP() << "the reference GraphQL parser couldn't be installed from npm: " << last_line(install.out);
  }

  const auto queries = corpus();
  TempDir temp;
  // JSON escapes quotes, CR and LF, so the queries reach the script unchanged, and one node
  // process reads them all.
  quillmere::testing::write_text(temp / "queries.json", Json(queries).dump());
  const auto read = quillmere::testing::run_command(
      {"node", (quillmere::testing::testing_dir() / "graphql_reference/field_tree.js").string(), folder.string(),
       (temp / "queries.json").string()});
  ASSERT_EQ(read.exit_code, 0) << read.out;
  const Json reference = Json::parse(read.out);
  // Trees and queries are paired by index, so a different count would make the comparisons below
  // meaningless or read past the end.
  ASSERT_EQ(reference.size(), queries.size());

  std::size_t compared = 0;
  // Counts what the check refuses. A query that the check accepts and the reference gives null for
  // is in neither count.
  std::size_t refused = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto checked = check_store_query(queries[i]);
    if (!checked) {
      ++refused;
      continue;
    }
    if (reference[i].is_null()) continue;
    ++compared;
    // The query is printed as JSON so that CR, LF and quotes show in the failure message. With 17
    // written and 1500 generated queries, 1517 / 4 is 379, so at least 380 must get this far.
    EXPECT_EQ(tree_json(*checked), reference[i]) << "query: " << Json(queries[i]).dump();
  }
  // The generator must keep producing queries that both accept, or the
  // comparison says nothing.
  EXPECT_GT(compared, queries.size() / 4) << refused << " refused";
}

}  // namespace
}  // namespace quillmere::agent
