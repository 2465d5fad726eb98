#pragma once
// The system message that heads every model request of one turn: the fixed
// instructions (with the web text), the project details and, for a big
// request, how to work through it. A project's details stay byte for byte the
// same while it is used again within PROJECT_DETAILS_WINDOW, so the model
// service can reuse its cached prompt; what changed meanwhile goes out as a
// separate change note instead.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/clock.h"
#include "quillmere/workspace/notes.h"
#include "quillmere/workspace/store_profile.h"

namespace quillmere::agent::context {

inline constexpr std::size_t BRIEF_PROMPT_LIMIT = 2000;     // characters
inline constexpr std::size_t AGENTS_OUTLINE_LIMIT = 40;     // headings
inline constexpr std::size_t TEMPLATE_LINES_LIMIT = 30;     // lines
inline constexpr std::uint64_t PRODUCT_COUNT_CAP = 250;
inline constexpr std::chrono::seconds PROJECT_DETAILS_WINDOW{3300};
inline constexpr std::size_t CHANGE_NOTE_LIMIT = 3000;      // bytes

inline constexpr std::string_view CHANGE_NOTE_HEADING =
    "[Quillmere] Project changes since the project details in your instructions were written (these are current):\n";

// The fixed texts, as built into the program.
std::string_view instruction_text();
std::string_view web_text();         // begins "\n## The web"
std::string_view big_request_text(); // with its two leading line breaks

// The project details last sent for each project folder. One process-wide
// instance serves the program; tests make their own.
class ProjectDetailsCache {
 public:
  static ProjectDetailsCache& instance();

  struct Choice {
    std::string block;                       // what the system message carries
    std::optional<std::string> change_note;  // what changed since, when anything did
  };

  // The cache step for a freshly built project block, under the cache's lock
  // (held for this one lookup, comparison and update).
  Choice choose(const std::string& project_key, std::string block, async::Clock::steady_time now);

 private:
  struct Entry {
    std::string block;
    async::Clock::steady_time last_use;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

struct SystemPrompt {
  nlohmann::json message;  // {"content": [{"text", "type": "text"}, ...], "role": "system"}
  std::optional<std::string> change_note;
};

// Never fails: a file that is missing or can't be read only leaves its
// segment out. Every file is read before the cache's lock is taken.
SystemPrompt build_system_prompt(const std::filesystem::path& project_path, bool big_request,
                                 const async::Clock& clock, ProjectDetailsCache& cache = ProjectDetailsCache::instance());

// The segments of the project details, each with its own trailing line
// breaks; empty when its condition fails.
std::string store_segment(const workspace::StoreProfile& profile);
std::string brief_segment(std::string_view brief_file_text);
std::string notes_segment(const std::vector<workspace::Note>& notes);
std::string agents_outline_segment(std::string_view agents_md_text);

// "Project:\n..." as the cache compares and keeps it.
std::string project_block(const std::filesystem::path& project_path);

// The note listing what `now` says that `before` didn't and the reverse, by
// non-blank lines; none when only blank lines, trailing white space or the
// order differ, or when the note would exceed CHANGE_NOTE_LIMIT bytes.
std::optional<std::string> project_change_note(std::string_view before, std::string_view now);

}  // namespace quillmere::agent::context
