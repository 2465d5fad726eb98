/*
 * Keeps a child's variables in a map sorted by name, filled from this process or by the caller,
 * and turns them into exec's text form.
 */
#include "quillmere/process/environment.h"

extern char** environ;

namespace quillmere::process {

Environment Environment::current() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    const auto eq = line.find('=');
    // An entry without "=" or with an empty name can't be passed on faithfully.
    if (eq == std::string_view::npos || eq == 0) continue;
    // Cut at the first "=", so A=b=c gives A the value b=c. emplace keeps the first of two entries
    // with one name.
    env.vars_.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void Environment::set(std::string name, std::string value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
}

void Environment::unset(std::string_view name) {
  const auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  // Map order makes the list sorted and free of duplicate names.
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

}  // namespace quillmere::process
