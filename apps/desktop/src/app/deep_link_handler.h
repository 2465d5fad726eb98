#pragma once
// Where each deep link goes: the browser sign-in's completion (the account
// commands), which logs the link's scheme, host and path (never its query,
// which carries sign-in codes) and decides what the link means.
#include <string>

#include "quillmere/shell/app.h"

namespace quillmere::desktop {

void on_deep_link_url(shell::App& app, const std::string& link);

}  // namespace quillmere::desktop
