#pragma once
// A child's whole environment, built explicitly: start from the process's own
// or from nothing, then set and remove names. Nothing reaches a child that the
// caller did not leave in here.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::process {

class Environment {
 public:
  Environment() = default;

  // A copy of this process's environment as it is now.
  static Environment current();

  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return vars_.contains(name); }
  void set(std::string name, std::string value);
  void unset(std::string_view name);

  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }
  // "NAME=value" lines, as exec takes them.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace quillmere::process
