#pragma once
// A cheap fingerprint of a theme folder's file list, so that an unchanged
// folder can answer Theme Check from the cache without starting the CLI.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quillmere::shopify {

namespace fs = std::filesystem;

// SipHash-1-3 with both keys zero and a 64-bit output (OpenSSL's SipHash with
// one compression and three finalisation rounds); the 8 output bytes read as a
// little-endian number.
std::uint64_t siphash13(std::string_view bytes);

// The hash of every entry's path, size and modification time below `folder`
// (no content is read). Links are recorded, never followed; ".git",
// ".quillmere" and "node_modules" at the top are left out, deeper ones aren't.
// Folders or entries that can't be read are passed over. 0 means "no
// fingerprint" and never matches a stored one. Blocking.
std::uint64_t fingerprint_dir(const fs::path& folder);

}  // namespace quillmere::shopify
