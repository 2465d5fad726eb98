#pragma once
// The seven scans of the markup scanner and what they share. Each adds its
// findings to the set it is given.
#include <cstddef>
#include <string>
#include <string_view>

#include "guard/scan_text.h"
#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard::detail {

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
void scan_tags(std::string_view text, CodeFindings& into);               // C: tags and attributes
void scan_liquid_risks(std::string_view text, CodeFindings& into);       // D: Liquid blocks
void scan_liquid_tag_names(std::string_view text, CodeFindings& into);   // E: "<{{ ... }}" tag names
void scan_css_references(std::string_view text, CodeFindings& into);     // F: url( and @import
void scan_js_patterns(std::string_view text, CodeFindings& into);        // G: JavaScript patterns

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
