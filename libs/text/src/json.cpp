#include "quillmere/text/json.h"

#include "quillmere/text/utf8.h"

#include <set>
#include <string_view>
#include <vector>

namespace quillmere::text {
namespace {

// Builds the DOM through nlohmann's own SAX builder, stopping at the nesting
// limit and, where asked, at a repeated member (the DOM would silently keep the
// last one). Cheaper than the callback parser, which calls back for every value.
template <class Json>
class GuardedSax : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  GuardedSax(Json& result, JsonReadOptions options) : dom_(result, /*allow_exceptions=*/false), options_(options) {}

  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
  bool string(string_t& v) override { return dom_.string(v); }
  bool binary(binary_t& v) override { return dom_.binary(v); }

  bool start_object(std::size_t n) override { return enter(true) && dom_.start_object(n); }
  bool start_array(std::size_t n) override { return enter(false) && dom_.start_array(n); }
  bool end_object() override {
    leave();
    return dom_.end_object();
  }
  bool end_array() override {
    leave();
    return dom_.end_array();
  }
  bool key(string_t& k) override {
    if (options_.duplicates == Duplicates::Reject && !keys_.back().insert(k).second) {
      error_ = "duplicate member \"" + k + "\"";
      return false;
    }
    return dom_.key(k);
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
    if (error_.empty()) error_ = e.what();
    return dom_.parse_error(position, token, e);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter(bool /*object*/) {
    if (depth_ >= options_.max_depth) {
      error_ = "the JSON nests more than " + std::to_string(options_.max_depth) + " levels deep";
      return false;
    }
    ++depth_;
    if (options_.duplicates == Duplicates::Reject) keys_.emplace_back();
    return true;
  }
  void leave() {
    --depth_;
    if (options_.duplicates == Duplicates::Reject && !keys_.empty()) keys_.pop_back();
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  JsonReadOptions options_;
  int depth_ = 0;
  std::vector<std::set<std::string>> keys_;
  std::string error_;
};

}  // namespace

// nlohmann's lexer skips a byte-order mark at the start of its input and takes
// a NUL byte for the end of it, so "{}" + NUL + "junk" would read as "{}".
// Strict JSON allows neither: a raw NUL can't stand inside a string either.
Status check_strict_json_bytes(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark isn't allowed here");
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("the text holds a NUL byte at byte " + std::to_string(nul));
  }
  return {};
}

namespace {

template <class Json>
Result<Json> parse_with(std::string_view text, JsonReadOptions options, bool whole = true) {
  if (whole) {
    if (auto strict = check_strict_json_bytes(text); !strict) return fail(strict.error());
  }
  Json result;
  GuardedSax<Json> sax(result, options);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                  /*strict=*/whole, /*ignore_comments=*/false);
  if (!ok || result.is_discarded()) return fail(sax.error().empty() ? "the text is not JSON" : sax.error());
  return result;
}

template <class Json>
std::optional<std::uint64_t> u64_of(const Json& v) {
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.template get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, JsonReadOptions options) {
  return parse_with<nlohmann::json>(text, options);
}

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, JsonReadOptions options) {
  return parse_with<nlohmann::ordered_json>(text, options);
}

Result<nlohmann::json> parse_json_prefix(std::string_view text, JsonReadOptions options) {
  return parse_with<nlohmann::json>(text, options, /*whole=*/false);
}

std::optional<std::uint64_t> as_u64(const nlohmann::json& v) { return u64_of(v); }
std::optional<std::uint64_t> as_u64(const nlohmann::ordered_json& v) { return u64_of(v); }

std::optional<std::string> json_item_id(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("id");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string dump_compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump_compact(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string dump_indented(const nlohmann::json& v, int step) {
  return v.dump(step, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_indented(const nlohmann::ordered_json& v, int step) {
  return v.dump(step, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillmere::text

namespace quillmere::text {
namespace {

// Escapes valid UTF-8 as nlohmann's writer does (short forms where JSON has
// them, lower-case \u00xx for the other control characters, everything else
// as it stands); false, with `out` as it was, at the first invalid sequence.
bool append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t run = pos;
    while (run < s.size()) {
      const auto b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
      ++run;
    }
    out.append(s.data() + pos, run - pos);
    pos = run;
    if (pos == s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b >= 0x80) {
      std::size_t next = pos;
      if (!decode_next(s, next)) {
        out.resize(start);
        return false;
      }
      out.append(s.data() + pos, next - pos);
      pos = next;
      continue;
    }
    out.push_back('\\');
    switch (b) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    ++pos;
  }
  out.push_back('"');
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  if (append_escaped(out, s)) return;
  // Rare: repaired as the writers repair it, then written.
  append_escaped(out, to_valid_utf8(s));
}

}  // namespace quillmere::text
