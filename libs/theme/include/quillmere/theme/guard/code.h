#pragma once
// The code guard's risk findings: what one version of a theme file, or one
// setting value, contains that could run scripts in shoppers' browsers, load
// from or send data to another website, or hide such code. Findings are short
// texts ("kind:detail") built to be stable: the same code gives the same text
// wherever it stands and however it is indented. Everything here is pure.
#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::theme::guard {

// Unique texts in byte-wise order.
using CodeFindings = std::set<std::string>;

// Hosts from which theme code may load or to which it may send.
inline constexpr std::array<std::string_view, 9> ALLOWED_HOSTS = {
    "shopify.com",       "myshopify.com", "shopifycdn.com",       "shopifycdn.net", "fonts.googleapis.com",
    "fonts.gstatic.com", "youtube.com",   "youtube-nocookie.com", "vimeo.com",
};

// Well-known websites that a setting may point at.
inline constexpr std::array<std::string_view, 26> LINK_HOSTS = {
    "images.pexels.com",
    "images.unsplash.com",
    "unsplash.com",
    "instagram.com",
    "facebook.com",
    "x.com",
    "twitter.com",
    "tiktok.com",
    "pinterest.com",
    "snapchat.com",
    "tumblr.com",
    "linkedin.com",
    "threads.com",
    "threads.net",
    "wa.me",
    "whatsapp.com",
    "t.me",
    "discord.gg",
    "spotify.com",
    "apps.apple.com",
    "play.google.com",
    "maps.google.com",
    "maps.app.goo.gl",
    "youtube.com",
    "youtu.be",
    "vimeo.com",
};

// `store_domain` below is the store's own address ("name.myshopify.com"),
// when known: the one address under "myshopify.com" that theme code may reach.
// Every other store's address is foreign, since any store's app proxy can
// forward to anyone. Without it every "myshopify.com" address is foreign.

// The findings of one version of a theme file; `path` is theme-relative.
CodeFindings scan_code_risks(std::string_view path, std::string_view content, std::string_view store_domain = {});

// The findings of one setting value; `key` is the setting's id (or the JSON
// member name under which the value stands).
CodeFindings scan_setting_value(std::string_view key, std::string_view value, std::string_view store_domain = {});

// Adds the findings of every string inside `value`; an object's members are
// scanned under their own names.
void scan_json_values(const nlohmann::json& value, std::string_view key, CodeFindings& into,
                      std::string_view store_domain = {});

// Uncovers characters hidden by HTML character references only, as a browser
// reads markup and attribute values (a backslash stays a backslash), then
// lower-cases ASCII letters.
std::string decode_html_references(std::string_view text);

// Uncovers characters hidden by JavaScript escapes and HTML character
// references, then lower-cases ASCII letters. Single pass: a decoded character
// is never decoded again.
std::string decode_hidden_entities(std::string_view text);

// Trimmed, backslashes as "/", leading "./" removed, ASCII lower-cased.
std::string normalize_guard_path(std::string_view path);

// The words of a text (split at Unicode White_Space) joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// The host of a URL-like value (scheme "https:", "http:", "wss:", "ws:" or a
// leading "//"); expects lower-cased text.
std::optional<std::string> url_host(std::string_view text);

// The hosts that follow a "//" standing where a URL can start, once each, in
// order of first appearance.
std::vector<std::string> hosts_in_text(std::string_view text);

// True when `host` is one of the list's hosts or a subdomain of one.
bool host_matches(std::string_view host, std::span<const std::string_view> list);

// Whether theme code may reach `host`: ALLOWED_HOSTS, but of the stores'
// addresses only the store's own.
bool is_allowed_host(std::string_view host, std::string_view store_domain = {});

}  // namespace quillmere::theme::guard
