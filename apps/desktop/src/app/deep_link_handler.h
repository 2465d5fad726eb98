#pragma once
// Where each deep link goes: the account's own handler, which logs one
// "[deep-link] received" line with the link's scheme, host and path only and
// starts the browser sign-in's completion, which decides what the link means.
// Before the setup hook has made the account, a link is only logged.
#include <functional>
#include <string>
#include <vector>

#include "quillmere/desktop/account/commands.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

void on_deep_link_url(shell::App& app, const std::string& link);

// A "deep-link://new-url" event's links: unless every one is a URL the whole
// event is dropped; else each goes to `handle` in the parser's normal form.
void on_deep_link_event(const std::vector<std::string>& links, const std::function<void(const std::string&)>& handle);

}  // namespace quillmere::desktop
