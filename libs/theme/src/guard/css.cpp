// Style sheets read as a browser's CSS tokenizer reads them: comments,
// escapes ("\75 rl(", "@\import", "\2f\2f"), strings with escaped line breaks,
// url tokens with whitespace and line breaks after "url(", and functions. A
// reference is judged by what it decodes to, whatever its spelling. Liquid
// blocks render before the browser reads the sheet, so each is kept whole.
#include <array>
#include <cstdint>
#include <string>

#include "guard/scans.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard::detail {

namespace {

// A reference longer than this isn't read: it is risky as it stands.
constexpr std::size_t kMaxCssUrl = 2048;

// Functions whose arguments name something the browser loads.
constexpr std::array<std::string_view, 8> kUrlFunctions = {
    "url", "src", "image-set", "-webkit-image-set", "image", "-webkit-image", "cross-fade", "-webkit-cross-fade",
};

bool is_css_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_css_space(char c) { return c == ' ' || c == '\t' || is_css_newline(c); }
bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c) || c == '-'; }

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

enum class Kind { end, whitespace, ident, function, at_keyword, url, string, close_paren, other };

struct Token {
  Kind kind = Kind::end;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string value;        // the decoded name, URL or string
  bool has_liquid = false;  // the name or value holds a Liquid block
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view css) : s_(css) {}

  Token next() {
    skip_comments();
    Token token;
    token.start = pos_;
    if (pos_ >= s_.size()) return token;
    const char c = s_[pos_];
    if (is_css_space(c)) {
      while (pos_ < s_.size() && is_css_space(s_[pos_])) ++pos_;
      token.kind = Kind::whitespace;
    } else if (c == '"' || c == '\'') {
      token.kind = Kind::string;
      consume_string(c, token);
    } else if (c == '@' && starts_name(pos_ + 1)) {
      ++pos_;
      token.kind = Kind::at_keyword;
      consume_name(token);
    } else if (starts_name(pos_)) {
      consume_ident_like(token);
    } else if (starts_liquid(s_, pos_)) {
      pos_ = skip_liquid(s_, pos_);
      token.kind = Kind::other;
      token.has_liquid = true;
    } else {
      ++pos_;
      token.kind = c == ')' ? Kind::close_paren : Kind::other;
    }
    token.end = pos_;
    return token;
  }

 private:
  bool valid_escape(std::size_t at) const {
    return at < s_.size() && s_[at] == '\\' && (at + 1 >= s_.size() || !is_css_newline(s_[at + 1]));
  }

  bool starts_name(std::size_t at) const {
    if (at >= s_.size()) return false;
    const char c = s_[at];
    if (c == '-') {
      return at + 1 < s_.size() && (is_name_start(s_[at + 1]) || s_[at + 1] == '-' || valid_escape(at + 1));
    }
    return is_name_start(c) || valid_escape(at);
  }

  void skip_comments() {
    while (s_.substr(pos_).starts_with("/*")) {
      const std::size_t close = s_.find("*/", pos_ + 2);
      pos_ = close == npos ? s_.size() : close + 2;
    }
  }

  // The escape whose backslash is at pos_.
  void consume_escape(std::string& out) {
    ++pos_;
    if (pos_ >= s_.size()) {
      text::append_utf8(out, 0xFFFD);
      return;
    }
    if (is_hex(s_[pos_])) {
      std::uint32_t cp = 0;
      for (int digits = 0; digits < 6 && pos_ < s_.size() && is_hex(s_[pos_]); ++digits, ++pos_) {
        cp = cp * 16 + static_cast<std::uint32_t>(hex_value(s_[pos_]));
      }
      if (pos_ < s_.size() && is_css_space(s_[pos_])) {
        pos_ += s_.substr(pos_).starts_with("\r\n") ? 2 : 1;
      }
      const bool valid = cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      text::append_utf8(out, valid ? static_cast<char32_t>(cp) : char32_t{0xFFFD});
      return;
    }
    out.push_back(s_[pos_++]);
  }

  void append_liquid(Token& token) {
    const std::size_t end = skip_liquid(s_, pos_);
    token.value.append(s_.substr(pos_, end - pos_));
    token.has_liquid = true;
    pos_ = end;
  }

  void consume_name(Token& token) {
    while (pos_ < s_.size()) {
      if (is_name_char(s_[pos_])) {
        token.value.push_back(s_[pos_++]);
      } else if (valid_escape(pos_)) {
        consume_escape(token.value);
      } else if (starts_liquid(s_, pos_)) {
        // "u{{ x }}rl(": the name is whatever Liquid makes of it.
        append_liquid(token);
      } else {
        break;
      }
    }
  }

  void consume_string(char quote, Token& token) {
    ++pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return;
      }
      if (is_css_newline(c)) return;  // a bad string: the line break isn't part of it
      if (c == '\\') {
        if (pos_ + 1 >= s_.size()) {
          ++pos_;
        } else if (is_css_newline(s_[pos_ + 1])) {
          pos_ += s_.substr(pos_ + 1).starts_with("\r\n") ? 3 : 2;  // an escaped line break continues the string
        } else {
          consume_text_unit(token);
        }
      } else {
        consume_text_unit(token);
      }
    }
  }

  // One unit of a string's or URL's text: an escape, a Liquid block kept
  // whole, or a byte as it stands.
  void consume_text_unit(Token& token) {
    if (valid_escape(pos_)) {
      consume_escape(token.value);
    } else if (starts_liquid(s_, pos_)) {
      append_liquid(token);
    } else {
      token.value.push_back(s_[pos_++]);
    }
  }

  void consume_ident_like(Token& token) {
    consume_name(token);
    token.kind = Kind::ident;
    if (pos_ >= s_.size() || s_[pos_] != '(') return;
    ++pos_;
    token.kind = Kind::function;
    if (text::ascii_lower(token.value) != "url") return;
    std::size_t after = pos_;
    while (after < s_.size() && is_css_space(s_[after])) ++after;
    if (after < s_.size() && (s_[after] == '"' || s_[after] == '\'')) return;  // url("..."): a function
    pos_ = after;
    token.kind = Kind::url;
    token.value.clear();
    consume_url(token);
  }

  // A url token's value; a bad one (a quote, "(" or stray character inside)
  // keeps its text all the same, to be judged as it stands.
  void consume_url(Token& token) {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ')') {
        ++pos_;
        return;
      }
      if (is_css_space(c)) {
        std::size_t after = pos_;
        while (after < s_.size() && is_css_space(s_[after])) ++after;
        if (after >= s_.size() || s_[after] == ')') {
          pos_ = std::min(s_.size(), after + 1);
          return;
        }
        token.value.append(s_.substr(pos_, after - pos_));
        pos_ = after;
      } else {
        consume_text_unit(token);
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// `end` moved past whitespace and one `closing` character when it follows.
std::size_t past_closing(std::string_view css, std::size_t end, char closing) {
  std::size_t pos = end;
  while (pos < css.size() && is_css_space(css[pos])) ++pos;
  return pos < css.size() && css[pos] == closing ? pos + 1 : end;
}

class CssJudge {
 public:
  CssJudge(std::string_view css, CodeFindings& into, std::string_view store) : css_(css), into_(into), store_(store) {}

  // Judges one reference: `piece` is the text that writes it, `value` what
  // it decodes to.
  void judge(std::size_t start, std::size_t end, std::string_view value) {
    const std::string url = text::ascii_lower(trim_spaces(value));
    if (url.size() <= kMaxCssUrl && !is_risky_url(url, store_)) return;
    std::string detail = collapse_whitespace(css_.substr(start, end - start));
    // Written with escapes: the finding shows what it reads as too, so the
    // verdict can name the host.
    if (!contains(detail, url)) detail += " " + collapse_whitespace(url);
    into_.insert("css:" + block_detail(detail));
  }

 private:
  std::string_view css_;
  CodeFindings& into_;
  std::string_view store_;
};

}  // namespace

void scan_css(std::string_view css, CodeFindings& into, std::string_view store) {
  Tokenizer tokens(css);
  CssJudge judge(css, into, store);
  // The open functions, innermost last: where each starts and whether its
  // arguments name something loaded.
  struct Open {
    std::size_t start;
    bool loads;
  };
  std::vector<Open> open;
  std::size_t loading = 0;       // how many of `open` load
  std::size_t import_at = npos;  // an "@import" waiting for its string
  for (Token token = tokens.next(); token.kind != Kind::end; token = tokens.next()) {
    switch (token.kind) {
      case Kind::url:
        judge.judge(token.start, token.end, token.value);
        break;
      case Kind::function: {
        const bool loads = token.has_liquid || is_one_of(text::ascii_lower(token.value), kUrlFunctions);
        if (token.has_liquid) {
          // A name Liquid makes can render as "url(": its arguments as they
          // stand are the URL.
          const std::size_t window = floor_boundary(css, std::min(css.size(), token.end + kMaxCssUrl + 1));
          const std::size_t close = css.substr(0, window).find(')', token.end);
          const std::size_t end = close == npos ? window : close;
          judge.judge(token.start, std::min(css.size(), end + 1), css.substr(token.end, end - token.end));
        }
        open.push_back({token.start, loads});
        if (loads) ++loading;
        break;
      }
      case Kind::close_paren:
        if (!open.empty()) {
          if (open.back().loads) --loading;
          open.pop_back();
        }
        break;
      case Kind::string:
        if (import_at != npos) {
          judge.judge(import_at, past_closing(css, token.end, ';'), token.value);
        } else if (loading > 0) {
          std::size_t start = token.start;
          for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if (it->loads) {
              start = it->start;
              break;
            }
          }
          judge.judge(start, past_closing(css, token.end, ')'), token.value);
        }
        break;
      case Kind::at_keyword:
        import_at = text::ascii_lower(token.value) == "import" ? token.start : npos;
        continue;
      default:
        break;
    }
    if (token.kind != Kind::whitespace) import_at = npos;
  }
}

}  // namespace quillmere::theme::guard::detail
