#pragma once
// Matching the merchant's wording against theme settings and schema locale
// entries, and the one-line answers of the setting and label look-ups.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/theme/schema.h"

namespace quillmere::theme {

// The maximal runs of Unicode letters and digits, in order, repeats kept.
std::vector<std::string> search_words(std::string_view text);

// The answer line `id “label” (description)` for a setting with a text "id"
// whose id, label, info and `context` together hold every word; else nothing.
// The words are expected in lower case; the context is searched, never shown.
std::optional<std::string> match_setting(const nlohmann::json& locale, const std::vector<std::string>& words,
                                         const nlohmann::json& setting, std::string_view context);

// The setting's kind and allowed values: "select: a | b", "range 0–100 px",
// or the type itself ("setting" when it has none).
std::string describe_setting(const nlohmann::json& setting);

// Whether the entry's key and text together hold every word.
bool matches_all_terms(const std::vector<std::string>& words, const LocaleEntry& entry);

// One line per non-blank label naming the existing translation key(s) whose
// text equals it, made as each line is asked for. Holds views of both lists,
// which must outlive it.
class TranslationKeyLines {
 public:
  TranslationKeyLines(std::span<const std::string> labels, std::span<const LocaleEntry> entries)
      : labels_(labels), entries_(entries) {}

  // The next line, or nothing once every label has been looked at.
  std::optional<std::string> next();

 private:
  std::span<const std::string> labels_;
  std::span<const LocaleEntry> entries_;
  std::size_t position_ = 0;
};

inline TranslationKeyLines describe_translation_keys(std::span<const std::string> labels,
                                                     std::span<const LocaleEntry> entries) {
  return TranslationKeyLines(labels, entries);
}

}  // namespace quillmere::theme
