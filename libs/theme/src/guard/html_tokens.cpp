// The markup tokenizer: the HTML standard's tokenization states, with Liquid
// blocks kept whole.
#include "quillmere/theme/guard/html_tokens.h"

#include <algorithm>
#include <array>
#include <utility>

#include "guard/scans.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard {

namespace {

using namespace detail;

#include "guard/html_entities.inc"

// Bounds the scan after "&": however long the run of letters and digits, at most 33 lookups follow
// (32 characters, plus one for a ";").
constexpr std::size_t kLongestReferenceName = 32;

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_hex_digit(char c) { return is_ascii_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
// Expects a character that is_hex_digit accepted; for "F" it gives 102 - 97 + 10 = 15.
std::uint32_t hex_value(char c) {
  return is_ascii_digit(c) ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>(lower(c) - 'a' + 10);
}

// A binary search, so the table must stay sorted by name in byte order. Names are matched with
// their letter case, and a closing ";" is part of the name looked up.
std::optional<std::string_view> named_reference(std::string_view name) {
  const auto* end = std::end(kHtmlNamedReferences);
  const auto* it = std::lower_bound(std::begin(kHtmlNamedReferences), end, name,
                                    [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (it == end || it->first != name) return std::nullopt;
  return it->second;
}

// The character reference at text[at] (an "&") inside an attribute value:
// appends what it stands for and returns where the value goes on.
std::size_t append_reference(std::string_view text, std::size_t at, std::string& out) {
  // Every path returns a position past `at`, which is what keeps the callers' loops moving.
  const std::size_t next = at + 1;
  if (next < text.size() && is_ascii_alnum(text[next])) {
    // The longest name of the table that the text starts with.
    std::size_t run = next;
    while (run < text.size() && run - next < kLongestReferenceName && is_ascii_alnum(text[run])) ++run;
    const bool semicolon = run < text.size() && text[run] == ';';
    // Longest first, with the ";" counted in: for "&amp;b" the run is 3 long, so "amp;" is tried
    // before "amp" and the semicolon is consumed with it.
    for (std::size_t len = run - next + (semicolon ? 1 : 0); len > 0; --len) {
      const auto characters = named_reference(text.substr(next, len));
      if (!characters) continue;
      const std::size_t after = next + len;
      // In an attribute a legacy name without ";" before "=" or a letter or
      // digit is left as written ("?a=1&copy=2").
      if (text[after - 1] != ';' && after < text.size() && (text[after] == '=' || is_ascii_alnum(text[after]))) {
        out.append(text.substr(at, after - at));
      } else {
        out.append(*characters);
      }
      return after;
    }
    // No prefix is a known name: only the "&" is consumed, and the caller reads the letters after
    // it as ordinary characters.
    out.push_back('&');
    return next;
  }
  if (next < text.size() && text[next] == '#') {
    std::size_t pos = next + 1;
    const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
    if (hex) ++pos;
    const std::size_t digits = pos;
    // Clamping at each digit keeps the largest intermediate value at 0x110000 * 16 + 15, which
    // fits 32 bits, so a long run of digits can't wrap round to a valid character.
    std::uint32_t cp = 0;
    while (pos < text.size() && (hex ? is_hex_digit(text[pos]) : is_ascii_digit(text[pos]))) {
      const std::uint32_t d = hex ? hex_value(text[pos]) : static_cast<std::uint32_t>(text[pos] - '0');
      // Past Unicode's range the value only needs to stay out of it.
      cp = std::min<std::uint32_t>(0x110000, cp * (hex ? 16 : 10) + d);
      ++pos;
    }
    // No digits after "&#" or "&#x": what was read is kept as written.
    if (pos == digits) {
      out.append(text.substr(at, pos - at));
      return pos;
    }
    // The semicolon is optional, so "&#65" and "&#65;" are read alike.
    if (pos < text.size() && text[pos] == ';') ++pos;
    text::append_utf8(out, html_reference_character(cp));
    return pos;
  }
  out.push_back('&');
  return next;
}

// How the content after a start tag is read. With none, scanning for tags goes on; the others make
// element_text take the content as one piece. rcdata and rawtext end by the same rule there.
enum class TextKind { none, rcdata, rawtext, script, plaintext };

// Expects a lower-case name, which is how read_tag builds it.
TextKind text_kind(std::string_view name) {
  if (name == "script") return TextKind::script;
  if (name == "title" || name == "textarea") return TextKind::rcdata;
  // A browser runs scripts, so it reads noscript's content as text too.
  if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
      name == "noscript") {
    return TextKind::rawtext;
  }
  if (name == "plaintext") return TextKind::plaintext;
  return TextKind::none;
}

// One forward pass over the text with a single cursor, pos_. Each reading method starts at pos_
// and leaves it after what it consumed, so read() can simply go on from there. The text is only
// viewed, so it must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), liquid_(text) {}

  std::vector<HtmlTag> read() {
    std::vector<HtmlTag> tags;
    pos_ = 0;
    while ((pos_ = next_open(pos_)) < text_.size()) {
      // Liquid is tested before markup, so a "<" inside a Liquid block never opens a tag.
      if (at_liquid()) {
        skip_liquid_block();
        continue;
      }
      if (text_[pos_] != '<' || pos_ + 1 >= text_.size()) {
        ++pos_;
        continue;
      }
      const char next = text_[pos_ + 1];
      if (next == '!') {
        markup_declaration();
      } else if (next == '/') {
        // Three cases after "</": a letter starts an end tag, "</>" is dropped, and anything else,
        // such as "</3", is skipped as a bogus comment.
        if (pos_ + 2 < text_.size() && is_ascii_letter(text_[pos_ + 2])) {
          tags.push_back(read_tag(true));
        } else if (pos_ + 2 < text_.size() && text_[pos_ + 2] == '>') {
          pos_ += 3;
        } else {
          bogus_comment(pos_ + 2);
        }
      } else if (is_ascii_letter(next)) {
        tags.push_back(read_tag(false));
        HtmlTag& tag = tags.back();
        // A tag that isn't closed has already run to the end of the text, so no content is left to
        // read. self_closing isn't consulted: "<script/>" still takes the text after it, as in
        // HTML.
        const TextKind kind = tag.end_tag || !tag.closed ? TextKind::none : text_kind(tag.name);
        if (kind != TextKind::none) tag.text = element_text(kind, tag.name);
      } else if (next == '?') {
        bogus_comment(pos_ + 1);
      } else {
        // A "<" before anything else, as in "a < b", is plain text.
        ++pos_;
      }
    }
    return tags;
  }

 private:
  bool at_liquid() const { return starts_liquid(text_, pos_); }

  // The first "<" or "{" at or after `from` (where markup or Liquid can
  // start), or the text's size.
  std::size_t next_open(std::size_t from) const {
    while (from < text_.size() && text_[from] != '<' && text_[from] != '{') ++from;
    return from;
  }
  bool at_end() const { return pos_ >= text_.size(); }

  // Skips the Liquid block at pos_, and with a comment, doc, schema or
  // javascript tag everything up to its end tag: that text never reaches the
  // page as markup (a javascript block's reaches it as a script).
  void skip_liquid_block() {
    const std::size_t end = liquid_.skip(pos_);
    const std::string_view name = liquid_tag_name(text_.substr(pos_, end - pos_));
    pos_ = end;
    // Only a block that ends in "%}" can open a section to skip; an output block is finished here.
    // Looking two characters back is in range because a block starts with two.
    if (text_[end - 1] != '}' || text_[end - 2] != '%') return;
    if (name != "comment" && name != "doc" && name != "schema" && name != "javascript") return;
    // Only "comment" raises the depth, so the other tags end at their first end tag. Two nested
    // comments go 1, 2, 1, 0 and end at the second "endcomment".
    int depth = 1;  // comments nest
    std::size_t at = pos_;
    while ((at = text_.find("{%", at)) != npos) {
      const std::size_t block_end = liquid_.skip(at);
      const std::string_view inner = liquid_tag_name(text_.substr(at, block_end - at));
      if (name == "comment" && inner == "comment") ++depth;
      // Matches "end" plus the name by length, start and end: "endschema" has 6 + 3 characters.
      // The decrement has to stay last, so that it runs only for a matching end tag.
      if (inner.size() == name.size() + 3 && inner.starts_with("end") && inner.ends_with(name) && --depth == 0) {
        pos_ = block_end;
        return;
      }
      at = block_end;
    }
    // Without an end tag the rest of the text is swallowed, and no more tags are read.
    pos_ = text_.size();
  }

  // Bogus comments and declarations run to the first ">".
  void bogus_comment(std::size_t from) {
    pos_ = from;
    while (pos_ < text_.size()) {
      // A ">" inside a Liquid block doesn't end the comment, since the block is skipped whole.
      if (at_liquid()) {
        pos_ = liquid_.skip(pos_);
      } else if (text_[pos_++] == '>') {
        return;
      }
    }
  }

  bool starts_with_at(std::size_t at, std::string_view piece, bool any_case = false) const {
    // The first test also protects the subtraction: callers pass positions such as pos_ + 2 that
    // may lie past the end, where the unsigned difference would wrap. With any_case only the text
    // is lower-cased, so `piece` must be lower-case already.
    if (at > text_.size() || text_.size() - at < piece.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const char c = any_case ? lower(text_[at + i]) : text_[at + i];
      if (c != piece[i]) return false;
    }
    return true;
  }

  // At "<!": a comment, or anything else (a doctype, CDATA outside foreign
  // content) read as a bogus comment up to the first ">".
  void markup_declaration() {
    const std::size_t from = pos_ + 2;
    if (!starts_with_at(from, "--")) {
      bogus_comment(from);
      return;
    }
    // "<!-->" and "<!--->" end at once.
    if (starts_with_at(from + 2, ">")) {
      // `from` is 2 past the "<", so this lands 5 characters on, just after "<!-->"; the case
      // below lands 6 on.
      pos_ = from + 3;
      return;
    }
    if (starts_with_at(from + 2, "->")) {
      pos_ = from + 4;
      return;
    }
    pos_ = from + 2;
    while (pos_ < text_.size()) {
      if (at_liquid()) {
        pos_ = liquid_.skip(pos_);
        continue;
      }
      if (!starts_with_at(pos_, "--")) {
        ++pos_;
        continue;
      }
      // The comment end state: more dashes stay in it; ">" or "!>" end it.
      std::size_t after = pos_ + 2;
      while (after < text_.size() && text_[after] == '-') ++after;
      if (starts_with_at(after, ">")) {
        pos_ = after + 1;
        return;
      }
      if (starts_with_at(after, "!>")) {
        pos_ = after + 2;
        return;
      }
      // Continuing after the whole run of dashes means a long run is read once, not again from
      // each dash.
      pos_ = after;
    }
  }

  // Liquid inside a tag's or an attribute's name: the name is Liquid's when
  // it prints there (other than an object's shopify_attributes) or when more
  // name follows it.
  void liquid_in_name(HtmlTag& tag, bool attribute) {
    // Takes all adjacent Liquid blocks, then judges by the next character. "<h{{ level }}>" is
    // flagged because it prints, "data-{% if a %}x" because "x" follows, but "<div{% if a %} id"
    // is not. The Liquid itself isn't added to the name, so the first tag is named "h". The flag
    // sits on the tag even when an attribute's name is meant.
    bool prints = false;
    while (at_liquid()) {
      const std::size_t end = liquid_.skip(pos_);
      if (text_[pos_ + 1] == '{' && !prints_shopify_attributes(text_.substr(pos_, end - pos_))) prints = true;
      pos_ = end;
    }
    if (prints) {
      tag.name_built_by_liquid = true;
    } else if (!at_end()) {
      const char c = text_[pos_];
      if (!is_html_space(c) && c != '/' && c != '>' && !(attribute && c == '=')) tag.name_built_by_liquid = true;
    }
  }

  // Liquid between attributes is kept aside and not evaluated: in <div {% if a %}class="b"{% endif
  // %}> both blocks become items, and class is recorded whatever the condition says.
  void liquid_item(HtmlTag& tag) {
    const std::size_t end = liquid_.skip(pos_);
    tag.liquid_items.push_back(text_.substr(pos_, end - pos_));
    pos_ = end;
  }

  // Copied as written, so quotes, ">" and "&" inside the block neither end the value nor get
  // decoded.
  void append_liquid(std::string& value) {
    const std::size_t end = liquid_.skip(pos_);
    value.append(text_.substr(pos_, end - pos_));
    pos_ = end;
  }

  // Reads one tag and leaves pos_ just past its ">", or at the end of the text. Several
  // transitions change the state without moving pos_, so that the new state looks at the same
  // character again.
  HtmlTag read_tag(bool end_tag) {
    enum class State {
      tag_name,
      before_attribute_name,
      attribute_name,
      after_attribute_name,
      before_attribute_value,
      double_quoted,
      single_quoted,
      unquoted,
      after_quoted_value,
      self_closing,
    };
    HtmlTag tag;
    tag.start = pos_;
    tag.end_tag = end_tag;
    pos_ += end_tag ? 2 : 1;
    // The attribute being read. It reaches the tag only through finish_attribute, when the next
    // one starts or the tag ends.
    std::optional<HtmlAttribute> attribute;
    const auto finish_attribute = [&] {
      if (!attribute) return;
      // The first attribute of a name wins: with href="x" href="y" the tag keeps "x". An end tag's
      // attributes are read, to find the right ">", but dropped.
      const bool repeated = std::any_of(tag.attributes.begin(), tag.attributes.end(),
                                        [&](const HtmlAttribute& a) { return a.name == attribute->name; });
      if (!repeated && !end_tag) tag.attributes.push_back(std::move(*attribute));
      attribute.reset();
    };
    const auto start_attribute = [&](std::string name) {
      finish_attribute();
      attribute = HtmlAttribute{std::move(name), {}};
    };
    // Past the ">" that ends the tag.
    const auto emit = [&] {
      finish_attribute();
      ++pos_;
      tag.end = pos_;
      // The lambda holds `tag` by reference, so without the move the result would be copied.
      return std::move(tag);
    };
    State state = State::tag_name;
    while (true) {
      // The text ran out inside the tag: the pending attribute is still kept, with whatever part
      // of its value was read.
      if (at_end()) {
        finish_attribute();
        tag.closed = false;
        tag.end = text_.size();
        return tag;
      }
      const char c = text_[pos_];
      const bool liquid = at_liquid();
      switch (state) {
        case State::tag_name:
          if (liquid) {
            liquid_in_name(tag, false);
          } else if (is_html_space(c)) {
            ++pos_;
            state = State::before_attribute_name;
          } else if (c == '/') {
            ++pos_;
            state = State::self_closing;
          } else if (c == '>') {
            return emit();
          } else {
            tag.name.push_back(lower(c));
            ++pos_;
          }
          break;
        case State::before_attribute_name:
          if (liquid) {
            liquid_item(tag);
          } else if (is_html_space(c)) {
            ++pos_;
          } else if (c == '/' || c == '>') {
            // Handed over without moving; the next state decides between "/" and ">".
            state = State::after_attribute_name;
          } else if (c == '=') {
            // A name that starts with "=" keeps it.
            start_attribute("=");
            ++pos_;
            state = State::attribute_name;
          } else {
            // The name starts empty and the character isn't consumed, so attribute_name
            // lower-cases it like the rest.
            start_attribute({});
            state = State::attribute_name;
          }
          break;
        case State::attribute_name:
          if (liquid) {
            liquid_in_name(tag, true);
          } else if (is_html_space(c) || c == '/' || c == '>') {
            state = State::after_attribute_name;
          } else if (c == '=') {
            ++pos_;
            state = State::before_attribute_value;
          } else {
            // The dereference is valid because every way into this state calls start_attribute
            // first.
            attribute->name.push_back(lower(c));
            ++pos_;
          }
          break;
        case State::after_attribute_name:
          if (liquid) {
            liquid_item(tag);
          } else if (is_html_space(c)) {
            ++pos_;
          } else if (c == '/') {
            ++pos_;
            state = State::self_closing;
          } else if (c == '=') {
            // The value states dereference `attribute`, so one must exist before they are entered.
            if (!attribute) start_attribute({});
            ++pos_;
            state = State::before_attribute_value;
          } else if (c == '>') {
            return emit();
          } else {
            // A new name starts, so the attribute before it had no "=" and is kept with an empty
            // value.
            start_attribute({});
            state = State::attribute_name;
          }
          break;
        case State::before_attribute_value:
          if (!liquid && is_html_space(c)) {
            ++pos_;
          } else if (!liquid && c == '"') {
            ++pos_;
            state = State::double_quoted;
          } else if (!liquid && c == '\'') {
            ++pos_;
            state = State::single_quoted;
          } else if (!liquid && c == '>') {
            return emit();
          } else {
            // Not consumed, so a value that opens with Liquid, as in href={{ url }}, is read from
            // its first brace.
            state = State::unquoted;
          }
          break;
        case State::double_quoted:
        case State::single_quoted:
          // Liquid comes before the quote test: a quote inside {{ "a" | t }} doesn't close the
          // value. A ">" here is part of the value as well.
          if (liquid) {
            append_liquid(attribute->value);
          } else if (c == (state == State::double_quoted ? '"' : '\'')) {
            ++pos_;
            state = State::after_quoted_value;
          } else if (c == '&') {
            pos_ = append_reference(text_, pos_, attribute->value);
          } else {
            attribute->value.push_back(c);
            ++pos_;
          }
          break;
        case State::unquoted:
          if (liquid) {
            append_liquid(attribute->value);
          } else if (is_html_space(c)) {
            ++pos_;
            state = State::before_attribute_name;
          } else if (c == '&') {
            pos_ = append_reference(text_, pos_, attribute->value);
          } else if (c == '>') {
            return emit();
          } else {
            // A "/" belongs to an unquoted value: <a href=/x/> has the value "/x/" and isn't
            // self-closing.
            attribute->value.push_back(c);
            ++pos_;
          }
          break;
        case State::after_quoted_value:
          if (!liquid && is_html_space(c)) {
            ++pos_;
            state = State::before_attribute_name;
          } else if (!liquid && c == '/') {
            ++pos_;
            state = State::self_closing;
          } else if (!liquid && c == '>') {
            return emit();
          } else {
            // No space is needed after a closing quote: in a="1"b="2" the "b" starts a second
            // attribute.
            state = State::before_attribute_name;
          }
          break;
        case State::self_closing:
          if (!liquid && c == '>') {
            tag.self_closing = true;
            return emit();
          }
          // A "/" not directly followed by ">" is just a separator: <div/id="a"> has an id, and
          // "<br / >" isn't marked self-closing.
          state = State::before_attribute_name;
          break;
      }
    }
  }

  // Whether an end tag for `name` starts at `at` (a "<"), followed by what
  // ends a tag's name.
  bool appropriate_end_tag(std::size_t at, std::string_view name) const {
    // `name` must be lower-case; the text may use either case. The character after the name
    // decides, so "</scripts>" doesn't end a script, nor does "</script" at the very end of the
    // text.
    if (!starts_with_at(at, "</") || !starts_with_at(at + 2, name, true)) return false;
    const std::size_t after = at + 2 + name.size();
    return after < text_.size() && (is_html_space(text_[after]) || text_[after] == '/' || text_[after] == '>');
  }

  // The letters at `at`, lower-cased, and where they end.
  std::pair<std::string, std::size_t> letters_at(std::size_t at) const {
    // Without a letter at `at` the word is empty and the position comes back unchanged, which
    // script_text_end checks before it moves on.
    std::string word;
    while (at < text_.size() && is_ascii_letter(text_[at])) word.push_back(lower(text_[at++]));
    return {std::move(word), at};
  }

  bool ends_word(std::size_t at) const {
    return at < text_.size() && (is_html_space(text_[at]) || text_[at] == '/' || text_[at] == '>');
  }

  // Script data: "<!--" escapes it, and an escaped "<script" double-escapes
  // it, where "</script>" only goes back to escaped.
  std::size_t script_text_end() {
    // Returns the "<" of the end tag that really closes the script. In
    // <!--<script></script>--></script> the states go escaped, double_escaped, escaped, data, so
    // the second "</script>" is the one returned.
    enum class State { data, escaped, double_escaped };
    State state = State::data;
    int dashes = 0;  // dashes just read in an escaped state
    while (pos_ < text_.size()) {
      if (at_liquid()) {
        pos_ = liquid_.skip(pos_);
        // A Liquid block breaks a run of dashes, so dashes on either side of it don't add up to
        // "--".
        dashes = 0;
        continue;
      }
      const char c = text_[pos_];
      if (state == State::data) {
        if (c != '<') {
          // In plain data only "<" and "{" can matter, so everything else is jumped over.
          pos_ = next_open(pos_ + 1);
          continue;
        }
        if (appropriate_end_tag(pos_, "script")) return pos_;
        if (starts_with_at(pos_, "<!--")) {
          state = State::escaped;
          pos_ += 4;
          // The dashes of "<!--" count towards the closing "-->", so "<!-->" goes straight back to
          // data.
          dashes = 2;
          continue;
        }
        ++pos_;
        continue;
      }
      if (c == '-') {
        ++dashes;
        ++pos_;
        continue;
      }
      // Two or more, so "--->" closes the escape as well.
      if (c == '>' && dashes >= 2) {
        state = State::data;
        dashes = 0;
        ++pos_;
        continue;
      }
      dashes = 0;
      if (c != '<') {
        ++pos_;
        continue;
      }
      if (state == State::escaped) {
        if (appropriate_end_tag(pos_, "script")) return pos_;
        auto [word, after] = letters_at(pos_ + 1);
        if (!word.empty() && ends_word(after) && word == "script") state = State::double_escaped;
        // Stops after the letters and not after the character that ends the word, so that
        // character is still examined on the next pass.
        pos_ = word.empty() ? pos_ + 1 : after;
      } else {
        // An end tag can't close the element in this state; a matching one only steps back to
        // escaped.
        if (starts_with_at(pos_ + 1, "/")) {
          auto [word, after] = letters_at(pos_ + 2);
          if (word == "script" && ends_word(after)) state = State::escaped;
          pos_ = word.empty() ? pos_ + 2 : after;
        } else {
          ++pos_;
        }
      }
    }
    // No closing end tag: the script takes the rest of the text.
    return text_.size();
  }

  // The text of the element just opened; the reading goes on at its end tag.
  HtmlElementText element_text(TextKind kind, std::string_view name) {
    // The range runs from just after the start tag to the "<" of the end tag. pos_ stays on that
    // "<", so read() reports the end tag next as a tag of its own.
    HtmlElementText text;
    text.start = pos_;
    if (kind == TextKind::plaintext) {
      pos_ = text_.size();
    } else if (kind == TextKind::script) {
      pos_ = script_text_end();
    } else {
      // Text inside a Liquid block is stepped over, so an end tag written there doesn't close the
      // element.
      while ((pos_ = next_open(pos_)) < text_.size() && !appropriate_end_tag(pos_, name)) {
        pos_ = at_liquid() ? liquid_.skip(pos_) : pos_ + 1;
      }
    }
    text.end = pos_;
    // False when the text ran out first, which for plaintext is always so.
    text.closed = pos_ < text_.size();
    return text;
  }

  std::string_view text_;
  LiquidSkipper liquid_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<HtmlTag> read_html_tags(std::string_view text) { return Reader(text).read(); }

// Decodes by the same rules as read_tag, but doesn't keep Liquid apart: a reference inside a block
// is decoded too. Pass a raw value only once, since decoding "&amp;lt;" twice turns it into "<".
std::string decode_attribute_references(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t pos = 0; pos < value.size();) {
    if (value[pos] == '&') {
      pos = append_reference(value, pos, out);
    } else {
      out.push_back(value[pos++]);
    }
  }
  return out;
}

}  // namespace quillmere::theme::guard
