// What the home screen and the store panel say about the store: the summary
// from the store profile, and ideas for the theme.
#include <algorithm>
#include <array>

#include "commands/store_commands.h"
#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/store_profile.h"

namespace quillmere::desktop {

namespace fs = std::filesystem;

// Rebuilds the store profile and then reads back what is on disk, so the answer comes from the
// load and not from the build. Answers JSON null when there is no profile to load. Otherwise
// "name" is filled in, and "sells" is present too but stays null unless a usable product type is
// found.
Json store_summary(const CommandServices& services, const workspace::Project& project, bool own_dev_server) {
  const fs::path folder = project.path;
  // Has to run before the load below. Its result isn't looked at here, so a profile that can still
  // be loaded is used however the build went.
  workspace::build_store_profile(folder, workspace::store_profile_bases(own_dev_server, project.store_domain), services.now(),
                                 services.store.profile_http);
  auto profile = workspace::load_store_profile(folder);
  if (!profile) return nullptr;
  Json answer;
  answer["name"] = profile->name;
  answer["sells"] = nullptr;
  if (!profile->product_types.empty()) {
    // Only the first entry of product_types is considered; a later one doesn't stand in when the
    // first is unusable.
    const std::string sells = text::to_lower(text::trim(profile->product_types.front().first));
    const auto chars = text::char_count(sells);
    // " T-Shirts " becomes "t-shirts", 8 characters, and is kept. A name of nothing but spaces
    // trims to 0 characters and one of 25 is too long; both leave "sells" null.
    if (chars >= 1 && chars <= 24) answer["sells"] = sells;
  }
  return answer;
}

namespace {

// The views point at string literals, which live as long as the program, so an IdeaText owns
// nothing.
struct IdeaText {
  std::string_view title, why, prompt;
};

// store_ideas picks entries by position, 0 to 5, so reordering, inserting or removing one means
// changing the numbers pushed there as well.
constexpr std::array<IdeaText, 6> kIdeas = {{
    {"Show customer reviews on your home page",
     "Shoppers trust a store more when they see what other customers say.",
     "Add a testimonials section to the home page with three short customer reviews and star ratings that fit what "
     "we sell."},
    {"Answer shipping and returns questions on product pages",
     "Unanswered questions about delivery and returns are a top reason shoppers leave.",
     "Add collapsible rows on product pages for shipping, returns and care, with sensible text I can edit."},
    {"Add a size guide", "Clear sizing means fewer abandoned carts and fewer returns.",
     "Add a size guide to my product pages: a link near the size options that opens a size chart."},
    {"Put an offer in your announcement bar",
     "The bar at the top is the first thing shoppers read; \"Welcome to our store\" sells nothing.",
     "Change the announcement bar to promote an offer, like free shipping over a sensible amount, in our store's "
     "voice."},
    {"Keep the menu and cart in view", "A header that stays visible makes it easy to keep shopping or check out.",
     "Make the header stay at the top of the page while scrolling."},
    {"Replace the template text on your home page",
     "Words written for your store sell better than the theme's sample text.",
     "Rewrite the home page text so it speaks about what we sell, in a warm, specific voice."},
}};

// Words for contains_any must be lower case, because the texts it searches are lower-cased first.
constexpr std::array<std::string_view, 4> kShippingWords = {"shipping", "returns", "refund", "delivery"};
// Matched as parts of a longer text, so "shirt" also covers a product type such as "Linen Shirts".
constexpr std::array<std::string_view, 14> kClothingWords = {"apparel", "clothing", "shirt", "t-shirt", "tee",
                                                             "dress",   "hoodie",   "sweater", "pants", "jeans",
                                                             "jacket",  "shoe",     "sneaker", "boot"};
constexpr std::array<std::string_view, 5> kTemplatePhrases = {"talk about your brand", "browse our latest products",
                                                              "image banner", "image with text",
                                                              "share information about your brand"};

// True when at least one word occurs anywhere in the text, inside longer words too. The comparison
// is case-sensitive, and an empty text contains none of the words.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != text.npos; });
}

// The whole file lower-cased; empty when it can't be read as UTF-8 text.
std::string lower_file_text(const fs::path& file) {
  auto bytes = files::read_file(file);
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  return text::to_lower(*bytes);
}

}  // namespace

// Tests the theme's files for each idea in the order of kIdeas, collects the positions that apply,
// and turns the first three into JSON. A file that couldn't be read as JSON drops the ideas that
// depend on its parsed form.
Json store_ideas(const fs::path& project_folder) {
  const auto profile = workspace::load_store_profile(project_folder);
  const auto index = workspace::read_project_json(project_folder, "templates/index.json");
  const auto product = workspace::read_project_json(project_folder, "templates/product.json");
  const auto header = workspace::read_project_json(project_folder, "sections/header-group.json");
  // The raw text is kept beside the parsed JSON: the word searches look at the whole file, while
  // the parsed value shows that the file could be read and supplies the section types.
  const std::string index_text = lower_file_text(project_folder / "templates/index.json");
  const std::string product_text = lower_file_text(project_folder / "templates/product.json");

  std::vector<std::size_t> chosen;
  // Without a parsed home page nothing is known about its sections, so the reviews idea isn't
  // offered.
  if (index) {
    std::vector<std::string> types;
    workspace::collect_type_values(*index, types);
    const bool has_reviews = std::any_of(types.begin(), types.end(), [](const std::string& type) {
      // A part of the type name is enough, so "testimonials" counts as well. The types are
      // compared as written, without lower-casing.
      return type.find("testimonial") != std::string::npos || type.find("review") != std::string::npos;
    });
    if (!has_reviews) chosen.push_back(0);
  }
  // The check of product matters: the text of an unreadable file is empty and holds none of the
  // words, which would otherwise look like a page without shipping details.
  if (product && !contains_any(product_text, kShippingWords)) chosen.push_back(1);
  if (profile && product && product_text.find("size") == std::string::npos) {
    const bool sells_clothes =
        std::any_of(profile->product_types.begin(), profile->product_types.end(),
                    [](const auto& entry) { return contains_any(text::to_lower(entry.first), kClothingWords); });
    if (sells_clothes) chosen.push_back(2);
  }
  if (header) {
    // The compact dump has no spaces around colons, which the search for the sticky header setting
    // below relies on.
    const std::string header_text = text::to_lower(text::dump_compact(*header));
    if (header_text.find("welcome to our store") != std::string::npos) chosen.push_back(3);
    if (header_text.find(R"("sticky_header_type":"none")") != std::string::npos) chosen.push_back(4);
  }
  // Needs no check of index, since an empty text matches no phrase.
  if (contains_any(index_text, kTemplatePhrases)) chosen.push_back(5);

  Json ideas = Json::array();
  // Chosen positions 0, 1, 3 and 5 give ideas 0, 1 and 3. The order of the tests above is
  // therefore also the order of preference.
  for (std::size_t i = 0; i < chosen.size() && i < 3; ++i) {
    const auto& idea = kIdeas[chosen[i]];
    const auto made = workspace::new_store_idea(idea.title, idea.why, idea.prompt);
    Json item;
    item["title"] = made.title;
    item["why"] = made.why;
    item["prompt"] = made.prompt;
    ideas.push_back(std::move(item));
  }
  return ideas;
}

}  // namespace quillmere::desktop
