#pragma once
// The markup scanner: seven left-to-right scans with fixed patterns over a
// Liquid and HTML text that has already been through decode_hidden_entities
// (so it is lower-cased). It is no parser; broken markup never stops it.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard {

inline constexpr std::array<std::string_view, 2> DATA_SCRIPT_TYPES = {"application/json", "application/ld+json"};

inline constexpr std::array<std::string_view, 10> RISKY_TAGS = {
    "iframe", "frame", "frameset", "embed", "object", "applet", "form", "base", "portal", "fencedframe",
};

inline constexpr std::array<std::string_view, 5> RISKY_ATTRIBUTES = {"action", "formaction", "ping", "srcdoc",
                                                                     "http-equiv"};

inline constexpr std::array<std::string_view, 5> DANGEROUS_SCHEMES = {
    "javascript:", "vbscript:", "data:text/html", "data:image/svg", "data:application",
};

inline constexpr std::array<std::string_view, 11> URL_ATTRIBUTES = {
    "src",    "srcset", "imagesrcset", "poster",  "data",       "background",
    "lowsrc", "dynsrc", "codebase",    "archive", "xlink:href",
};

inline constexpr std::array<std::string_view, 4> RISKY_FILTERS = {"script_tag", "base64_decode",
                                                                  "base64_url_safe_decode", "url_decode"};

inline constexpr std::array<std::string_view, 10> MARKUP_MARKERS = {
    "<", ">", "&lt", "&#", "%3c", "\\u003c", "script", "javascript", "//", "http",
};

inline constexpr std::array<std::string_view, 7> MATH_FILTERS = {"times", "divided_by", "plus", "minus",
                                                                 "ceil",  "floor",      "round"};

inline constexpr std::array<std::string_view, 12> URL_FILTERS = {
    "image_url",          "img_url",          "asset_url",
    "asset_img_url",      "file_url",         "file_img_url",
    "shopify_asset_url",  "global_asset_url", "product_img_url",
    "collection_img_url", "article_img_url",  "payment_type_img_url",
};

inline constexpr std::array<std::string_view, 16> CONTROL_TAGS = {
    "if",   "elsif", "else",    "endif",  "unless",  "endunless",  "for",   "endfor",
    "case", "when",  "endcase", "assign", "comment", "endcomment", "break", "continue",
};

// Liquid tags that are harmless among a tag's attributes as well.
inline constexpr std::array<std::string_view, 5> HARMLESS_ATTRIBUTE_TAGS = {"#", "raw", "endraw", "capture",
                                                                            "endcapture"};

// A single space stands for any run of whitespace, also none (see find_spaced).
inline constexpr std::array<std::string_view, 68> JS_PATTERNS = {
    "fetch (",
    "xmlhttprequest",
    "sendbeacon",
    "websocket",
    "eventsource",
    "import (",
    "importscripts",
    ". ajax (",
    "$ . post",
    "$ . get",
    "$ . ajax",
    "jquery . post",
    "jquery . get",
    "jquery . ajax",
    "new image (",
    "new function (",
    "new worker",
    "document . cookie",
    "cookiestore",
    "localstorage",
    "sessionstorage",
    "indexeddb",
    "atob (",
    "fromcharcode",
    "eval (",
    "unescape (",
    "decodeuricomponent (",
    "postmessage",
    "window . open (",
    "location . href",
    "location . assign",
    "location . replace",
    "location =",
    "window . location",
    "document . location",
    "top . location",
    "parent . location",
    "self . location",
    "document . write",
    "createelement (",
    ". src =",
    ". action =",
    "innerhtml",
    "outerhtml",
    "insertadjacenthtml",
    "window [",
    "document [",
    "self [",
    "globalthis",
    "settimeout ( '",
    "settimeout ( \"",
    "settimeout ( `",
    "setinterval ( '",
    "setinterval ( \"",
    "setinterval ( `",
    "function (",
    "=> {",
    "' +",
    "\" +",
    "+ '",
    "+ \"",
    "` +",
    "+ `",
    "javascript:",
    "vbscript:",
    "script_tag",
    "base64_decode",
    "url_decode",
};

// Filters that turn their input into markup that loads it (or links to it).
inline constexpr std::array<std::string_view, 6> MARKUP_FILTERS = {
    "stylesheet_tag", "script_tag", "image_tag", "img_tag", "preload_tag", "link_to",
};

// Filters that build or reshape a text, so that whatever they end in can be
// a URL, a scheme or markup of the author's choosing.
inline constexpr std::array<std::string_view, 15> STRING_FILTERS = {
    "append", "prepend", "replace", "replace_first", "replace_last", "remove",   "remove_first", "remove_last",
    "slice",  "split",   "join",    "concat",        "url_decode",   "truncate", "truncatewords",
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Adds the findings of the seven scans (script blocks, Liquid javascript
// blocks, tags and attributes, Liquid blocks, tag names built by Liquid, CSS
// references, JavaScript patterns).
void scan_markup(std::string_view text, CodeFindings& into, std::string_view store_domain = {});

// Whether an attribute or CSS URL value may reach a foreign host or holds
// Liquid whose result isn't known to be safe.
bool is_risky_url(std::string_view value, std::string_view store_domain = {});

// The first match of `pattern` at or after `from`, where each space of the
// pattern matches any run of Unicode whitespace (also none).
std::optional<Span> find_spaced(std::string_view text, std::size_t from, std::string_view pattern);

// The offset just past the Liquid block ("{{" or "{%") that starts at `at`, or
// the text's length when it is never closed.
std::size_t skip_liquid(std::string_view text, std::size_t at);

// Every Liquid block of a text, left to right.
std::vector<Span> liquid_blocks(std::string_view text);

// The tag name of a Liquid block ("if", "render", "#", ...), possibly empty.
std::string_view liquid_tag_name(std::string_view block);

}  // namespace quillmere::theme::guard
