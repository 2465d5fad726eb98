/*
 * Finds a ready-made section for a request and writes the note that tells the agent how to use it.
 * choose_section_template scores the table's keywords with trigger_matches and returns a pointer
 * into that table, or null. section_template_note then joins fixed instructions with the facts to
 * ask for and the settings read from the section's own schema. adapt_color_schemes stands apart
 * from that path: it fits a body's default color schemes to the ones named in the store's settings
 * data.
 */
#include "quillmere/agent/planning/section_templates.h"

#include <algorithm>

#include "quillmere/agent/planning/request_words.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/schema.h"

namespace quillmere::agent::planning {
namespace section_bodies {
std::string_view testimonials();
std::string_view testimonial_spotlight();
std::string_view logo_list();
std::string_view stats_row();
std::string_view comparison_table();
std::string_view usp_icons();
std::string_view promo_banner();
std::string_view newsletter_split();
std::string_view steps();
std::string_view image_feature_list();
std::string_view timeline();
std::string_view before_after();
std::string_view video_text();
std::string_view lookbook_grid();
std::string_view shop_the_look();
std::string_view product_spotlight();
}  // namespace section_bodies

namespace {

using sv = std::string_view;

// These arrays are constants at namespace scope, so they exist for the whole program and the table
// entries can refer to them.
constexpr sv kText[] = {"text"};
constexpr sv kPhotos[] = {"photos"};
constexpr sv kTextInteractive[] = {"text", "interactive"};
constexpr sv kPhotosText[] = {"photos", "text"};
constexpr sv kTextPhotos[] = {"text", "photos"};
constexpr sv kPhotosInteractive[] = {"photos", "interactive"};
constexpr sv kPhotosProductsInteractive[] = {"photos", "products", "interactive"};
constexpr sv kPhotosProducts[] = {"photos", "products"};

// Keywords go through request_words like the prompt, so "testimonials" also matches "testimonial".
// A keyword's word count is its score, which makes longer phrases beat shorter ones.
constexpr sv kTestimonials[] = {"testimonials", "customer quotes", "customer reviews section", "review cards on home"};
// The two-word phrases lift this section above the plain testimonials one: "add a big testimonial"
// scores 1 there through "testimonials" and 2 here through "big testimonial".
constexpr sv kSpotlightQuote[] = {"featured testimonial", "single testimonial", "big testimonial", "big quote",
                                  "large quote", "pull quote", "testimonial with photo", "quote with photo"};
constexpr sv kLogoList[] = {"as seen in",   "logo list", "press logos",      "brand logos",
                            "featured in",  "logo bar",  "trusted by logos", "partner logos"};
constexpr sv kStatsRow[] = {"stats row",       "stats section",   "statistics section", "key numbers",
                            "numbers section", "by the numbers",  "big numbers",        "counter section"};
// Words of fewer than four letters keep their final s, so "us" and "vs" are compared as written.
// "versus" loses its last letter, but it does so in the prompt as well.
constexpr sv kComparison[] = {"comparison table", "comparison chart", "compare us",         "us vs them",
                              "us versus",        "vs competitors",   "versus competitors", "why choose us table"};
constexpr sv kUspIcons[] = {"icons with text", "icon row",       "row of icons", "benefits row", "why shop with us",
                            "usp",             "selling points", "perks row",    "icons section"};
constexpr sv kPromo[] = {"promo banner",         "promotion banner",   "promo section", "discount code section",
                         "discount code banner", "copy discount code", "offer section", "coupon code section"};
constexpr sv kNewsletter[] = {"newsletter with image", "newsletter with photo", "newsletter section",
                              "email signup section",  "signup section",        "email capture",
                              "join our list"};
// The "=" asks for the words side by side and in this order. Without it, any request with "how",
// "it" and "work" scattered through it would score 3. "3 steps" is listed besides "three steps"
// because digits aren't turned into words.
constexpr sv kSteps[] = {"=how it works", "steps section", "process steps", "step by step section", "three steps",
                         "3 steps"};
constexpr sv kImageFeatures[] = {"image with features", "photo with features",    "feature list",
                                 "features section",    "image with checklist",   "benefits list",
                                 "image with bullet points"};
constexpr sv kTimeline[] = {"timeline", "milestones", "our journey", "brand history", "company history",
                            "history section"};
// Punctuation separates words, so "before/after" in a request matches "before after" with a score
// of 2, while "before and after" scores 3.
constexpr sv kBeforeAfter[] = {"before and after", "before after", "comparison slider", "image comparison",
                               "compare two images"};
constexpr sv kVideo[] = {"video section", "video with text", "embed a video", "embed video", "youtube video",
                         "vimeo video",   "brand video"};
constexpr sv kLookbook[] = {"lookbook", "photo grid", "image grid", "gallery section", "mosaic grid", "photo mosaic"};
constexpr sv kShopTheLook[] = {"=shop the look",   "shoppable image",   "shoppable photo", "product hotspots",
                               "hotspots on image", "hotspot image"};
constexpr sv kProductSpotlight[] = {"product spotlight",   "spotlight product",     "spotlight a product",
                                    "highlight a product", "highlight one product", "hero product"};

// Compared with the lowercased prompt, so this text must stay in lower case to be found.
constexpr std::string_view kLibraryPick = "from the section library";

}  // namespace

// The position in the table decides ties in choose_section_template, so moving an entry can change
// which section a request gets. The id ends up in both the file path and the section type. An
// empty string before the keywords means there is no fact to ask the merchant for, and
// template_facts_paragraph checks for that. The last member is a function that gives the section's
// Liquid text.
const std::array<SectionTemplate, SECTION_TEMPLATE_COUNT> SECTION_TEMPLATES = {{
    {"testimonials", "Testimonials", "Customer quotes with star ratings, in cards that stack on phones.",
     "Social proof", kText, "real customer quotes with their names and ratings (or the store's reviews app)",
     kTestimonials, section_bodies::testimonials},
    {"testimonial-spotlight", "Featured testimonial", "One big customer quote beside their photo.", "Social proof",
     kPhotos, "a real customer quote with their name", kSpotlightQuote, section_bodies::testimonial_spotlight},
    {"logo-list", "Logo list", "An \"As seen in\" row of press or brand logos.", "Social proof", kPhotos,
     "which publications or brands featured them", kLogoList, section_bodies::logo_list},
    {"stats-row", "Stats row", "Big numbers that prove it: customers, reviews, years.", "Social proof", kText,
     "the real numbers (customers, rating, years\u2026)", kStatsRow, section_bodies::stats_row},
    {"comparison-table", "Comparison table", "You versus others, row by row, with ticks and crosses.", "Selling",
     kText, "what to compare, and against whom", kComparison, section_bodies::comparison_table},
    {"usp-icons", "Icons with text", "A row of icons for free shipping, returns, secure checkout and more.",
     "Selling", kText,
     "which perks are true (free shipping and its threshold, the return window), unless the store's policies say",
     kUspIcons, section_bodies::usp_icons},
    {"promo-banner", "Promo banner", "A bold offer with a discount code customers can copy.", "Selling",
     kTextInteractive, "the offer and its discount code", kPromo, section_bodies::promo_banner},
    {"newsletter-split", "Newsletter with image", "Email signup beside a photo, with a line on what subscribers get.",
     "Selling", kPhotos, "what subscribers get (a discount only if they offer one)", kNewsletter,
     section_bodies::newsletter_split},
    {"steps", "How it works", "Numbered steps, side by side, from order to enjoy.", "Story", kPhotosText, "", kSteps,
     section_bodies::steps},
    {"image-feature-list", "Image with features", "A photo with a checklist of what makes it different.", "Story",
     kPhotos, "", kImageFeatures, section_bodies::image_feature_list},
    {"timeline", "Timeline", "Your milestones, year by year, down an alternating line.", "Story", kTextPhotos,
     "the real years and milestones", kTimeline, section_bodies::timeline},
    {"before-after", "Before and after", "Two photos with a handle to drag between them.", "Media",
     kPhotosInteractive, "the before and after photos", kBeforeAfter, section_bodies::before_after},
    {"video-text", "Video with text", "A Shopify, YouTube or Vimeo video beside a short pitch.", "Media", kPhotos,
     "the video (a Shopify video, or a YouTube or Vimeo link)", kVideo, section_bodies::video_text},
    {"lookbook-grid", "Lookbook grid", "One large photo and four smaller ones, each with a caption.", "Media",
     kPhotos, "", kLookbook, section_bodies::lookbook_grid},
    {"shop-the-look", "Shop the look", "A photo with numbered markers and the products in it.", "Products",
     kPhotosProductsInteractive, "the look's photo and which products are in it", kShopTheLook,
     section_bodies::shop_the_look},
    {"product-spotlight", "Product spotlight", "One product, big, with its price, benefits and a buy button.",
     "Products", kPhotosProducts, "which product (or the bestseller from recent orders)", kProductSpotlight,
     section_bodies::product_spotlight},
}};

// Shopify finds a section by its file name without the extension, so this name and
// section_template_type must change together: "stats-row" gives sections/qm-stats-row.liquid and
// the type qm-stats-row.
std::string section_template_path(const SectionTemplate& section) {
  return "sections/qm-" + std::string(section.id) + ".liquid";
}

std::string section_template_type(const SectionTemplate& section) { return "qm-" + std::string(section.id); }

// Returns null when the request holds a removal word or when no keyword matches. Otherwise the
// pointer leads into SECTION_TEMPLATES, so the caller doesn't own it and it stays valid.
const SectionTemplate* choose_section_template(std::string_view prompt) {
  const auto words = request_words(prompt);
  // Both forms are needed: phrase triggers search the ordered words, the others look words up in
  // the set.
  const auto set = word_set(words);
  for (const auto removal : REMOVAL_WORDS) {
    if (set.contains(std::string(removal))) return nullptr;
  }
  const SectionTemplate* chosen = nullptr;
  std::size_t best = 0;
  for (const auto& section : SECTION_TEMPLATES) {
    std::size_t score = 0;
    // Only the best keyword counts, not the sum, so a long keyword list gives a section no
    // advantage. "Add a big customer quote" scores 2 for testimonials through "customer quotes"
    // and 2 for the spotlight through "big quote", and the spotlight wins as the later entry.
    for (const auto keyword : section.keywords) {
      const auto match = trigger_matches(words, set, keyword);
      if (match.matched) score = std::max(score, match.word_count);
    }
    // ">=": of templates with the same score the later one wins.
    if (score > 0 && score >= best) {
      best = score;
      chosen = &section;
    }
  }
  return chosen;
}

// Changes only the defaults in the returned copy. The settings data isn't parsed: an id counts as
// present when it appears anywhere in the text between double quotes.
std::string adapt_color_schemes(std::string_view body, std::string_view settings_data) {
  const auto quoted = [&](std::string_view id) {
    return settings_data.find("\"" + std::string(id) + "\"") != std::string_view::npos;
  };
  std::string out(body);
  // The body already uses the scheme-N names, so it stays as it is if the store has "scheme-1", or
  // if it lacks "background-1" and there is nothing to map to.
  if (quoted("scheme-1") || !quoted("background-1")) return out;
  // No new name is also an old one, so a renamed default can't be renamed again by a later pair.
  static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
      {"scheme-1", "background-1"}, {"scheme-2", "background-2"}, {"scheme-3", "inverse"}};
  for (const auto& [from, to] : kRenames) {
    // A default must name a scheme the store has, so a pair whose target is absent is left out.
    if (!quoted(to)) continue;
    // The match is exact, with one space after the colon. The closing quote keeps "scheme-1" from
    // also hitting "scheme-10".
    const std::string old_default = "\"default\": \"" + std::string(from) + "\"";
    const std::string new_default = "\"default\": \"" + std::string(to) + "\"";
    for (auto pos = out.find(old_default); pos != std::string::npos; pos = out.find(old_default, pos)) {
      out.replace(pos, old_default.size(), new_default);
      // Going on behind the inserted text keeps the search from reading it again.
      pos += new_default.size();
    }
  }
  return out;
}

// Gives one of three results: the question about placement and content for a section picked in the
// library, the facts to look up or ask for, or an empty string when the section needs none. The
// text starts with its own newline, so an empty result leaves no blank line in the note.
std::string template_facts_paragraph(const SectionTemplate& section, std::string_view prompt) {
  if (text::to_lower(prompt).find(kLibraryPick) != std::string::npos) {
    // A library pick is asked about even when the section has no facts of its own, so the question
    // needs a general wording here.
    const std::string ask = section.ask.empty() ? std::string("what it should say") : std::string(section.ask);
    return "\nThe merchant picked this section in the section library. Before adding it, ask them once with "
           "ask_user (unless the request already says): where it should go on the page (offer 3 or 4 places from "
           "this page's sections, like \"Right below the banner\", \"Before the footer\", \"At the end\"), and in "
           "the same question " +
           ask + " (they can type it). Then add it as they chose.";
  }
  if (section.ask.empty()) return {};
  return "\nFacts only the merchant knows here: " + std::string(section.ask) +
         ". Take them from the request or the store data; otherwise ask once with ask_user before adding it.";
}

// Lists the ids and types found in the schema, for example: Section settings: heading (text).
// Block "quote": author (text). Defaults aren't shown, so changing them doesn't alter this
// paragraph. A body without a schema, or with one that isn't an object, gives an empty string.
std::string template_settings_paragraph(std::string_view body) {
  const auto schema = theme::extract_schema(body);
  if (!schema) return {};
  const auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", " : "") + list[i];
    return out;
  };
  const auto settings_of = [&](const nlohmann::json& owner) {
    const auto it = owner.find("settings");
    // An owner without settings passes a null value, which setting_list answers with an empty
    // list.
    return join(setting_list(it != owner.end() ? *it : nlohmann::json()));
  };
  if (!schema->is_object()) return {};
  std::string out = "Section settings: " + settings_of(*schema) + ".";
  if (const auto blocks = schema->find("blocks"); blocks != schema->end() && blocks->is_array()) {
    for (const auto& block : *blocks) {
      if (!block.is_object()) continue;
      const auto type = block.find("type");
      // The agent refers to a block by its type, so an entry without a string type has nothing to
      // list.
      if (type == block.end() || !type->is_string()) continue;
      out += " Block \"" + type->get<std::string>() + "\": " + settings_of(block) + ".";
    }
  }
  return out;
}

std::string section_template_note(const SectionTemplate& section, std::string_view prompt) {
  return "[Quillmere] A tested section fits this request: " + std::string(section.title) + ". It's installed as " +
         section_template_path(section) +
         " (Theme Check clean; it uses the theme's color schemes and spacing). Put it on the page with add_section "
         "(type \"" +
         section_template_type(section) +
         "\") and set every text setting and block: don't write a new section. Change its code only for something "
         "its settings can't do. Its default texts are examples (\"Example: \u2026\") and none may stay on the page: "
         "write finished copy for this store, and fill its image settings with the store's product or collection "
         "photos, or a photo from find_image. A fact you don't have stays empty (that part hides), never invented." +
         template_facts_paragraph(section, prompt) + "\n" + template_settings_paragraph(section.body());
}

}  // namespace quillmere::agent::planning
