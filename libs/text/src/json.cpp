#include "quillmere/text/json.h"

#include <set>
#include <vector>

namespace quillmere::text {
namespace {

// Parser callback state: nesting depth and, where asked, the keys seen in each
// open object (the DOM would silently keep the last of a repeated key).
struct Guard {
  JsonReadOptions options;
  std::vector<std::set<std::string>> keys;
  std::vector<bool> is_object;
  std::string error;
};

template <class Json>
Result<Json> parse_with(std::string_view text, JsonReadOptions options) {
  Guard guard{options, {}, {}, {}};
  auto callback = [&guard](int depth, nlohmann::json::parse_event_t event, Json& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        if (depth >= guard.options.max_depth) {
          guard.error = "the JSON nests more than " + std::to_string(guard.options.max_depth) + " levels deep";
          throw std::runtime_error(guard.error);
        }
        guard.is_object.push_back(event == E::object_start);
        guard.keys.emplace_back();
        break;
      case E::object_end:
      case E::array_end:
        if (!guard.keys.empty()) {
          guard.keys.pop_back();
          guard.is_object.pop_back();
        }
        break;
      case E::key:
        if (guard.options.duplicates == Duplicates::Reject && !guard.keys.empty()) {
          const auto& key = parsed.template get_ref<const std::string&>();
          if (!guard.keys.back().insert(key).second) {
            guard.error = "duplicate member \"" + key + "\"";
            throw std::runtime_error(guard.error);
          }
        }
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  } catch (const std::runtime_error&) {
    return fail(guard.error);
  }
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

std::optional<std::uint64_t> as_u64(const nlohmann::json& v) { return u64_of(v); }
std::optional<std::uint64_t> as_u64(const nlohmann::ordered_json& v) { return u64_of(v); }

std::optional<std::string> json_item_id(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("id");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string dump_compact(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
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
