/*
 * Decides whether a GraphQL query may be run against store data and returns the fields it asks for
 * as a tree. The text is first searched for words that name a write, then cut into tokens, parsed
 * into StoreQueryField nodes, and compared with lists of allowed roots, fields and type
 * conditions. Each stage stops at its first problem and hands back a message. The parser accepts
 * only a part of GraphQL: named fragments and directives are refused, so the tree shows the
 * requested fields in full.
 */
#include "quillmere/agent/store_query.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent {
namespace {

constexpr std::string_view kEmpty = "Write a GraphQL query.";
constexpr std::string_view kTooLong = "That query is too long; ask for fewer fields.";
constexpr std::string_view kReadOnly = "Store data is read-only: only queries are allowed, never mutations.";
constexpr std::string_view kOpenString = "The query has a string that never ends.";
constexpr std::string_view kFragmentDefinition =
    "Fragment definitions aren't allowed in store data queries; write the fields out, or use “... on Type { … }”.";
constexpr std::string_view kFragmentSpread =
    "Named fragments (…FragmentName) aren't allowed in store data queries; write the fields out, or use “... on "
    "Type { … }”.";
constexpr std::string_view kBadStart = "The query isn't valid GraphQL (it should start with “{” or “query”).";
constexpr std::string_view kTooDeep = "That query nests too deep; ask for fewer levels.";
constexpr std::string_view kExpectedBrace = "The query isn't valid GraphQL (expected “{”).";
constexpr std::string_view kBraceOpen = "The query isn't valid GraphQL (a “{” never closes).";
constexpr std::string_view kParenOpen = "The query isn't valid GraphQL (a “(” never closes).";
constexpr std::string_view kExpectedName = "The query isn't valid GraphQL (expected a field name).";
constexpr std::string_view kDirectives = "Directives (@include, @skip…) aren't allowed in store data queries.";

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_name_char(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

// Whole words of the text, ASCII letters lowered; any other character (every
// non-ASCII one too) separates words. Strings and comments are read as well.
bool names_a_write(std::string_view text) {
  std::string word;
  // Clears the word as it tests it, so the next one starts empty. Only whole words count:
  // "mutation" is a hit, while "mutationType" and "my_mutation" are not.
  auto ends_word = [&] {
    const bool hit = word == "mutation" || word == "subscription";
    word.clear();
    return hit;
  };
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && is_name_char(u)) {
      word += static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
    } else if (ends_word()) {
      return true;
    }
  }
  // The last word has no separator after it, so it is tested here.
  return ends_word();
}

// The text as code points; an invalid sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  // decode_next moves the position forward itself, which is why the loop has no step of its own.
  for (std::size_t at = 0; at < text.size();) out.push_back(text::decode_next(text, at).value_or(U'\uFFFD'));
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// Strings give the one-character token made of a double quote and numbers the
// token "0": their content never matters to the check.
Result<std::vector<std::string>> tokenize(std::string_view query) {
  const auto cps = code_points(query);
  const std::size_t n = cps.size();
  auto at_triple_quote = [&](std::size_t i) {
    // The bounds test comes first, so the function can be asked about positions at or past the
    // end.
    return i + 2 < n && cps[i] == '"' && cps[i + 1] == '"' && cps[i + 2] == '"';
  };
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = cps[i];
    // GraphQL treats commas and the byte order mark as blanks between tokens.
    if (text::is_white_space(c) || c == ',' || c == U'\uFEFF') {
      ++i;
    } else if (c == '#') {
      // GraphQL ends a comment at any line terminator, a lone carriage return
      // included; a check that read on to the next line feed would miss the
      // fields Shopify reads on the next line.
      while (i < n && cps[i] != '\n' && cps[i] != '\r') ++i;
    } else if (at_triple_quote(i)) {
      // A block string; \""" inside is an escaped quote triple, not its end.
      i += 3;
      bool closed = false;
      while (i < n) {
        // Skips the backslash and its three quotes together, four characters in all; otherwise
        // those quotes would end the string early and its remaining text would be read as fields.
        if (cps[i] == '\\' && at_triple_quote(i + 1)) {
          i += 4;
        } else if (at_triple_quote(i)) {
          i += 3;
          closed = true;
          break;
        } else {
          ++i;
        }
      }
      if (!closed) return fail(std::string(kOpenString));
      tokens.emplace_back("\"");
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (cps[i] == '\\') {
          // Skips the backslash and whatever follows it, so an escaped quote doesn't close the
          // string. A backslash at the very end moves i past n; the loop then stops and the string
          // counts as unclosed.
          i += 2;
        } else if (cps[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          ++i;
        }
      }
      if (!closed) return fail(std::string(kOpenString));
      tokens.emplace_back("\"");
    } else if (c == '_' || is_ascii_letter(c)) {
      // Only ASCII name characters get in, so narrowing each code point to char loses nothing.
      std::string name;
      while (i < n && is_name_char(cps[i])) name += static_cast<char>(cps[i++]);
      tokens.push_back(std::move(name));
    } else if (is_ascii_digit(c) || c == '-') {
      // Takes the whole run loosely, without checking the number's form: 1.5e-3 becomes one "0"
      // token.
      ++i;
      while (i < n && (is_name_char(cps[i]) || cps[i] == '+' || cps[i] == '-' || cps[i] == '.')) ++i;
      tokens.emplace_back("0");
    } else if (c == '.' && i + 2 < n && cps[i + 1] == '.' && cps[i + 2] == '.') {
      i += 3;
      tokens.emplace_back("...");
    } else if (c < 0x80 && std::string_view("{}()[]:=!$@&|").find(static_cast<char>(c)) != std::string_view::npos) {
      ++i;
      tokens.emplace_back(1, static_cast<char>(c));
    } else {
      return fail("The query has a character GraphQL doesn't use (“" + utf8(c) + "”).");
    }
  }
  return tokens;
}

// A recursive descent parser over the tokens, with at_ as its only position. It keeps a reference,
// so the token list must outlive it, and since at_ is never reset, one parser serves one call of
// operations.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& tokens) : tokens_(tokens) {}

  // Reads operations until the tokens run out and collects the root fields of all of them in one
  // list, so a text with several operations has each one checked.
  Result<std::vector<StoreQueryField>> operations() {
    std::vector<StoreQueryField> roots;
    while (const auto* token = peek()) {
      if (*token == "{") {
        if (auto s = selection_set(0, {}, roots); !s) return std::unexpected(s.error());
      } else if (*token == "query") {
        ++at_;
        // The name is optional: "query Items {" has one, "query {" and "query(" do not. If the
        // tokens end here, selection_set reports the missing brace.
        if (const auto* next = peek(); next && *next != "(" && *next != "@" && *next != "{") {
          if (auto name = read_name(); !name) return std::unexpected(name.error());
        }
        // Variable definitions are also enclosed in parentheses, so the routine for arguments
        // skips them.
        if (auto s = skip_arguments(); !s) return std::unexpected(s.error());
        if (auto s = directive_test(); !s) return std::unexpected(s.error());
        if (auto s = selection_set(0, {}, roots); !s) return std::unexpected(s.error());
      } else if (*token == "mutation" || *token == "subscription") {
        return fail(std::string(kReadOnly));
      } else if (*token == "fragment") {
        return fail(std::string(kFragmentDefinition));
      } else {
        return fail(std::string(kBadStart));
      }
    }
    // Reached with no roots when the text holds only comments or commas, or when its braces are
    // empty.
    if (roots.empty()) return fail(std::string(kEmpty));
    return roots;
  }

 private:
  const std::string* peek() const { return at_ < tokens_.size() ? &tokens_[at_] : nullptr; }
  bool next_is(std::string_view token) const { return at_ < tokens_.size() && tokens_[at_] == token; }

  Result<std::string> read_name() {
    const auto* token = peek();
    if (token == nullptr) return fail(std::string(kExpectedName));
    ++at_;
    // The tokenizer never emits an empty token, so front has a character to read. String and
    // number tokens begin with a quote or "0" and are refused here.
    const unsigned char first = static_cast<unsigned char>(token->front());
    if (first != '_' && !is_ascii_letter(first)) return fail(std::string(kExpectedName));
    return *token;
  }

  Status directive_test() const {
    if (next_is("@")) return fail(std::string(kDirectives));
    return {};
  }

  // Passes over the parentheses by counting them and keeps nothing of their content. For "(a:
  // (b))" the count goes 1, 2, 1, 0. A parenthesis inside a string can't upset it, because the
  // string is a single token.
  Status skip_arguments() {
    if (!next_is("(")) return {};
    ++at_;
    std::size_t open = 1;
    while (const auto* token = peek()) {
      ++at_;
      // Directives are looked for here too, since variable definitions can carry them.
      if (*token == "@") return fail(std::string(kDirectives));
      if (*token == "(") ++open;
      if (*token == ")" && --open == 0) return {};
    }
    return fail(std::string(kParenOpen));
  }

  // Reads one selection set and appends its fields (inline fragments
  // flattened) to `out`.
  Status selection_set(std::size_t depth, const std::vector<std::string>& conditions,
                       std::vector<StoreQueryField>& out) {
    // The outermost set has depth 0, and both fields and inline fragments add one level. This
    // bounds the recursion here and, through the tree's height, that of check_fields.
    if (depth > STORE_QUERY_MAX_DEPTH) return fail(std::string(kTooDeep));
    if (!next_is("{")) {
      if (peek() != nullptr) ++at_;
      return fail(std::string(kExpectedBrace));
    }
    ++at_;
    while (true) {
      const auto* token = peek();
      if (token == nullptr) return fail(std::string(kBraceOpen));
      if (*token == "}") {
        ++at_;
        return {};
      }
      if (*token == "...") {
        ++at_;
        if (next_is("on")) {
          ++at_;
          auto type = read_name();
          if (!type) return std::unexpected(type.error());
          if (auto s = directive_test(); !s) return s;
          // Works on a copy, so the type applies only inside this fragment. In "... on A { ... on
          // B { x } y }" the field x gets A and B, while y gets only A.
          auto inner = conditions;
          inner.push_back(std::move(*type));
          if (auto s = selection_set(depth + 1, inner, out); !s) return s;
        } else if (next_is("@") || next_is("{")) {
          if (auto s = directive_test(); !s) return s;
          if (auto s = selection_set(depth + 1, conditions, out); !s) return s;
        } else {
          return fail(std::string(kFragmentSpread));
        }
        continue;
      }
      StoreQueryField field;
      auto name = read_name();
      if (!name) return std::unexpected(name.error());
      // The first name was an alias. For "a: title" the field is recorded as title, so an alias
      // can't hide which field is asked for.
      if (next_is(":")) {
        ++at_;
        name = read_name();
        if (!name) return std::unexpected(name.error());
      }
      field.name = std::move(*name);
      if (auto s = skip_arguments(); !s) return s;
      if (auto s = directive_test(); !s) return s;
      if (next_is("{")) {
        // Children start without conditions: those gathered so far belong to this field and are
        // checked with it.
        if (auto s = selection_set(depth + 1, {}, field.children); !s) return s;
      }
      field.type_conditions = conditions;
      out.push_back(std::move(field));
    }
  }

  const std::vector<std::string>& tokens_;
  std::size_t at_ = 0;
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string refused(std::string_view thing, std::string_view parent) {
  return std::string(STORE_QUERY_PREAMBLE) + ", so “" + std::string(thing) + "” (in " + std::string(parent) +
         ") can't be asked for. Leave it out.";
}

// Walks the tree depth first and stops at the first entry that isn't listed. The orders flag picks
// the list of names; parent is used only in the message.
Status check_fields(const std::vector<StoreQueryField>& fields, bool orders, std::string_view parent) {
  for (const auto& field : fields) {
    for (const auto& type : field.type_conditions) {
      // Order is accepted as a type condition only where order fields are, even though the type
      // list may hold it.
      if (!listed(STORE_TYPE_CONDITIONS, type) || (type == "Order" && !orders)) {
        return fail(refused("... on " + type, parent));
      }
    }
    if (orders ? !listed(ORDER_FIELDS, field.name) : !listed(STORE_FIELDS, field.name)) {
      return fail(refused(field.name, parent));
    }
    // Below product or variant the names are checked against STORE_FIELDS instead of ORDER_FIELDS.
    // Once the flag is false it stays false for everything deeper.
    const bool child_orders = orders && field.name != "product" && field.name != "variant";
    if (auto s = check_fields(field.children, child_orders, field.name); !s) return s;
  }
  return {};
}

Status check_roots(const std::vector<StoreQueryField>& roots) {
  for (const auto& root : roots) {
    // The matching row also says whether the fields under this root are checked as order data.
    const auto row = std::find_if(STORE_ROOT_FIELDS.begin(), STORE_ROOT_FIELDS.end(),
                                  [&](const StoreRootField& r) { return r.name == root.name; });
    if (row == STORE_ROOT_FIELDS.end()) {
      return fail(std::string(STORE_QUERY_PREAMBLE) + ". “" + root.name + "” isn't one of the store data it reads.");
    }
    // A root field must stand directly in the operation; one inside "... on Type" is refused even
    // if its name is listed.
    if (!root.type_conditions.empty()) return fail(std::string(STORE_QUERY_PREAMBLE) + ".");
    if (auto s = check_fields(root.children, row->orders, root.name); !s) return s;
  }
  return {};
}

}  // namespace

// Returns the field tree under real names, without aliases or arguments, or the first refusal. The
// size limit counts bytes after trimming and is applied before any scanning.
Result<std::vector<StoreQueryField>> check_store_query(std::string_view query) {
  const auto trimmed = text::trim(query);
  if (trimmed.empty()) return fail(std::string(kEmpty));
  if (trimmed.size() > STORE_QUERY_MAX_BYTES) return fail(std::string(kTooLong));
  // Searches the raw text, so a query with the word "mutation" in a string or comment is refused
  // as well.
  if (names_a_write(trimmed)) return fail(std::string(kReadOnly));
  auto tokens = tokenize(trimmed);
  if (!tokens) return std::unexpected(tokens.error());
  // The temporary parser refers to tokens only during this call, and the returned fields hold
  // their own strings.
  auto roots = Parser(*tokens).operations();
  if (!roots) return roots;
  if (auto s = check_roots(*roots); !s) return std::unexpected(s.error());
  return roots;
}

}  // namespace quillmere::agent
