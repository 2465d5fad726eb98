// Text settings that still show sample text instead of the store's own words.
#include <algorithm>
#include <array>

#include "json_members.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"

namespace quillmere::theme {
namespace {

// Each must equal the whole (lower-cased) text.
constexpr std::array<std::string_view, 31> PLACEHOLDER_SAMPLE_TEXTS = {
    "button label",
    "button",
    "caption",
    "heading",
    "subheading",
    "title",
    "text",
    "text block",
    "column",
    "row",
    "collapsible row",
    "collapsible content",
    "image banner",
    "image slide",
    "image with text",
    "multicolumn",
    "multimedia collage",
    "rich text",
    "video",
    "label",
    "link",
    "link label",
    "pop-up link text",
    "add a tagline",
    "tagline",
    "welcome to our store",
    "talk about your brand",
    "slideshow about our brand",
    "tell your brand's story through images",
    "describe the video",
    "your content",
};

// These may stand anywhere in the text.
constexpr std::array<std::string_view, 9> PLACEHOLDER_PHRASES = {
    "pair text with an image",
    "share information about your brand",
    "share contact information",
    "give customers details",
    "lorem ipsum",
    "your text here",
    "your headline here",
    "add your text",
    "describe your product here",
};
// Searched for anywhere in the text, like the phrases above. The text is lower-cased before it
// gets here, so an entry with a capital letter could not match. "example:" adds to the starts-with
// test in is_placeholder: it also catches the word further in, as in "heading example: summer
// sale".
constexpr std::array<std::string_view, 7> PLACEHOLDER_MARKERS = {
    "example:",          "example text",  "replace this", "replace with your", "replace with a real",
    "replace with real", "replace these",
};

// Settings of other types are passed over before their value is even looked up.
constexpr std::array<std::string_view, 4> kTextTypes = {"text", "richtext", "textarea", "inline_richtext"};

// Whole-string match, used both for the sample texts and for the setting types.
template <std::size_t N>
bool equals_any(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Substring match with no regard for word boundaries, so short entries would hit ordinary
// sentences. That is why single words such as "row" stand in the whole-text list instead.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view s) { return text.find(s) != text.npos; });
}

// A "t:" key becomes its translation, or empty text when the locale lacks it.
std::string translated(const std::string& text, const nlohmann::json& locale) {
  if (!text.starts_with("t:")) return text;
  return resolve_translation(text, locale).value_or("");
}

// A stored value wins over the schema's default even when it is empty: a merchant who cleared a
// heading isn't reported for the default behind it. Only a missing or null value falls back. A
// stored value that isn't a string, such as 5, gives empty text and so no finding.
std::string effective_text(const PlaceholderContext& context, const nlohmann::json& setting, const std::string& id) {
  if (const auto* set = member(context.settings, id); set && !set->is_null()) {
    return set->is_string() ? set->get<std::string>() : "";
  }
  const auto* fallback = text_member(setting, "default");
  return fallback ? *fallback : "";
}

// Expects `compared` trimmed and lower-cased; the display name is lower-cased here. A text that
// merely repeats the display name counts too, such as the heading "Image gallery" in a section
// named "Image Gallery".
bool is_placeholder(std::string_view compared, std::string_view display_name) {
  return equals_any(compared, PLACEHOLDER_SAMPLE_TEXTS) || contains_any(compared, PLACEHOLDER_PHRASES) ||
         compared.starts_with("example") || contains_any(compared, PLACEHOLDER_MARKERS) ||
         (!display_name.empty() && text::to_lower(display_name) == compared);
}

// A label whose translation is missing or empty falls back to the id, so a finding still has a
// name: "button_label" becomes "button label".
std::string setting_label(const nlohmann::json& setting, const std::string& id, const nlohmann::json& locale) {
  if (const auto* label = text_member(setting, "label")) {
    auto text = translated(*label, locale);
    if (!text.empty()) return text;
  }
  auto fallback = id;
  std::replace(fallback.begin(), fallback.end(), '_', ' ');
  return fallback;
}

}  // namespace

std::optional<std::string> detect_placeholder_default(const PlaceholderContext& context,
                                                      const nlohmann::json& setting) {
  const auto* type = text_member(setting, "type");
  const auto* id = text_member(setting, "id");
  if (!type || !id || !equals_any(*type, kTextTypes)) return std::nullopt;
  // Translation comes before the tags are stripped, since the translated text may itself hold
  // markup.
  const auto effective = translated(effective_text(context, setting, *id), context.locale);
  // Tags go first and white space second: "<p> Button label </p>" leaves " Button label ", which
  // only then can be trimmed. The result is copied into a string because strip_tags returns a
  // temporary.
  const std::string visible(text::trim(strip_tags(effective)));
  const auto compared = text::to_lower(visible);
  // Markup with no words in it, such as "<p></p>", ends up empty and isn't a finding.
  if (compared.empty() || !is_placeholder(compared, context.display_name)) return std::nullopt;
  // Quotes the text in its own case, not the lower-cased copy used for matching.
  return setting_label(setting, *id, context.locale) + ": “" + visible + "”";
}

// Goes by the schema, so findings come in the order of its settings, and stored values the schema
// doesn't declare are not looked at.
std::vector<std::string> find_placeholder_defaults(const nlohmann::json& instance_settings,
                                                   const nlohmann::json& schema, std::string_view display_name,
                                                   const nlohmann::json& locale) {
  std::vector<std::string> findings;
  const auto* settings = list_member(schema, "settings");
  if (!settings) return findings;
  const PlaceholderContext context{instance_settings, locale, display_name};
  for (const auto& setting : *settings) {
    if (auto finding = detect_placeholder_default(context, setting)) findings.push_back(std::move(*finding));
  }
  return findings;
}

}  // namespace quillmere::theme
