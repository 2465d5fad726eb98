#pragma once
// Markup read through the states of the HTML standard's tokenizer: tags and
// attributes split as a browser splits them, character references in
// attribute values decoded by the standard's rules (the whole table of named
// references, the legacy names without ";", numbers mapped as the tokenizer
// maps them), comments, and the text of raw-text, RCDATA, script and
// plaintext elements ended where a browser ends it (script data's escaped and
// double-escaped states included).
//
// Liquid renders before any browser reads the markup, so each Liquid block
// stands whole wherever it is: kept as written inside an attribute value,
// an item of its own among the attributes, and inside a tag's or attribute's
// name a sign that the name is Liquid's to choose. Pure; linear in the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::theme::guard {

struct HtmlAttribute {
  std::string name;   // ASCII lower-cased
  std::string value;  // character references decoded, Liquid as written
  friend bool operator==(const HtmlAttribute&, const HtmlAttribute&) = default;
};

// The content of an element whose text a browser doesn't read as markup.
struct HtmlElementText {
  std::size_t start = 0;
  std::size_t end = 0;
  bool closed = true;  // false: no end tag ended it before the text's end
};

struct HtmlTag {
  std::size_t start = 0;  // the "<"
  std::size_t end = 0;    // just past the ">", or the text's end
  bool end_tag = false;
  bool self_closing = false;
  bool closed = true;                 // false: the text ended inside the tag
  bool name_built_by_liquid = false;  // the tag's or an attribute's name
  std::string name;                   // ASCII lower-cased, Liquid left out
  // The first attribute of each name, as a browser keeps them; none for an end tag.
  std::vector<HtmlAttribute> attributes;
  std::vector<std::string_view> liquid_items;  // Liquid blocks standing among the attributes
  // For script, style, textarea, title, xmp, iframe, noembed, noframes,
  // noscript and plaintext start tags: the element's text.
  std::optional<HtmlElementText> text;
};

// Every start and end tag of the text, in order.
std::vector<HtmlTag> read_html_tags(std::string_view text);

// An attribute value's text with its character references decoded as the
// tokenizer decodes them there.
std::string decode_attribute_references(std::string_view value);

}  // namespace quillmere::theme::guard
