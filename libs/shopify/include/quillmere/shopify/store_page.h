#pragma once
// The store's home page as the theme dev server on this computer serves it,
// read for the post-change checks: what it shows of Shopify's upload errors or
// of Liquid errors in changed files, as a text for the agent.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shopify {

// The theme dev server's home page (the terminal starts it on this port).
inline constexpr std::string_view DEV_SERVER_HOME_URL = "http://127.0.0.1:9292/";
inline constexpr std::chrono::milliseconds STORE_PAGE_TIMEOUT{20000};
// Only this much of the page's body is read and searched.
inline constexpr std::size_t STORE_PAGE_MAX_BYTES = 2097152;

// The problem text of a page's HTML (any bytes; invalid UTF-8 is replaced):
// the upload-error banner when the page carries one, else the Liquid errors
// that name a changed file, else none. Page text is marked as data for the
// model, since whoever wrote the page chose its words.
std::optional<std::string> page_problems_text(std::string_view html, const std::vector<std::string>& changed_paths);

// GETs `url` over plain http (no redirects, `timeout` for the whole request),
// reads at most STORE_PAGE_MAX_BYTES of the body whatever the status, and
// answers page_problems_text of it. Every failure (no server, no answer in
// time, a body broken off) gives none; so does `stop` once it is set, which
// ends the wait at once.
std::optional<std::string> fetch_store_page_problems(const std::string& url,
                                                     const std::vector<std::string>& changed_paths,
                                                     std::chrono::milliseconds timeout = STORE_PAGE_TIMEOUT,
                                                     const std::atomic<bool>* stop = nullptr);

}  // namespace quillmere::shopify
