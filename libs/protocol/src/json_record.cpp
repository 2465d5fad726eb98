/*
 * Parses JSON while noting where each value ends, then reads typed members with errors that give a
 * line and column. TrackedIterator reports how far the parser has read; Recorder, called on parser
 * events, files that offset under the value's path, limits the depth and refuses repeated keys in
 * records. Fields later walks the finished tree and, on a bad member, throws RecordError with the
 * place stored under the same path. Both sides must therefore spell paths alike: "a.b" for a
 * member, "a[0]" for an element.
 */
#include "json_record.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "quillmere/text/json.h"

namespace quillmere::protocol::detail {
namespace {

// An input iterator over the text that tells how far the JSON reader has read,
// so that the parser callback knows where the current value ends.
struct TrackedIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Points at the recorder's own field, so copies of the iterator made by the parser all report to
  // the same spot.
  const char** furthest = nullptr;

  reference operator*() const { return *at; }
  TrackedIterator& operator++() {
    ++at;
    *furthest = at;
    return *this;
  }
  TrackedIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedIterator& other) const { return at == other.at; }
};

// One container that is still open. `next_index` matters only for arrays, `key` holds the latest
// key of an object, and `keys` is filled only for records.
struct Frame {
  std::string path;
  bool is_object = false;
  bool is_record = false;
  std::size_t next_index = 0;
  std::string key;
  std::unordered_set<std::string> keys;
};

// A root path is empty and adds no dot: "" and "price" give "price", while "models[0]" and "price"
// give "models[0].price".
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Tracks the current position in two forms: paths with real indexes for error places
// ("models[3].price") and segments with "[]" for the record test ("models", "[]", "price"). The
// text must be the very buffer the iterators run over, since offsets are pointer differences; it,
// the predicate and the map are only referred to and must outlive the recorder.
class Recorder {
 public:
  Recorder(std::string_view text, const IsRecord& is_record, std::unordered_map<std::string, std::size_t>& ends)
      : text_(text), is_record_(is_record), ends_(ends) {}

  const char* furthest = nullptr;

  bool on_event(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        open(event == E::object_start);
        break;
      case E::key:
        on_key(parsed.get_ref<const std::string&>());
        break;
      case E::value:
        // This event comes for scalars only; containers get their offset when they close.
        ends_[next_path()] = parsed.is_number() ? number_end() : offset();
        break;
      case E::object_end:
      case E::array_end:
        ends_[frames_.back().path] = offset();
        frames_.pop_back();
        // The root pushed no segment, so there is none to remove once the last frame is gone.
        // While containers are open, there is one segment fewer than frames.
        if (!frames_.empty()) segments_.pop_back();
        break;
    }
    // Returning false would make the parser drop the value from the tree.
    return true;
  }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(furthest - text_.data()); }

  // The reader looks one character past a number before it knows the number
  // has ended.
  std::size_t number_end() const {
    // In {"a":12} the reader has taken the brace when 12 is reported: the offset is 8, the last
    // character is no part of a number, and the result is 7. A document that is just 12 ends with
    // no character to look at, so its offset 2 stands.
    auto end = offset();
    const auto last = end > 0 ? text_[end - 1] : '0';
    const bool in_number =
        (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
    return in_number ? end : end - 1;
  }

  std::string next_segment() const { return frames_.back().is_object ? frames_.back().key : "[]"; }

  // Uses up an array index, so it must be called exactly once per value; a second call would shift
  // the paths of all later elements.
  std::string next_path() {
    if (frames_.empty()) return "";
    auto& top = frames_.back();
    if (top.is_object) return join(top.path, top.key);
    return top.path + "[" + std::to_string(top.next_index++) + "]";
  }

  void open(bool is_object) {
    // Tested before the frame is added, so exactly kMaxJsonDepth open containers are allowed and
    // the next one fails.
    if (frames_.size() >= static_cast<std::size_t>(text::kMaxJsonDepth)) {
      throw RecordError("the JSON nests more than " + std::to_string(text::kMaxJsonDepth) + " levels deep" +
                        place(text_, offset()));
    }
    // The segment and the path are taken while the parent is still the last frame; pushing the new
    // frame first would describe the container as its own child.
    if (!frames_.empty()) segments_.push_back(next_segment());
    Frame frame;
    frame.path = next_path();
    frame.is_object = is_object;
    // The segments already include this container, so the predicate judges its own position; for
    // the root it gets an empty list.
    frame.is_record = is_object && is_record_(segments_);
    frames_.push_back(std::move(frame));
  }

  void on_key(const std::string& key) {
    auto& top = frames_.back();
    top.key = key;
    // Repeats can be caught only here, because the finished tree keeps one value per key.
    if (top.is_record && !top.keys.insert(key).second) {
      throw RecordError((top.path.empty() ? "" : top.path + ": ") + "member \"" + key + "\" is given twice" +
                        place(text_, offset()));
    }
  }

  std::string_view text_;
  const IsRecord& is_record_;
  std::unordered_map<std::string, std::size_t>& ends_;
  std::vector<Frame> frames_;
  Segments segments_;  // of the open containers below the root
};

const char* kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    // The parser's float kind also covers 1.0, 1e3 and whole numbers too large for 64 bits, so
    // these are called a fraction too.
    case nlohmann::json::value_t::number_float:
      return "a fraction";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
      return "a whole number";
    default:
      return "an unknown value";
  }
}

}  // namespace

std::string place(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto before = text.substr(0, offset);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto line_start = before.rfind('\n');
  const auto column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

Result<LocatedDocument> LocatedDocument::parse(std::string_view text, const IsRecord& is_record) {
  if (auto strict = text::check_strict_json_bytes(text); !strict) return fail(strict.error());
  LocatedDocument doc;
  // Parsing runs over this copy, not the argument. The map holds offsets and no pointers, so they
  // stay right when the document is moved to the caller.
  doc.text_ = std::string(text);
  Recorder recorder(doc.text_, is_record, doc.ends_);
  const char* begin = doc.text_.data();
  recorder.furthest = begin;
  TrackedIterator first{begin, &recorder.furthest};
  TrackedIterator last{begin + doc.text_.size(), &recorder.furthest};
  auto callback = [&recorder](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    return recorder.on_event(event, parsed);
  };
  try {
    // Errors thrown by the recorder pass out through the parser; they and the parser's own
    // exceptions both become a failed result below.
    doc.root_ = nlohmann::json::parse(first, last, callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  } catch (const RecordError& e) {
    return fail(e.what());
  }
  return doc;
}

// A path that was never recorded is placed at the end of the text.
std::string LocatedDocument::where(const std::string& path) const {
  auto it = ends_.find(path);
  return place(text_, it == ends_.end() ? text_.size() : it->second);
}

Fields::Fields(const LocatedDocument& doc, const nlohmann::json& value, std::string path)
    : doc_(doc), value_(value), path_(std::move(path)) {
  // Checked once here, so the getters can look up keys without asking again whether the value is
  // an object.
  if (!value_.is_object()) {
    throw RecordError((path_.empty() ? std::string("the document") : path_) + ": expected an object, found " +
                      kind_of(value_) + doc_.where(path_));
  }
}

std::string Fields::child(const char* key) const { return join(path_, key); }

// Null only when the key is missing; a member whose value is JSON null is still returned, and the
// optional getters test for it themselves.
const nlohmann::json* Fields::present(const char* key) const {
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

const nlohmann::json& Fields::required(const char* key) const {
  if (const auto* v = present(key)) return *v;
  // A missing member has no place of its own, so the error points to the end of the enclosing
  // object.
  throw RecordError((path_.empty() ? "" : path_ + ": ") + "missing member \"" + key + "\"" + doc_.where(path_));
}

// Throws each time, which lets callers use the value right after the check. The key must be
// present, since its value is read for the message.
void Fields::wrong_kind(const char* key, const char* expected) const {
  const auto path = child(key);
  throw RecordError(path + ": expected " + expected + ", found " + kind_of(*present(key)) + doc_.where(path));
}

std::string Fields::string(const char* key) const {
  const auto& v = required(key);
  if (!v.is_string()) wrong_kind(key, "a string");
  return v.get<std::string>();
}

std::optional<std::string> Fields::optional_string(const char* key) const {
  const auto* v = present(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_kind(key, "a string or null");
  return v->get<std::string>();
}

double Fields::number(const char* key) const {
  const auto& v = required(key);
  // Whole numbers pass too, so 5 is read as 5.0.
  if (!v.is_number()) wrong_kind(key, "a number");
  return v.get<double>();
}

std::uint64_t Fields::u64(const char* key) const {
  const auto value = text::as_u64(required(key));
  if (!value) wrong_kind(key, "a whole number from 0 to 18446744073709551615");
  return *value;
}

std::int64_t Fields::i64(const char* key) const {
  const auto& v = required(key);
  // The parser stores non-negative whole numbers as unsigned, and is_number_integer accepts both
  // forms. Only the unsigned form needs the upper bound: 9223372036854775807 passes and
  // 9223372036854775808 fails. 5.0 is a float and is refused.
  const bool fits = v.is_number_integer() &&
                    (!v.is_number_unsigned() || v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
  if (!fits) wrong_kind(key, "a signed 64-bit whole number");
  return v.get<std::int64_t>();
}

bool Fields::boolean(const char* key) const {
  const auto& v = required(key);
  if (!v.is_boolean()) wrong_kind(key, "true or false");
  return v.get<bool>();
}

const nlohmann::json& Fields::any(const char* key) const { return required(key); }

std::vector<std::string> Fields::strings(const char* key) const {
  std::vector<std::string> out;
  each(key, [&](const std::string& path, const nlohmann::json& v) { out.push_back(string_at(doc_, path, v)); });
  return out;
}

// A null here fails in the constructor as "expected an object, found null", unlike in
// optional_object.
Fields Fields::object(const char* key) const { return Fields(doc_, required(key), child(key)); }

std::optional<Fields> Fields::optional_object(const char* key) const {
  const auto* v = present(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return Fields(doc_, *v, child(key));
}

void Fields::each(const char* key, const std::function<void(const std::string&, const nlohmann::json&)>& f) const {
  const auto& v = required(key);
  if (!v.is_array()) wrong_kind(key, "an array");
  const auto base = child(key);
  // Spelled as Recorder::next_path does it, for example "models[0]"; any difference would make
  // where() miss the recorded offset. An empty array makes no calls.
  for (std::size_t i = 0; i < v.size(); ++i) f(base + "[" + std::to_string(i) + "]", v[i]);
}

void Fields::each_member(
    const char* key,
    const std::function<void(const std::string&, const std::string&, const nlohmann::json&)>& f) const {
  const auto& v = required(key);
  if (!v.is_object()) wrong_kind(key, "an object");
  const auto base = child(key);
  // nlohmann's default object is sorted by key, so members arrive in that order and not in the
  // document's.
  for (const auto& [name, member] : v.items()) f(name, join(base, name), member);
}

std::string string_at(const LocatedDocument& doc, const std::string& path, const nlohmann::json& v) {
  if (!v.is_string()) {
    throw RecordError(path + ": expected a string, found " + kind_of(v) + doc.where(path));
  }
  return v.get<std::string>();
}

}  // namespace quillmere::protocol::detail
