#pragma once
// The code guard's two judgements on a change to a theme file: the verdict
// (what risk the change adds, as a clause for the merchant's approval request)
// and the hard rules (changes that are never made). Both are pure.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard {

// Each verdict is a lower-case clause without a final full stop: the caller
// appends it to ". Check this first: ".
inline constexpr std::string_view kVerdictJavaScript =
    "it changes the theme's JavaScript, code that runs in shoppers' browsers and could send their data elsewhere";
inline constexpr std::string_view kVerdictRiskyCode =
    "it adds or changes code that can run scripts or send shoppers' data elsewhere (a script, form, frame, redirect "
    "or hidden code)";

// Liquid objects that every page needs, in the order they are checked.
inline constexpr std::array<std::string_view, 2> REQUIRED_OBJECTS = {"content_for_header", "content_for_layout"};

// Texts whose removal means tracking code was taken out or changed.
inline constexpr std::array<std::string_view, 12> TRACKING_MARKERS = {
    "googletagmanager.com", "google-analytics.com", "gtag(",   "fbq(",
    "connect.facebook.net", "analytics.tiktok.com", "ttq.",    "klaviyo",
    "static.hotjar.com",    "clarity.ms",           "pintrk(", "snaptr(",
};

// JSON path ("" for the root, "/name" per member, "/index" per element) ->
// app block or app embed object.
using AppBlockMap = std::map<std::string, nlohmann::json>;

// The verdict on a change from `old_text` to `new_text` of one file;
// `store_domain` as for scan_code_risks.
std::optional<std::string> guard_code_change(std::string_view path, std::string_view old_text,
                                             std::string_view new_text, std::string_view store_domain = {});

// No text means no objection: the new set adds no finding. The store's own
// address is never named as another website.
std::optional<std::string> code_guard_verdict(const CodeFindings& old_findings, const CodeFindings& new_findings,
                                              std::string_view store_domain = {});

// `old_text` is the file's current text (none when it doesn't exist),
// `new_text` the text it would have (none for a deletion). No text means the
// change may go ahead; otherwise the message says why it is refused.
std::optional<std::string> check_hard_rules(std::string_view path, std::optional<std::string_view> old_text,
                                            std::optional<std::string_view> new_text);

AppBlockMap collect_app_blocks(const nlohmann::json& value);

}  // namespace quillmere::theme::guard
