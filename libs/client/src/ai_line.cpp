/*
 * Picks four top-level string members out of one line of JSON and notes whether the line is an
 * object, building no tree of the rest. read_line_head checks the raw bytes first, then runs the
 * SAX parser over the whole line with HeadReader, whose events fill a local LineHead. A failed
 * check, too much nesting or a syntax error comes back as error text, and the partly filled head
 * is dropped.
 */
#include "ai_line.h"

#include <nlohmann/json.hpp>

#include "quillmere/text/json.h"

namespace quillmere::client::detail {
namespace {

// A key at depth 1 chooses slot_, and the next event uses it up: a string fills the member, while
// a number, null, object or array only clears the choice. So {"type":"delta","type":3} ends with
// no type at all.
class HeadReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit HeadReader(LineHead& head) : head_(head) {}
  std::string error;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 1 && slot_ != nullptr) *slot_ = std::move(value);
    slot_ = nullptr;
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      slot_ = name == "type"      ? &head_.type
              : name == "text"    ? &head_.text
              : name == "error"   ? &head_.error
              : name == "message" ? &head_.message
                                  : nullptr;
      // A later member of the same name replaces what came before.
      if (slot_ != nullptr) slot_->reset();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool scalar() {
    slot_ = nullptr;
    return true;
  }
  bool open(bool is_object) {
    if (depth_ == 0) head_.is_object = is_object;
    slot_ = nullptr;
    // Exactly kMaxJsonDepth levels still pass. Returning false stops the parser without a
    // parse_error event, so the message has to be set here.
    if (++depth_ > text::kMaxJsonDepth) {
      error = "the JSON nests more than " + std::to_string(text::kMaxJsonDepth) + " levels deep";
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  LineHead& head_;
  int depth_ = 0;
  std::optional<std::string>* slot_ = nullptr;
};

}  // namespace

Result<LineHead> read_line_head(std::string_view line) {
  if (auto strict = text::check_strict_json_bytes(line); !strict) return fail(strict.error());
  LineHead head;
  HeadReader reader(head);
  const bool ok = nlohmann::json::sax_parse(line.begin(), line.end(), &reader, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return fail(reader.error.empty() ? "the line isn't JSON" : reader.error);
  return head;
}

}  // namespace quillmere::client::detail
