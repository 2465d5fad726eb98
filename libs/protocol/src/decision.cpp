/*
 * Converts a decision to and from JSON. Each kind is written in one shape that the reader also
 * accepts, so a decision made by the factories reads back equal.
 */
#include "quillmere/protocol/decision.h"

namespace quillmere::protocol {

std::optional<Decision> decision_from_json(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "allow") return Decision::allow();
    if (text == "deny") return Decision::deny();
    return std::nullopt;
  }
  // Requiring exactly one member refuses mixed objects such as {"allow": null, "answer": "x"} and
  // makes begin() below valid.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto it = value.begin();
  const std::string& key = it.key();
  const nlohmann::json& member = it.value();
  if (key == "answer" && member.is_string()) return Decision::typed(member.get<std::string>());
  if (key == "allow" && member.is_null()) return Decision::allow();
  if (key == "deny" && member.is_null()) return Decision::deny();
  return std::nullopt;
}

nlohmann::json decision_to_json(const Decision& decision) {
  switch (decision.kind) {
    case Decision::Kind::allow:
      return "allow";
    case Decision::Kind::deny:
      return "deny";
    case Decision::Kind::answer:
      break;
  }
  // nlohmann takes a list of string-and-value pairs as an object, not as nested arrays.
  return {{"answer", decision.answer}};
}

}  // namespace quillmere::protocol
