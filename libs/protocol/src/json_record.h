#pragma once
// Strict reading of fixed-type records out of JSON text. The DOM forgets where
// a value stood and silently keeps the last of a repeated member, so the text
// is parsed once with a callback that refuses repeats where the record type
// says so and remembers where each value ends; the typed readers then name the
// member and its line and column when a value is missing or of the wrong kind.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::protocol::detail {

// The one failure of a record read; its text names the member and the place.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The place of an object as its member names, with "[]" for an array element
// ({"models", "[]", "price"}).
using Segments = std::vector<std::string>;

// Answers whether the object at these segments is a record of a fixed type,
// which refuses a repeated member; any other object (a map, free JSON, a
// skipped member's value) keeps the later value, as JSON readers do.
using IsRecord = std::function<bool(const Segments& segments)>;

class LocatedDocument {
 public:
  // Nothing but white space may follow the value. The error is the reader's
  // message with its line and column.
  static Result<LocatedDocument> parse(std::string_view text, const IsRecord& is_record);

  const nlohmann::json& root() const { return root_; }
  // " at line L, column C" for the end of the value at `path`.
  std::string where(const std::string& path) const;

 private:
  std::string text_;
  nlohmann::json root_;
  std::unordered_map<std::string, std::size_t> ends_;
};

// " at line L, column C" for a byte offset of `text`.
std::string place(std::string_view text, std::size_t offset);

// The members of one object of a fixed record type. Each accessor throws
// RecordError when the member is missing (unless optional) or of another kind;
// members with other names are never looked at.
class Fields {
 public:
  // `value` must be an object; `path` is where it stands ("" for the root).
  Fields(const LocatedDocument& doc, const nlohmann::json& value, std::string path);

  std::string string(const char* key) const;
  // Missing or null: none.
  std::optional<std::string> optional_string(const char* key) const;
  double number(const char* key) const;
  std::uint64_t u64(const char* key) const;
  std::int64_t i64(const char* key) const;
  bool boolean(const char* key) const;
  const nlohmann::json& any(const char* key) const;
  std::vector<std::string> strings(const char* key) const;
  Fields object(const char* key) const;
  // Missing or null: none.
  std::optional<Fields> optional_object(const char* key) const;
  // Each element of an array member, as the path and value of the element.
  void each(const char* key, const std::function<void(const std::string& path, const nlohmann::json&)>& f) const;
  // Each member of an object member (a map), in key order.
  void each_member(
      const char* key,
      const std::function<void(const std::string& name, const std::string& path, const nlohmann::json&)>& f) const;

  const LocatedDocument& document() const { return doc_; }
  const std::string& path() const { return path_; }

 private:
  const nlohmann::json& required(const char* key) const;
  const nlohmann::json* present(const char* key) const;
  [[noreturn]] void wrong_kind(const char* key, const char* expected) const;
  std::string child(const char* key) const;

  const LocatedDocument& doc_;
  const nlohmann::json& value_;
  std::string path_;
};

// A string value at `path` of `doc`, for map members and array elements.
std::string string_at(const LocatedDocument& doc, const std::string& path, const nlohmann::json& v);

// Reads `text` into a T with `read`, given the root's fields; a RecordError
// becomes the error text.
template <class Read>
auto read_record(std::string_view text, const IsRecord& is_record, Read read)
    -> Result<std::invoke_result_t<Read, const Fields&>> {
  auto doc = LocatedDocument::parse(text, is_record);
  if (!doc) return fail(doc.error());
  try {
    return read(Fields(*doc, doc->root(), ""));
  } catch (const RecordError& e) {
    return fail(e.what());
  }
}

}  // namespace quillmere::protocol::detail
