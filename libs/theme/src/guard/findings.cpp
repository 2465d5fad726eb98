// Risk findings of one file version or one setting value.
#include "guard/scan_text.h"
#include "guard/scans.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/markup.h"
#include "quillmere/theme/json/reader.h"

namespace quillmere::theme::guard {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 4> kJavaScriptSuffixes = {".js", ".mjs", ".cjs", ".js.liquid"};

bool is_javascript_path(std::string_view p) {
  for (auto suffix : kJavaScriptSuffixes) {
    if (p.ends_with(suffix)) return true;
  }
  return false;
}

// A value whose last "<" opens a tag that never closes could merge with the
// markup around the place where the theme prints it.
bool ends_in_unclosed_tag(std::string_view d) {
  const std::size_t lt = d.rfind('<');
  if (lt == npos || d.find('>', lt) != npos) return false;
  if (lt + 1 == d.size()) return true;
  const char next = d[lt + 1];
  return is_ascii_letter(next) || next == '/' || next == '!';
}

// The markup read with each context's own decoding: JavaScript escapes
// uncover what a script would run, while markup, URLs and CSS are read as a
// browser reads them, with character references alone (a CSS escape or a
// backslash in a URL then keeps its meaning). The two differ only where the
// text holds a backslash.
void scan_markup_views(std::string_view raw, std::string_view decoded, CodeFindings& into,
                       std::string_view store_domain) {
  scan_markup(decoded, into, store_domain);
  if (raw.find('\\') != npos) scan_markup(decode_html_references(raw), into, store_domain);
  scan_html_tokens(raw, into, store_domain);
}

bool is_foreign_setting_target(std::string_view d, std::string_view store_domain) {
  auto host = url_host(d);
  return host && !is_allowed_host(*host, store_domain) && !host_matches(*host, LINK_HOSTS);
}

}  // namespace

CodeFindings scan_code_risks(std::string_view path, std::string_view content, std::string_view store_domain) {
  CodeFindings findings;
  if (skip_spaces(content, 0) == content.size()) return findings;
  const std::string p = normalize_guard_path(path);
  if (is_javascript_path(p)) {
    // Any change to a script file other than in its whitespace is a new finding.
    findings.insert("js:" + collapse_whitespace(content));
    return findings;
  }
  if (p.ends_with(".json")) {
    if (auto root = parse_theme_json(content)) {
      scan_json_values(*root, "", findings, store_domain);
      return findings;
    }
  }
  scan_markup_views(content, decode_hidden_entities(content), findings, store_domain);
  return findings;
}

CodeFindings scan_setting_value(std::string_view key, std::string_view value, std::string_view store_domain) {
  CodeFindings findings;
  const std::string d = decode_hidden_entities(value);
  scan_markup_views(value, d, findings, store_domain);
  // A setting whose id says it is a link may point at any website.
  if (!contains(text::ascii_lower(key), "link")) {
    if (is_foreign_setting_target(d, store_domain)) {
      findings.insert("url:" + collapse_whitespace(d));
    } else if (value.find('\\') != npos) {
      const std::string h = decode_html_references(value);
      if (is_foreign_setting_target(h, store_domain)) findings.insert("url:" + collapse_whitespace(h));
    }
  }
  if (ends_in_unclosed_tag(d)) findings.insert("value:" + collapse_whitespace(d));
  return findings;
}

void scan_json_values(const nlohmann::json& value, std::string_view key, CodeFindings& into,
                      std::string_view store_domain) {
  if (value.is_string()) {
    into.merge(scan_setting_value(key, value.get_ref<const std::string&>(), store_domain));
  } else if (value.is_array()) {
    for (const auto& element : value) scan_json_values(element, key, into, store_domain);
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) scan_json_values(member, name, into, store_domain);
  }
}

}  // namespace quillmere::theme::guard
