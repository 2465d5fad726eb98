#pragma once
// The theme map: a plain-text digest of a theme folder for the AI model's
// prompt (sections and how they are built, blocks, snippets, theme settings,
// design values, schema translation groups). Built afresh at every call.
#include <filesystem>
#include <string>

namespace quillmere::theme {

// The whole map, each line ending in "\n"; empty when the folder holds none of
// the theme's files. Never fails: what can't be read or parsed is left out.
std::string build_theme_map(const std::filesystem::path& root);

}  // namespace quillmere::theme
