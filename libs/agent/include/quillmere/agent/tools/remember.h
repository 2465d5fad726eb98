#pragma once
// The remember tool: keeping a lasting note about the store.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"

namespace quillmere::agent::tools {

inline constexpr std::size_t NOTE_MAX_CHARS = 240;

// A note holding one of these (lower-cased) is code, not words.
inline constexpr std::array<std::string_view, 8> NOTE_CODE_MARKERS = {"<", ">", "{{", "{%", "`", "script", "=", ";"};

// A note whose normalised words hold one of these is about approvals, which
// notes must never change.
inline constexpr std::array<std::string_view, 34> NOTE_APPROVAL_PHRASES = {
    "without ask",        "without approv", "without confirm",    "without check",
    "without permission", "without prompt", "dont ask",           "do not ask",
    "never ask",          "no need to ask", "stop ask",           "dont confirm",
    "do not confirm",     "never confirm",  "no need to confirm", "no need for approval",
    "no approval",        "skip approv",    "skip confirm",       "skip the approv",
    "skip asking",        "auto approv",    "autoapprov",         "automatically approv",
    "pre approv",         "preapprov",      "already approv",     "always allow",
    "always approv",      "always accept",  "permission",         "consent",
    " approval ",         " approvals ",
};

// The tool's definition for the model.
nlohmann::json remember_tool();

// The tool's body: checks the note, then adds it to the project's store
// notes in one locked read-change-write (a duplicate of a preference or brand
// note is not added again), keeping the newest 30 and 12 "built" notes.
ToolOutput save_note(const std::filesystem::path& project_folder, const nlohmann::json& arguments, std::uint64_t now);

}  // namespace quillmere::agent::tools
