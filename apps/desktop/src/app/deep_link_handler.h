#pragma once
// Where each deep link goes: one "[deep-link] received" line with the link's
// scheme, host and path (never its query, which carries sign-in codes), then
// the browser sign-in's completion, which decides what the link means. The
// setup hook plugs that completion in once the account exists; before, the
// link is only logged.
#include <functional>
#include <iosfwd>
#include <string>

#include "quillmere/shell/app.h"

namespace quillmere::desktop {

// The sign-in completion, run in the background for each link.
struct DeepLinkCompletion {
  std::function<void(shell::App& app, const std::string& link)> complete;
};

// "scheme://host/path" of the link, or "unparseable".
std::string deep_link_log_form(const std::string& link);

void on_deep_link_url(shell::App& app, const std::string& link);

}  // namespace quillmere::desktop
