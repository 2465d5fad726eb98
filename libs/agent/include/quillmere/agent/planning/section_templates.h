#pragma once
// The section library: sixteen tested sections built into the program. A
// request that asks for one of them gets it installed into the theme as
// sections/qm-<id>.liquid before the model starts, and the model is told to
// place and fill it rather than write a new one. The project commands list the
// same table.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::agent::planning {

struct SectionTemplate {
  std::string_view id;
  std::string_view title;
  std::string_view description;
  std::string_view category;
  std::span<const std::string_view> tags;      // what the template needs: text, photos, products, interactive
  std::string_view ask;                        // what only the merchant can tell; empty for three
  std::span<const std::string_view> keywords;  // trigger phrases; a leading "=" asks for the words in a row
  std::string_view (*body)();                  // the Liquid section, as built into the program
};

inline constexpr std::size_t SECTION_TEMPLATE_COUNT = 16;

// The sixteen templates in their fixed order.
extern const std::array<SectionTemplate, SECTION_TEMPLATE_COUNT> SECTION_TEMPLATES;

// "sections/qm-<id>.liquid" and "qm-<id>".
std::string section_template_path(const SectionTemplate& section);
std::string section_template_type(const SectionTemplate& section);

// The template whose keyword matches the prompt with the most words (on a tie
// the later one); none when the prompt holds a removal word or nothing matches.
const SectionTemplate* choose_section_template(std::string_view prompt);

// The body adapted to a theme whose settings data names its colour schemes
// the older way (background-1, background-2, inverse) and has no scheme-1:
// each scheme default whose older id the settings data holds is renamed.
// Any other theme gets the body unchanged.
std::string adapt_color_schemes(std::string_view body, std::string_view settings_data);

// The note's paragraph on facts only the merchant knows (empty when the
// template needs none and wasn't picked from the library) and the paragraph
// listing the body's settings (empty when its schema can't be read).
std::string template_facts_paragraph(const SectionTemplate& section, std::string_view prompt);
std::string template_settings_paragraph(std::string_view body);

// The note that hands the template to the model.
std::string section_template_note(const SectionTemplate& section, std::string_view prompt);

}  // namespace quillmere::agent::planning
