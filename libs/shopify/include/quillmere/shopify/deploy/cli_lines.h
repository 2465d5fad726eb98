#pragma once
// What the deploy runs of the Shopify CLI share: their argument lists, reading
// JSON out of the CLI's output, the one sentence a failed run shows the
// merchant, the store handle, and the theme editor comparison's two helpers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/shopify/cli.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

inline constexpr std::string_view CLI_FAILED_WITHOUT_MESSAGE = "The Shopify CLI failed without a message";
inline constexpr std::string_view CLI_SIGN_IN_HINT =
    " — Sign in with Shopify, or save a Theme Access password for this store.";
inline constexpr std::size_t CLI_MESSAGE_MAX_CHARS = 600;

// Separate arguments after the CLI's program name, never one command line. A
// folder is its path's text (bytes that aren't UTF-8 become U+FFFD).
std::vector<std::string> theme_list_args(std::string_view store_domain);
// Fills the existing store theme `theme_id`.
std::vector<std::string> theme_push_args(const fs::path& folder, std::string_view store_domain, std::uint64_t theme_id,
                                         bool strict);
// Makes a new unpublished theme named `name` (trimmed), as one "--theme=" argument.
std::vector<std::string> theme_push_new_args(const fs::path& folder, std::string_view store_domain,
                                             std::string_view name, bool strict);

// The one JSON value that begins at the text's first "{" or "["; whatever
// follows it is ignored. Nothing when there is no bracket or the value there
// doesn't read (no later bracket is tried).
std::optional<nlohmann::json> parse_first_json(std::string_view text);

// The human lines of a CLI output, in order: JSON, markup and quoted lines,
// blank lines, the bare "error" line and "To investigate…" lines left out;
// each trimmed of white space and the box-drawing frame of the CLI's notices.
std::vector<std::string> extract_cli_message(std::string_view text);

// The sentence a failed CLI run shows: a JSON error's message (with its first
// next step) or else the message lines, white space collapsed, a sign-in hint
// when it speaks of authorization or logging in, at most 600 characters.
// Never empty.
std::string cli_failure_message(std::string_view text);
// Of a run's error output and standard output joined by a line feed.
std::string cli_failure_message(const CliOutput& output);

// The domain without Shopify's store-domain ending (exact, case-sensitive);
// any other text unchanged.
std::string store_handle(std::string_view store_domain);

// A theme-relative path ("/"-separated) that Shopify's theme editor writes:
// a ".json" file directly in templates, templates/customers or sections, or
// config/settings_data.json.
bool is_editor_managed_file(std::string_view path);

// The editor-managed files of a theme folder (links count as what they point
// to), sorted in byte order. What can't be listed is passed over.
std::vector<std::string> list_editor_managed_files(const fs::path& theme_folder);

// Whether two theme JSON texts say the same: read with the theme JSON reader
// (comments, byte-order mark), objects compared in any key order, numbers only
// within one kind (1 and 1.0 differ). Texts that don't read compare byte for byte.
bool json_equal(std::string_view a, std::string_view b);

}  // namespace quillmere::shopify
