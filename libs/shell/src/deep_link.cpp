#include "quillmere/shell/deep_link.h"

#include <algorithm>

namespace quillmere::shell {

DeepLinks::DeepLinks(std::vector<std::string> schemes, std::vector<std::string> start_args)
    : schemes_(std::move(schemes)) {
  start_links_ = links_in(start_args);
}

bool DeepLinks::is_link(std::string_view text) const {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(text.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end();
}

std::vector<std::string> DeepLinks::links_in(const std::vector<std::string>& args) const {
  // The system opens a link as the one argument of the desktop entry's "%u";
  // a link among other arguments was put there by someone else.
  if (args.size() != 2 || !is_link(args[1])) return {};
  return {args[1]};
}

Result<std::vector<std::string>> DeepLinks::current() const { return start_links_; }

void DeepLinks::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void DeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
  auto links = links_in(args);
  if (links.empty()) return;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(links);
}

}  // namespace quillmere::shell
