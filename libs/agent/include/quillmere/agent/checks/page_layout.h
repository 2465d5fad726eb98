#pragma once
// Page layout findings: what the page facts of one look at the store page
// (at a phone and at a desktop width) say in plain words: sections wider than
// the screen, images that fail to load, Liquid errors printed on the page.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::agent::checks {

// The section names of the element ids under `key` of one view's facts, in
// page order, a name equal to the one before it dropped. A missing key or one
// that isn't an array gives none; elements that aren't text are skipped.
std::vector<std::string> section_names(const nlohmann::json& facts, std::string_view key);

// Zero to four findings, in this order: phone overflow, desktop overflow,
// broken images (both widths, sorted, once each), Liquid errors (desktop
// only, as the page shows them).
std::vector<std::string> check_page_layout(const nlohmann::json& desktop_facts, const nlohmann::json& phone_facts);

}  // namespace quillmere::agent::checks
