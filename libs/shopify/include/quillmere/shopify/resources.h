#pragma once
// The Shopify CLI's npm project, built into the program from
// libs/shopify/resources/ byte for byte: package.json names the pinned CLI and
// package-lock.json is the lock npm made for it, which `npm ci` installs.
#include <string_view>

namespace quillmere::shopify::resources {

std::string_view cli_package_json();
std::string_view cli_package_lock_json();

}  // namespace quillmere::shopify::resources
