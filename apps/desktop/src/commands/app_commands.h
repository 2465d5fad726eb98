#pragma once
// The commands answered by the dispatcher itself, as plain functions.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.h"

namespace quillmere::client {
class SecretStore;
}

namespace quillmere::desktop {

// The platform the program runs on, as app_info names it.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::size_t kFrontendLogChars = 2000;
// Every Theme Access password Shopify issues starts with this.
inline constexpr std::string_view kThemeAccessPrefix = "shptka_";
inline constexpr std::size_t kMaxThemeAccessBytes = 200;

// {"platform", "version"}.
Json app_info_json(std::string_view version);
// "[webview] " with the message's first 2,000 characters and a line break.
std::string frontend_log_line(std::string_view message);
// The password sentence for a trimmed password that isn't a Theme Access one.
std::optional<std::string> theme_access_password_error(std::string_view password);
// Normalises the domain, checks the trimmed password, then sets
// "theme-access:<domain>" in `store`.
Status store_save_password(client::SecretStore& store, std::string_view domain, std::string_view password);
// The 16 section library entries for the theme in `project_folder`.
Json section_templates_json(const std::filesystem::path& project_folder);

}  // namespace quillmere::desktop
