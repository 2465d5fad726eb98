// The hard rules: changes the agent never makes, whatever the merchant allows.
#include <optional>

#include "guard/scan_text.h"
#include "quillmere/theme/guard/verdict.h"
#include "quillmere/theme/json/reader.h"

namespace quillmere::theme::guard {

using namespace detail;

namespace {

// Compared for equality with what normalize_guard_path returns, so it has to be written in that
// normalized form.
constexpr std::string_view kCheckoutPath = "layout/checkout.liquid";
constexpr std::string_view kAppTypePrefix = "shopify://apps/";

// Walks depth first and builds each key from member names and array indexes, so an app block under
// "sections", "a", "blocks", "b" is stored as "/sections/a/blocks/b".
void collect_into(const nlohmann::json& value, const std::string& path, AppBlockMap& into) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) collect_into(value[i], path + "/" + std::to_string(i), into);
    return;
  }
  if (!value.is_object()) return;
  const auto type = value.find("type");
  if (type != value.end() && type->is_string() && type->get_ref<const std::string&>().starts_with(kAppTypePrefix)) {
    // The whole object is stored and the walk stops here, so anything nested in an app block is
    // compared as part of its value and gets no entry of its own.
    into.emplace(path, value);
    return;
  }
  for (const auto& [name, member] : value.items()) collect_into(member, path + "/" + name, into);
}

std::optional<std::string> app_block_rule(const std::string& p, std::string_view old_text, std::string_view new_text) {
  AppBlockMap old_blocks;
  if (auto old_root = parse_theme_json(old_text)) old_blocks = collect_app_blocks(*old_root);
  if (auto new_root = parse_theme_json(new_text)) {
    // Key and full value must both match. Moving a block from index 0 to 1 of an array changes its
    // key, so a move is caught just like an edit.
    if (collect_app_blocks(*new_root) == old_blocks) return std::nullopt;
    return p +
           ": this would change, move, add or remove an app block or app embed (\"type\": "
           "\"shopify://apps/\xE2\x80\xA6\"). Those belong to the store's installed apps: leave them exactly as they "
           "are. To change one, tell the merchant to use the theme editor (App embeds, or the app's block) or the "
           "app's own settings.";
  }
  // Reached only when the new text doesn't parse. Without app blocks in the old text there is
  // nothing for this rule to protect, so broken JSON passes it.
  if (old_blocks.empty()) return std::nullopt;
  return p +
         ": the result isn't valid JSON, and this file holds app blocks that must stay intact. Keep the file valid "
         "and the app blocks unchanged.";
}

std::optional<std::string> required_object_rule(const std::string& p, std::string_view old_text,
                                                std::string_view new_text) {
  for (auto name : REQUIRED_OBJECTS) {
    // Only a falling count is refused: moving an object within the file keeps 1 against 1, while
    // dropping one of two uses (1 against 2) is reported.
    if (count_occurrences(new_text, name) < count_occurrences(old_text, name)) {
      return p + ": this would remove {{ " + std::string(name) +
             " }}, which Shopify needs for apps, analytics and the page itself. Keep it.";
    }
  }
  return std::nullopt;
}

std::optional<std::string> tracking_rule(const std::string& p, std::string_view old_text, std::string_view new_text) {
  for (auto marker : TRACKING_MARKERS) {
    if (count_occurrences(new_text, marker) < count_occurrences(old_text, marker)) {
      return p + ": this would remove or change tracking code (\"" + std::string(marker) +
             "\"), which the store's ads and reports depend on. Leave tracking and pixel scripts as they are; the "
             "merchant manages them in Shopify (Customer events) or the app that added them.";
    }
  }
  return std::nullopt;
}

}  // namespace

AppBlockMap collect_app_blocks(const nlohmann::json& value) {
  AppBlockMap blocks;
  collect_into(value, "", blocks);
  return blocks;
}

// Returns the message of the first rule that is broken, or nullopt when none is. Unchanged text
// leaves before the path is looked at, so even the checkout layout passes then.
std::optional<std::string> check_hard_rules(std::string_view path, std::optional<std::string_view> old_text,
                                            std::optional<std::string_view> new_text) {
  if (!old_text && !new_text) return std::nullopt;
  if (old_text && new_text && *old_text == *new_text) return std::nullopt;
  // A missing side counts as empty text. A new file therefore can't lower a count, while deleting
  // a file takes every count to zero and trips the rules for whatever it held.
  const std::string_view before = old_text.value_or("");
  const std::string_view after = new_text.value_or("");
  const std::string p = normalize_guard_path(path);
  if (p == kCheckoutPath) {
    return std::string(kCheckoutPath) +
           " is the store's checkout. Quillmere doesn't change it; checkout is customized in Shopify's checkout "
           "settings.";
  }
  if (p.ends_with(".json")) {
    if (auto message = app_block_rule(p, before, after)) return message;
  } else if (p.ends_with(".liquid")) {
    if (auto message = required_object_rule(p, before, after)) return message;
  }
  // Reached for every file type once its own rule has passed, so JSON and Liquid files are checked
  // for tracking code too.
  return tracking_rule(p, before, after);
}

}  // namespace quillmere::theme::guard
