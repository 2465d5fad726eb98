// How the dispatcher reads arguments, and the readers of the structured
// values that the owning commands define. The descriptions follow one
// pattern: "invalid type: <what came>, expected <what was wanted>".
#include <array>
#include <limits>

#include "commands/dispatch.h"
#include "commands/values.h"
#include "preview/inspector.h"
#include "preview/server.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/protocol/decision.h"

namespace quillmere::desktop {

namespace {

// Names the kind of a value for an error text, with the value itself for booleans, numbers and
// strings. Arrays and objects are named by kind alone, which keeps large arguments out of the
// message.
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // The replace handler matters: by default dump throws on a string that isn't valid UTF-8,
      // and building an error text would then raise an exception of its own.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Reached by nlohmann's remaining kinds, binary and discarded values.
    default:
      return "a value of another kind";
  }
}

// For `true` where text is wanted this gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

// Tells a wrong number from a wrong kind. With the u16 limit of 65535, 70000 gives "invalid value:
// integer `70000`, expected u16", and -1 is worded the same way; 1.5 or "5" gives "invalid type"
// instead.
std::optional<std::string> unsigned_in_range(const Json& value, std::uint64_t max, std::string_view type) {
  // Has to come before the is_number_integer test, which is true for unsigned numbers as well and
  // would refuse them all.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max)
      return "invalid value: " + unexpected(value) + ", expected " + std::string(type);
    return std::nullopt;
  }
  if (value.is_number_integer()) {  // negative: nlohmann keeps non-negative numbers unsigned
    return "invalid value: " + unexpected(value) + ", expected " + std::string(type);
  }
  return invalid_type(value, type);
}

std::string variants_text(std::span<const std::string_view> variants) {
  std::string text;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    // The last name is joined with " or ", the earlier ones with commas: three names read "`back`,
    // `forward` or `reload`", two read "`image` or `text`".
    if (i > 0) text += i + 1 == variants.size() ? " or " : ", ";
    text += "`" + std::string(variants[i]) + "`";
  }
  return text;
}

// The match is exact, case included. A value that isn't text is reported as an invalid type, and
// text outside the list as an unknown variant; both messages name the allowed values.
std::optional<std::string> one_of(const Json& value, std::span<const std::string_view> variants) {
  if (!value.is_string()) return invalid_type(value, "one of " + variants_text(variants));
  const auto& text = value.get_ref<const std::string&>();
  for (auto variant : variants)
    if (text == variant) return std::nullopt;
  return "unknown variant " + value.dump(-1, ' ', false, Json::error_handler_t::replace) + ", expected one of " +
         variants_text(variants);
}

std::optional<std::string> object_of(const Json& value, std::string_view what) {
  if (value.is_object()) return std::nullopt;
  return invalid_type(value, what);
}

// A member of a structured value: required or optional (missing or null).
std::optional<std::string> field_text(const Json& object, const char* key, bool required) {
  // Expects an object, which callers establish with object_of first. Null counts as missing, so a
  // required field set to null gives "missing field" and not "invalid type". Empty text passes.
  auto member = object.find(key);
  if (member == object.end() || member->is_null())
    return required ? std::optional<std::string>(std::string("missing field `") + key + "`") : std::nullopt;
  if (!member->is_string()) return invalid_type(*member, "a string");
  return std::nullopt;
}

std::optional<std::string> field_number(const Json& object, const char* key, bool required) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null())
    return required ? std::optional<std::string>(std::string("missing field `") + key + "`") : std::nullopt;
  // Any JSON number passes, negative and fractional ones included.
  if (!member->is_number()) return invalid_type(*member, "a number");
  return std::nullopt;
}

}  // namespace

// Wraps the detail in the same frame as other argument errors: key "id" of command "x" gives
// "invalid args `id` for command `x`: command x missing required key id".
std::string missing_key_error(std::string_view command, std::string_view key) {
  return invalid_arg_error(command, key,
                           "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// Returns nothing when the value fits, otherwise the detail text for invalid_arg_error. The
// optional kinds share the check of their plain kind, so a null that gets here is refused; the
// caller has to settle absence beforehand.
std::optional<std::string> read_argument(ArgKind kind, const Json& value) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
      if (value.is_string()) return std::nullopt;
      return invalid_type(value, "a string");
    case ArgKind::Bool:
      if (value.is_boolean()) return std::nullopt;
      return invalid_type(value, "a boolean");
    case ArgKind::U16:
      return unsigned_in_range(value, std::numeric_limits<std::uint16_t>::max(), "u16");
    case ArgKind::U32:
      return unsigned_in_range(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgKind::U64:
    case ArgKind::OptionalU64:
      return unsigned_in_range(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgKind::Channel:
    case ArgKind::Value:
    case ArgKind::OptionalValue:
      // No check on these kinds here: whatever came is accepted, and its shape is left to the code
      // that reads it.
      return std::nullopt;
  }
  return std::nullopt;
}

namespace values {

// Members are checked in a fixed order and the first error is returned. The model and effort need
// only be text here; whether they are known names is decided by choose_model_spec.
std::optional<std::string> turn_options(const Json& value) {
  if (auto error = object_of(value, "struct TurnOptions")) return error;
  if (auto error = field_text(value, "aiModel", false)) return error;
  if (auto error = field_text(value, "aiEffort", false)) return error;
  auto permissions = value.find("permissions");
  // An explicit null counts as leaving the permissions out, as it does for the two text fields
  // above.
  if (permissions != value.end() && !permissions->is_null()) {
    static constexpr std::array<std::string_view, 4> kModes = {"supervised", "accept_edits", "auto", "full_access"};
    if (auto error = one_of(*permissions, kModes)) return error;
  }
  return std::nullopt;
}

// Checks shape alone: number, size and content of the attachments aren't looked at. The first bad
// item ends the check, and the error doesn't say which item it was.
std::optional<std::string> attachments(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  for (const auto& item : value) {
    if (auto error = object_of(item, "struct Attachment")) return error;
    for (const char* key : {"name", "kind", "mime", "data"})
      if (auto error = field_text(item, key, true)) return error;
    if (auto error = field_text(item, "preview", false)) return error;
    static constexpr std::array<std::string_view, 2> kKinds = {"image", "text"};
    // at() would throw on a missing key; the loop above has already made sure that "kind" is there
    // and is text, so this has to stay after it.
    if (auto error = one_of(item.at("kind"), kKinds)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> decision(const Json& value) {
  // Copies the value into a plain nlohmann::json, the form handed to decision_from_json. The
  // parsed decision is dropped, since the question here is only whether it parses.
  const nlohmann::json plain(value);
  if (protocol::decision_from_json(plain)) return std::nullopt;
  return "data did not match any variant of untagged enum Decision";
}

std::optional<std::string> ai_feedback(const Json& value) {
  if (auto error = object_of(value, "struct AiFeedback")) return error;
  auto reason = value.find("reason");
  // Only an absent reason is reported as missing. A null goes on to one_of and comes back as an
  // invalid type, unlike the text fields below, where null counts as missing.
  if (reason == value.end()) return std::string("missing field `reason`");
  static constexpr std::array<std::string_view, 5> kReasons = {"not_what_i_asked", "looks_wrong", "broke_something",
                                                               "changed_my_mind", "other"};
  if (auto error = one_of(*reason, kReasons)) return error;
  for (const char* key : {"note", "request", "reply", "model"})
    if (auto error = field_text(value, key, true)) return error;
  return field_number(value, "credits", true);
}

// Looks at the outer array alone; the items aren't checked, and an empty array passes.
std::optional<std::string> chat_items(const Json& value) {
  if (value.is_array()) return std::nullopt;
  return invalid_type(value, "a sequence");
}

std::optional<std::string> create_request(const Json& value) {
  if (auto error = object_of(value, "struct CreateRequest")) return error;
  if (auto error = field_text(value, "name", true)) return error;
  if (auto error = field_text(value, "storeDomain", false)) return error;
  if (auto error = field_text(value, "brief", false)) return error;
  auto source = value.find("sourceTheme");
  // Without a source theme the request is complete at this point. Once one is given, its id, name
  // and role are all required.
  if (source == value.end() || source->is_null()) return std::nullopt;
  if (auto error = object_of(*source, "struct SourceTheme")) return error;
  auto id = source->find("id");
  if (id == source->end() || id->is_null()) return std::string("missing field `id`");
  // A JSON number can be held as signed and still be zero or more, for instance when it was built
  // from a C++ int. unsigned_in_range takes signed for negative, so such ids are let through here,
  // and the rest go to it for the error text: -3 is an invalid value, 1.5 an invalid type.
  const bool non_negative = id->is_number_integer() && (id->is_number_unsigned() || id->get<std::int64_t>() >= 0);
  if (!non_negative) {
    if (auto error = unsigned_in_range(*id, std::numeric_limits<std::uint64_t>::max(), "u64")) return error;
  }
  if (auto error = field_text(*source, "name", true)) return error;
  return field_text(*source, "role", true);
}

// Both members, and each note with all five of its members; other members are ignored.
std::optional<std::string> store_notes(const Json& value) {
  if (auto error = object_of(value, "struct StoreNotes")) return error;
  if (auto error = field_text(value, "brief", true)) return error;
  auto notes = value.find("notes");
  if (notes == value.end()) return std::string("missing field `notes`");
  if (!notes->is_array()) return invalid_type(*notes, "a sequence");
  for (const auto& note : *notes) {
    if (auto error = object_of(note, "struct Note")) return error;
    for (const char* key : {"id", "text", "kind", "by"})
      if (auto error = field_text(note, key, true)) return error;
    // The time is checked apart from the text members because it must be a non-negative integer. A
    // null `at` is an invalid type rather than a missing field.
    auto at = note.find("at");
    if (at == note.end()) return std::string("missing field `at`");
    if (auto error = unsigned_in_range(*at, std::numeric_limits<std::uint64_t>::max(), "u64")) return error;
  }
  return std::nullopt;
}

std::optional<std::string> bounds(const Json& value) {
  // Runs the real reader and keeps its error alone, so the rules for bounds live in read_bounds
  // and aren't repeated here.
  if (auto read = read_bounds(value); !read) return read.error();
  return std::nullopt;
}

std::optional<std::string> pty_kind(const Json& value) {
  const nlohmann::json plain(value);
  if (parse_pty_kind(plain)) return std::nullopt;
  // One fixed sentence for every failure: it shows the accepted forms and doesn't repeat what
  // came.
  return std::string("expected {\"kind\":\"shell\"} or {\"kind\":\"theme_dev\"}");
}

std::optional<std::string> picked_element(const Json& value) {
  // As with bounds, the reader itself does the check and the element it produced is dropped.
  if (auto read = read_picked_element(value); !read) return read.error();
  return std::nullopt;
}

std::optional<std::string> text_map(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  // Stops at the first value that isn't text; the error describes that value but not its key. An
  // empty map passes.
  for (const auto& [key, member] : value.items())
    if (!member.is_string()) return invalid_type(member, "a string");
  return std::nullopt;
}

std::optional<std::string> deploy_destination(const Json& value) {
  // A new destination has to be added to this list as well, or it is refused before the command
  // sees it.
  static constexpr std::array<std::string_view, 4> kDestinations = {"unpublished", "share", "live", "existing"};
  return one_of(value, kDestinations);
}

std::optional<std::string> history_action(const Json& value) {
  // The order here is the order in which the error text lists the actions.
  static constexpr std::array<std::string_view, 3> kActions = {"back", "forward", "reload"};
  return one_of(value, kActions);
}

}  // namespace values

}  // namespace quillmere::desktop
