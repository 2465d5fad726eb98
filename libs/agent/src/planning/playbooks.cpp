/*
 * Matches a merchant's request against a fixed set of embedded guides and turns the best match
 * into a note for the agent. select_playbook reduces the prompt to a word set, parses the guides
 * and scores them by their trigger words. playbook_body then cuts the chosen guide down to the
 * variant for the theme's style, which theme_style can work out from files on disk. playbook_note
 * wraps the result in instructions. Nothing is kept between calls except the static list of guide
 * texts.
 */
#include "quillmere/agent/planning/playbooks.h"

#include <algorithm>
#include <system_error>

#include "quillmere/text/unicode.h"

// The guide texts, embedded from resources/guides at build time.
namespace quillmere::agent::planning::guides {
std::string_view trust_badges();
std::string_view size_guide();
std::string_view free_shipping_bar();
std::string_view sticky_add_to_cart();
std::string_view mega_menu();
std::string_view announcement_offers();
std::string_view low_stock();
std::string_view quick_add();
std::string_view faq_accordion();
std::string_view product_badges();
std::string_view product_reviews();
std::string_view sale_countdown();
}  // namespace quillmere::agent::planning::guides

namespace quillmere::agent::planning {
namespace {

constexpr std::string_view kOpening = "---\n";
// The leading newline ends the line before, so only a line of exactly three dashes closes the
// front matter.
constexpr std::string_view kClosing = "\n---\n";
constexpr std::string_view kPieceBreak = "\n## ";
constexpr std::string_view kPieceJoin = "\n\n## ";

// Splits the field at the bars and passes the parts through request_words, the same reduction the
// prompt gets, so case and plural endings don't matter: "Size charts|fit guide" gives {size,
// chart} and {fit, guide}. Parts without words are dropped.
std::vector<Words> parse_triggers(std::string_view field) {
  std::vector<Words> triggers;
  while (true) {
    const auto bar = field.find('|');
    auto words = request_words(field.substr(0, bar));
    if (!words.empty()) triggers.push_back(std::move(words));
    if (bar == std::string_view::npos) break;
    field.remove_prefix(bar + 1);
  }
  return triggers;
}

bool contains_any_removal_word(const WordSet& words) {
  return std::any_of(REMOVAL_WORDS.begin(), REMOVAL_WORDS.end(),
                     [&](std::string_view w) { return words.contains(std::string(w)); });
}

}  // namespace

// The order matters: when two guides score the same in select_playbook, the one further down this
// list is chosen.
const std::array<std::string_view, BUILTIN_GUIDE_COUNT>& builtin_guide_texts() {
  static const std::array<std::string_view, BUILTIN_GUIDE_COUNT> texts = {
      guides::trust_badges(),        guides::size_guide(),   guides::free_shipping_bar(), guides::sticky_add_to_cart(),
      guides::mega_menu(),           guides::announcement_offers(), guides::low_stock(),   guides::quick_add(),
      guides::faq_accordion(),       guides::product_badges(), guides::product_reviews(), guides::sale_countdown(),
  };
  return texts;
}

std::optional<std::string> front_matter_field(std::string_view front_matter, std::string_view key) {
  while (!front_matter.empty()) {
    const auto end = front_matter.find('\n');
    const auto line = front_matter.substr(0, end);
    // The colon must follow the key directly, so "id" doesn't pick up a line like "idea: x". The
    // size test comes first to keep the index in range.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return std::string(text::trim(line.substr(key.size() + 1)));
    }
    if (end == std::string_view::npos) break;
    front_matter.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<Guide> parse_guide(std::string_view text) {
  if (!text.starts_with(kOpening)) return std::nullopt;
  // The closing line may follow the opening one directly (empty front matter).
  const auto close = text.find(kClosing, kOpening.size() - 1);
  if (close == std::string_view::npos) return std::nullopt;
  // In "---\n---\n" the closing mark is found at 3, inside the 4-byte opening. 3 - 4 would wrap
  // round to a huge unsigned length, so this case gets an empty view.
  const auto front_matter =
      close < kOpening.size() ? std::string_view() : text.substr(kOpening.size(), close - kOpening.size());
  auto triggers = front_matter_field(front_matter, "triggers");
  auto id = front_matter_field(front_matter, "id");
  auto title = front_matter_field(front_matter, "title");
  if (!triggers || !id || !title) return std::nullopt;
  return Guide{std::move(*id), std::move(*title), parse_triggers(*triggers),
               std::string(text.substr(close + kClosing.size()))};
}

// The score is the word count of the longest trigger whose words are all in the request, in any
// order and place; 0 means no match.
std::size_t best_trigger_score(const Guide& guide, const WordSet& words) {
  std::size_t best = 0;
  for (const auto& trigger : guide.triggers) {
    const bool all = std::all_of(trigger.begin(), trigger.end(), [&](const std::string& w) { return words.contains(w); });
    if (all) best = std::max(best, trigger.size());
  }
  return best;
}

ThemeStyle theme_style(const std::filesystem::path& project_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool has_liquid_block = false;
  // A missing or unreadable blocks folder sets ec instead of throwing, which ends the loop and
  // leaves the theme without block files.
  for (fs::directory_iterator it(project_path / "blocks", ec), end; !ec && it != end; it.increment(ec)) {
    // Exactly "liquid": Shopify ignores "x.LIQUID".
    if (it->path().extension() == ".liquid") {
      has_liquid_block = true;
      break;
    }
  }
  if (has_liquid_block && fs::exists(project_path / "sections" / "product-information.liquid", ec)) {
    return ThemeStyle::ThemeBlocks;
  }
  if (fs::exists(project_path / "sections" / "main-product.liquid", ec)) return ThemeStyle::Sections;
  return ThemeStyle::Neither;
}

// Cuts the body at its "## " headings and drops the other style's piece together with the pieces
// that follow it, until the wanted style or "Done when" comes up. With intro, Sections,
// Theme-block, Notes, Done when, the ThemeBlocks style loses only Sections, while the Sections
// style loses Theme-block and Notes.
std::string playbook_body(std::string_view body, ThemeStyle style) {
  const std::string_view keep = style == ThemeStyle::ThemeBlocks ? "## Theme-block themes" : "## Sections themes";
  const std::string_view drop = style == ThemeStyle::ThemeBlocks ? "## Sections themes" : "## Theme-block themes";
  std::string out;
  bool any_kept = false;
  bool previous_kept = false;
  while (true) {
    const auto end = body.find(kPieceBreak);
    const auto piece = body.substr(0, end);
    const auto header = "## " + std::string(piece.substr(0, piece.find('\n')));
    bool stays = false;
    if (!header.starts_with(drop)) {
      stays = header.starts_with(keep) || header.starts_with("## Done when") || !any_kept || previous_kept;
    }
    if (stays) {
      if (any_kept) out += kPieceJoin;
      out += text::trim(piece);
      any_kept = true;
    }
    previous_kept = stays;
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + kPieceBreak.size());
  }
  return out;
}

std::optional<Playbook> select_playbook(std::string_view prompt, ThemeStyle style) {
  const auto words = word_set(request_words(prompt));
  if (contains_any_removal_word(words)) return std::nullopt;
  std::optional<Guide> chosen;
  std::size_t best = 0;
  for (const auto text : builtin_guide_texts()) {
    auto guide = parse_guide(text);
    if (!guide) continue;
    const auto score = best_trigger_score(*guide, words);
    // ">=": of guides with the same score the later one wins.
    if (score > 0 && score >= best) {
      best = score;
      chosen = std::move(guide);
    }
  }
  if (!chosen || style == ThemeStyle::Neither) return std::nullopt;
  // The body has to be built before the next line moves the guide out of chosen.
  auto body = playbook_body(chosen->body, style);
  return Playbook{std::move(*chosen), std::move(body)};
}

std::string playbook_note(const Playbook& playbook) {
  return "[Quillmere] Playbook for this request (" + playbook.guide.title +
         "): a tested approach. Follow it, adapted to this theme; where the merchant asked for something different, "
         "do what they asked.\n\n" +
         playbook.body;
}

}  // namespace quillmere::agent::planning
