#pragma once
// The built-in playbooks: tested approaches for twelve common requests, each a
// guide text with front matter (id, title, trigger phrases) and a Markdown body
// with a part for each kind of Shopify theme. At most one is chosen for a
// request, by its words, and its body is cut to the project theme's kind.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/agent/planning/request_words.h"

namespace quillmere::agent::planning {

struct Guide {
  std::string id;
  std::string title;
  std::vector<Words> triggers;  // each trigger phrase as its request words
  std::string body;
};

inline constexpr std::size_t BUILTIN_GUIDE_COUNT = 12;

// The twelve guide texts built into the program, in their fixed order.
const std::array<std::string_view, BUILTIN_GUIDE_COUNT>& builtin_guide_texts();

// A text that opens with "---\n" and has a closing "\n---\n" line, whose front
// matter names "id", "title" and "triggers" ("|" between the phrases). Any
// other text is no guide.
std::optional<Guide> parse_guide(std::string_view text);

// The trimmed rest of the first front matter line that begins with `key` and
// ":"; none when no line does.
std::optional<std::string> front_matter_field(std::string_view front_matter, std::string_view key);

// The most words of a trigger of the guide whose words are all in the set;
// 0 when none is.
std::size_t best_trigger_score(const Guide& guide, const WordSet& words);

// How a theme builds its product page.
enum class ThemeStyle {
  Sections = 0,     // sections/main-product.liquid, as in Dawn
  ThemeBlocks = 1,  // theme blocks in blocks/ and sections/product-information.liquid, as in Horizon
  Neither = 2,
};

ThemeStyle theme_style(const std::filesystem::path& project_path);

// A guide's body reduced to the introduction, the part for the theme's kind
// and "Done when". `style` must be Sections or ThemeBlocks.
std::string playbook_body(std::string_view body, ThemeStyle style);

struct Playbook {
  Guide guide;
  std::string body;  // reduced to the theme's kind
};

// The guide whose trigger matches the prompt with the most words (on a tie the
// later one); none when the request removes or hides something, when nothing
// matches, or for a theme of neither kind.
std::optional<Playbook> select_playbook(std::string_view prompt, ThemeStyle style);

// The note that hands the playbook to the model.
std::string playbook_note(const Playbook& playbook);

}  // namespace quillmere::agent::planning
