#pragma once
// Values the application records once at start-up and every part of the
// toolchain reads afterwards: the folder of its own Node.js and Shopify CLI,
// and the user agent its downloads send.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::shopify {

namespace fs = std::filesystem;

// Records "<app data>/runtime" and "Quillmere/<version>". Only the first call
// of a run counts; false when the values were recorded already.
bool record_toolchain_values(const fs::path& app_data_dir, std::string_view program_version);

// The toolchain folder; nothing until recorded (the own toolchain then counts
// as missing).
std::optional<fs::path> runtime_root();

// "Quillmere/<version>", or "Quillmere" when it was never recorded.
std::string download_user_agent();

}  // namespace quillmere::shopify
