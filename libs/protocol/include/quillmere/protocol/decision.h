#pragma once
// The merchant's answer to an approval or a question: "allow", "deny" or
// {"answer": text}.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::protocol {

struct Decision {
  enum class Kind { allow, deny, answer };
  Kind kind = Kind::deny;
  std::string answer;  // the typed answer; empty unless kind is answer

  static Decision allow() { return {Kind::allow, {}}; }
  static Decision deny() { return {Kind::deny, {}}; }
  static Decision typed(std::string text) { return {Kind::answer, std::move(text)}; }

  bool operator==(const Decision&) const = default;
};

// Reads "allow", "deny", {"answer": text}, or {"allow": null} / {"deny": null}
// (the same as the plain strings). Anything else is no decision.
std::optional<Decision> decision_from_json(const nlohmann::json& value);

// "allow", "deny" or {"answer": text}.
nlohmann::json decision_to_json(const Decision& decision);

}  // namespace quillmere::protocol
