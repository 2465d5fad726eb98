#pragma once
// The seven scans of the markup scanner and what they share. Each adds its
// findings to the set it is given.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/scan_text.h"
#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard::detail {

// How far after a Liquid block a tag name that the block starts is read.
inline constexpr std::size_t kTagNameTail = 40;

// Whether a Liquid block ("{{" or "{%") starts at `pos`.
inline bool starts_liquid(std::string_view text, std::size_t pos) {
  return pos + 1 < text.size() && text[pos] == '{' && (text[pos + 1] == '{' || text[pos + 1] == '%');
}

// skip_liquid with remembered searches for "}}" and "%}", for scans whose
// Liquid blocks may overlap (a k-fold unclosed "{{" would otherwise cost k
// searches to the text's end).
class LiquidSkipper {
 public:
  explicit LiquidSkipper(std::string_view text) : text_(text), output_(text, "}}"), tag_(text, "%}") {}
  std::size_t skip(std::size_t at);

 private:
  std::string_view text_;
  NextFinder output_;
  NextFinder tag_;
};

void scan_script_blocks(std::string_view text, CodeFindings& into);      // A: <script> blocks
void scan_liquid_javascript(std::string_view text, CodeFindings& into);  // B: {% javascript %} blocks
void scan_tags(std::string_view text, CodeFindings& into, std::string_view store);  // C: tags and attributes
void scan_liquid_risks(std::string_view text, CodeFindings& into, std::string_view store);  // D: Liquid blocks
void scan_liquid_tag_names(std::string_view text, CodeFindings& into);   // E: "<{{ ... }}" tag names
void scan_css_references(std::string_view text, CodeFindings& into, std::string_view store);  // F: url( and @import
void scan_js_patterns(std::string_view text, CodeFindings& into);        // G: JavaScript patterns

// Reads a style sheet (a file, a <style> element or a style attribute's value)
// as a CSS tokenizer does (comments, escapes, strings, url tokens, functions,
// at-rules; Liquid blocks kept whole) and adds a "css:" finding for every
// url(), src(), image-set() or @import value that may reach a foreign host, is
// built by Liquid not known to be safe, or is too long to read.
void scan_css(std::string_view css, CodeFindings& into, std::string_view store);

// Remembered searches for what the tag scan looks for ahead of it: a tag's
// first ">", the closings of Liquid blocks and of style elements. Each tag's
// reading then costs what it walks, not a fresh search of up to the scan
// limit. Searches must go forward through the text.
struct TagFinders {
  explicit TagFinders(std::string_view text)
      : gt(text, ">"), output_end(text, "}}"), tag_end(text, "%}"), style_end(text, "</style") {}
  NextFinder gt;
  NextFinder output_end;
  NextFinder tag_end;
  NextFinder style_end;
};

struct Attribute {
  std::string_view name;
  std::string_view value;
};

struct Tag {
  std::string_view name;
  std::size_t end = 0;  // just past the tag
  std::vector<Attribute> attributes;
  std::vector<std::string_view> liquid_items;  // Liquid among the attributes worth a finding
  bool name_built_by_liquid = false;           // the tag's or an attribute's name
  // The reading gave up at the scan limit and the tag's real end lies
  // elsewhere (a quoted ">" or a long unclosed quote): whatever follows the
  // cut could be more of the tag, so the tag can't be judged.
  bool cut_short = false;
};

// Reads the tag whose name starts at `name_start` (just after its "<") as the
// tag scan does: quotes and Liquid respected, attributes as a browser splits
// them.
Tag read_tag(std::string_view text, std::size_t name_start, TagFinders& find);

// Whether Liquid standing among a tag's attributes is worth a finding: any
// output but an object's shopify_attributes, any tag but those that only
// steer the template.
bool keeps_liquid_item(std::string_view item);

// Whether a tag runs code, loads from another website or is Liquid's to
// name: a risky tag, an event handler or risky attribute, a dangerous scheme,
// a scheme built by Liquid, or a URL value that may reach a foreign host.
// Expects lower-cased attribute values.
bool tag_is_risky(const Tag& tag, std::string_view store);

// H: the markup (raw, not decoded) read by the HTML tokenizer's states, each
// attribute value with its own character references decoded: the tags, style
// attributes and style elements, and the scripts that a browser would run.
void scan_html_tokens(std::string_view raw, CodeFindings& into, std::string_view store);

// Liquid output after a tag's name and the literal text that follows it
// ("{{ lt }}script src=...>"): whether that text would make a risky tag once
// the Liquid before it renders as "<".
bool literal_tag_is_risky(std::string_view text, std::size_t name_start, TagFinders& find, std::string_view store);

// One filter of a Liquid output: its name and the text of its arguments.
struct LiquidFilter {
  std::string_view name;
  std::string_view arguments;
};

// A Liquid output expression split at the "|" that stand outside string
// literals: the source (trimmed) and its filters in order.
struct LiquidOutput {
  std::string_view source;
  std::vector<LiquidFilter> filters;
};

LiquidOutput parse_liquid_output(std::string_view expression);

// The expression inside an output block: "{{", "}}" and the whitespace-control
// dashes removed.
std::string_view output_expression(std::string_view block);

// Whether the source of an output is a quoted literal.
bool is_string_literal(std::string_view source);

// Whether the output turns a text built by string filters, or anything not
// made by a URL filter, into markup that loads it.
bool builds_markup_from_text(const LiquidOutput& output);

// Whether an output block prints exactly an object's shopify_attributes.
bool prints_shopify_attributes(std::string_view block);

// What is printed by the "echo" statements of a "{% echo %}" or
// "{% liquid %}" tag, one expression each.
std::vector<std::string_view> echo_expressions(std::string_view block);

// Blocks that run "to the first closing after the opening" nest when several
// openings share one closing (or none): each inner block is a suffix of the
// first one. The first block's finding changes whenever any inner one does,
// so keeping only the first few of a share loses no objection, while k
// openings no longer make k findings of up to the whole text.
class SharedEndBlocks {
 public:
  static constexpr int kMaxFindingsPerEnd = 8;

  SharedEndBlocks(std::string_view kind, CodeFindings& into) : kind_(kind), into_(into) {}

  // Whether a block ending at `end` is still wanted; false once enough blocks
  // of that end have been kept (the caller may then skip ahead to `end`).
  // `closing` names the closing the blocks share (by default their end): the
  // blocks of one closing must be suffixes of one another.
  bool wants(std::size_t end, std::size_t closing = npos);
  // Keeps the block text[start, end) for the `end` last passed to wants().
  void add(std::string_view text, std::size_t start);

 private:
  // Where the collapsed form of text[start, end) begins inside first_: an
  // inner block starts with a non-space character, so its collapsed form is a
  // suffix of the first block's. Walks forward from the last start only.
  std::size_t collapsed_offset(std::string_view text, std::size_t start);

  std::string_view kind_;
  CodeFindings& into_;
  std::size_t closing_ = npos;
  std::size_t end_ = npos;
  int kept_ = 0;
  std::string first_;  // the collapsed first block of this end
  std::size_t raw_pos_ = 0;
  std::size_t collapsed_pos_ = 0;
  bool pending_space_ = false;
};

// The host of a value that a browser reads as a URL (an attribute's or a CSS
// reference's): url_host, but a name without a dot counts as a host too, since
// the browser asks for it all the same ("https://intranet/x").
std::optional<std::string> url_target_host(std::string_view value);

// Whether the scheme at the start of a URL value is broken up by Liquid
// ("java{{ x }}script:", "ht{% if true %}{% endif %}tps:"): once rendered it
// can be any scheme.
bool scheme_built_by_liquid(std::string_view value);

// Matches the pieces of a spaced pattern after its first one ("rest", the
// pattern's text after its first space) at `pos`: each piece after any run of
// whitespace. The end of the match, or npos.
std::size_t match_spaced_rest(std::string_view text, std::size_t pos, std::string_view rest);

// The detail of a block that can be as long as the whole text, from its
// collapsed form: that form itself when short; otherwise a fixed-size prefix, the foreign hosts
// and "settings." references of the whole block (what the verdict and the
// settings-reference check read), and a SHA-256 digest of the whole collapsed
// block, so equal blocks still compare equal and any change shows.
std::string block_detail(std::string_view collapsed);

}  // namespace quillmere::theme::guard::detail
