/*
 * Matches words against theme settings and locale texts and describes the hits in single lines.
 * search_words splits a query, match_setting and matches_all_terms test one setting or locale
 * entry against the words, and describe_setting adds what values a setting takes. Both tests
 * lower-case the searched text but not the words, and search_words keeps the case it finds, so the
 * words must be lower-cased before matching. TranslationKeyLines works the other way round, from
 * label texts to the keys that already hold them.
 */
#include "quillmere/theme/settings_search.h"

#include <algorithm>

#include "json_members.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::theme {
namespace {

constexpr std::size_t kMaxListedOptions = 8;
constexpr std::size_t kMaxAlternatives = 2;

std::string replace_separators(std::string_view text, std::string_view separators) {
  std::string out(text);
  for (char& c : out) {
    if (separators.find(c) != std::string_view::npos) c = ' ';
  }
  return out;
}

// Words match anywhere, even inside longer words: "col" is found in "color". An empty word list
// matches everything.
bool holds_every_word(const std::string& haystack, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
}

// A "t:" text becomes its translation (empty when the locale lacks it); any
// other text stays; a missing or non-text member is empty.
std::string resolved_text(const nlohmann::json& locale, const nlohmann::json& setting, std::string_view key) {
  const auto* text = text_member(setting, key);
  if (!text) return {};
  if (!text->starts_with("t:")) return *text;
  return resolve_translation(*text, locale).value_or(std::string());
}

std::string describe_options(const std::string& type, const nlohmann::json& setting) {
  std::string out = type + ": ";
  std::size_t listed = 0;
  if (const auto* options = list_member(setting, "options")) {
    for (const auto& option : *options) {
      const auto* value = text_member(option, "value");
      if (!value) continue;
      if (listed > 0) out += " | ";
      out += *value;
      // Options without a text value were skipped above and don't count towards the limit of
      // eight.
      if (++listed == kMaxListedOptions) break;
    }
  }
  return out;
}

// A missing member is written as "null", so a range with no max still reads as a range with an
// open end.
std::string compact_member(const nlohmann::json& setting, std::string_view key) {
  const auto* m = member(setting, key);
  return m ? text::dump_compact(*m) : "null";
}

std::string describe_range(const nlohmann::json& setting) {
  std::string out = "range " + compact_member(setting, "min") + "\u2013" + compact_member(setting, "max");
  if (const auto* unit = text_member(setting, "unit")) out += " " + *unit;
  return out;
}

std::size_t dot_count(const std::string& key) {
  return static_cast<std::size_t>(std::count(key.begin(), key.end(), '.'));
}

std::string normalized_label(std::string_view text) { return text::to_lower(text::trim(text)); }

}  // namespace

// Splits at anything that isn't a letter or number: "image_banner-2" gives "image", "banner" and
// "2". Bytes that can't be decoded also separate words.
std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = text::decode_next(text, pos);
    if (c && (text::is_alphabetic(*c) || text::is_numeric(*c))) {
      // Copies the character's original bytes, from where decoding started to where it stopped, so
      // letters of several bytes stay whole.
      current.append(text.substr(start, pos - start));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// The words may be spread over the id, label, info and context: one can match the label and
// another the context. A setting without a text id, such as a header, never matches.
std::optional<std::string> match_setting(const nlohmann::json& locale, const std::vector<std::string>& words,
                                         const nlohmann::json& setting, std::string_view context) {
  const auto* id = text_member(setting, "id");
  if (!id) return std::nullopt;
  const std::string label = resolved_text(locale, setting, "label");
  const std::string info = resolved_text(locale, setting, "info");
  // An id like "show_vendor" is searched as "show vendor". The result line below still prints the
  // id unchanged, because that is the form used in files.
  std::string searchable = replace_separators(*id, "_-");
  searchable.append(" ").append(label).append(" ").append(info).append(" ").append(context);
  if (!holds_every_word(text::to_lower(searchable), words)) return std::nullopt;
  return *id + " \u201C" + label + "\u201D (" + describe_setting(setting) + ")";
}

std::string describe_setting(const nlohmann::json& setting) {
  const auto* type_member = text_member(setting, "type");
  const std::string type = type_member ? *type_member : "setting";
  if (type == "select" || type == "radio") return describe_options(type, setting);
  if (type == "range") return describe_range(setting);
  return type;
}

bool matches_all_terms(const std::vector<std::string>& words, const LocaleEntry& entry) {
  std::string searchable = replace_separators(entry.key, "_.-");
  searchable.append(" ").append(entry.text);
  return holds_every_word(text::to_lower(searchable), words);
}

// Each call handles the next label that isn't blank and returns one line for it; no value means
// the labels are used up. Lines are thus worked out only as they are asked for.
std::optional<std::string> TranslationKeyLines::next() {
  while (position_ < labels_.size()) {
    const std::string_view label = text::trim(labels_[position_++]);
    if (label.empty()) continue;
    const std::string wanted = normalized_label(label);
    std::vector<const std::string*> keys;
    for (const auto& entry : entries_) {
      // Compares without regard to case or outer white space. The pointers lead into entries_, so
      // it must not change while they are in use.
      if (normalized_label(entry.text) == wanted) keys.push_back(&entry.key);
    }
    std::string line(label);
    if (keys.empty()) return line + " \u2192 none yet (add it with set_translations)";
    // Shallow keys, then theme-setting keys, then short keys; the locale's own
    // order breaks the remaining ties.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
      const auto rank = [](const std::string& k) {
        // Compared from left to right: "settings.title" beats "general.add" because both have one
        // dot and the settings prefix counts before length.
        return std::tuple(dot_count(k), k.starts_with("settings.") ? 0 : 1, k.size());
      };
      return rank(*a) < rank(*b);
    });
    line += " \u2192 t:" + *keys.front();
    // The subtraction can't wrap, since an empty key list has already returned. With four matching
    // keys the first is the answer, two are listed as alternatives and one is left out.
    const std::size_t alternatives = std::min(keys.size() - 1, kMaxAlternatives);
    if (alternatives > 0) {
      line += " (also ";
      for (std::size_t i = 1; i <= alternatives; ++i) {
        if (i > 1) line += ", ";
        line += "t:" + *keys[i];
      }
      line += ")";
    }
    return line;
  }
  return std::nullopt;
}

}  // namespace quillmere::theme
