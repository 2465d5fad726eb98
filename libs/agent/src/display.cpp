/*
 * Turns a stored chat history into items for display and words paths, tools and arguments for
 * people. chat_to_display_items goes through the messages by role: user messages are reduced to
 * the merchant's own words, assistant messages give their text and one item per tool call, and
 * other roles give nothing. Notes from the app also carry the user role; is_app_note tells them
 * apart. That test and merchant_message_text both rely on starts_with_context_note, so the three
 * must agree on the prefixes.
 */
#include "quillmere/agent/display.h"

#include <algorithm>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/tools/registry.h"

#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent {
namespace {

constexpr std::string_view kAppNotePrefix = "[Quillmere]";
constexpr std::string_view kLastChangeNote = "[Quillmere] Last change: ";
constexpr std::string_view kProjectChangesNote =
    "[Quillmere] Project changes since the project details in your instructions were written (these are current):\n";
constexpr std::string_view kParagraphBreak = "\n\n";
constexpr std::string_view kAttachedImages = "\n\n[Attached images:";

// The text of a JSON value when it is a string, else the empty text.
std::string_view string_of(const nlohmann::json& v) {
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

std::string dashes_to_blanks(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '-', ' ');
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// Removes the prefix as often as it repeats: "././a" without "./" is "a". Every text starts with
// the empty prefix, so the loop would never end without the first test.
std::string_view strip_leading(std::string_view s, std::string_view prefix) {
  while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// Repeats in the same way, and the empty suffix is excluded for the same reason.
std::string_view strip_trailing(std::string_view s, std::string_view suffix) {
  while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

// The page of an add_section call as words: "index" reads "Home page layout".
std::string page_words(const nlohmann::json& arguments) {
  const std::string_view page = has_text_member(arguments, "page") ? text_member(arguments, "page") : "index";
  // Accepts both a bare name and a full path: "product" and "templates/product.json" each become
  // "templates/product.json", which reads "Product page layout".
  const auto name = strip_trailing(strip_leading(page, "templates/"), ".json");
  const auto described = describe_path("templates/" + std::string(name) + ".json");
  return std::string(strip_leading(described, "the "));
}

// The leading underscores go first, since they would otherwise turn into blanks: "_image_size"
// becomes "image size".
std::string setting_words(std::string_view s) { return dashes_to_blanks(strip_leading(s, "_")); }

std::string find_labels_summary(const nlohmann::json& arguments) {
  std::string out = "labels: ";
  if (!arguments.is_object()) return out;
  const auto labels = arguments.find("labels");
  if (labels == arguments.end() || !labels->is_array()) return out;
  // A flag rather than the position decides on the comma, because entries that aren't text are
  // skipped: ["a", 3, "b"] gives "labels: a, b".
  bool first = true;
  for (const auto& label : *labels) {
    if (!label.is_string()) continue;
    if (!first) out += ", ";
    out += label.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

// The text of a user message for the chat: the merchant's words without the
// turn's context paragraphs, attached files and the list of attached images.
std::string user_item_text(const nlohmann::json& content) {
  std::string raw;
  if (content.is_string()) {
    raw = content.get<std::string>();
  } else {
    bool first = true;
    for (const auto& part : content) {
      if (!part.is_object()) continue;
      const auto text = part.find("text");
      if (text == part.end() || !text->is_string()) continue;
      // One line break isn't a paragraph break, so by itself it doesn't separate two parts for the
      // paragraph test below.
      if (!first) raw += '\n';
      raw += text->get_ref<const std::string&>();
      first = false;
    }
  }
  // Has to come before the paragraph filter: a context note in front may hold paragraphs that the
  // filter would keep as the merchant's words.
  const auto words = merchant_message_text(raw);

  // Paragraphs are judged one by one, so a blank line inside an attached
  // file's content leaves its later part in the text.
  std::string kept;
  bool first = true;
  std::string_view rest = words;
  while (true) {
    const auto end = rest.find(kParagraphBreak);
    // On the last paragraph end is npos, and substr then takes all that remains.
    const auto paragraph = rest.substr(0, end);
    if (!paragraph.starts_with("Context: ") && !paragraph.starts_with("<attached_file")) {
      if (!first) kept += kParagraphBreak;
      kept += paragraph;
      first = false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kParagraphBreak.size());
  }
  // Cuts from the list to the end of the text: "Make it blue" followed by the list leaves "Make it
  // blue".
  if (const auto images = kept.find(kAttachedImages); images != std::string::npos) kept.resize(images);
  return std::string(text::trim(kept));
}

// Builds an item even from a malformed call: id and arguments stay null and the name stays empty,
// so the call still shows up in the chat. Arguments that don't parse are treated like absent ones.
nlohmann::json tool_item(const nlohmann::json& call) {
  nlohmann::json id = nullptr;
  std::string name;
  nlohmann::json arguments = nullptr;
  if (call.is_object()) {
    if (const auto it = call.find("id"); it != call.end()) id = *it;
    if (const auto function = call.find("function"); function != call.end() && function->is_object()) {
      if (const auto n = function->find("name"); n != function->end()) name = std::string(string_of(*n));
      if (const auto a = function->find("arguments"); a != function->end() && a->is_string()) {
        if (auto parsed = text::parse_json(a->get_ref<const std::string&>())) arguments = std::move(*parsed);
      }
    }
  }
  return nlohmann::json{{"kind", "tool"},
                        {"id", std::move(id)},
                        {"name", tool_display_name(name)},
                        {"summary", tool_call_summary(name, arguments)},
                        {"ok", true}};
}

void add_assistant_items(const nlohmann::json& message, std::vector<nlohmann::json>& items) {
  if (const auto content = message.find("content"); content != message.end() && content->is_string()) {
    const auto text = text::trim(content->get_ref<const std::string&>());
    if (!text.empty()) items.push_back({{"kind", "assistant"}, {"text", std::string(text)}, {"streaming", false}});
  }
  const auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return;
  for (const auto& call : *calls) items.push_back(tool_item(call));
}

}  // namespace

std::vector<nlohmann::json> chat_to_display_items(std::span<const nlohmann::json> history) {
  std::vector<nlohmann::json> items;
  for (const auto& message : history) {
    if (!message.is_object()) continue;
    const auto role = message.find("role");
    if (role == message.end() || !role->is_string()) continue;
    if (*role == "user") {
      if (is_app_note(message)) continue;
      const auto content = message.find("content");
      if (content == message.end() || !(content->is_string() || content->is_array())) continue;
      items.push_back({{"kind", "user"}, {"text", user_item_text(*content)}});
    } else if (*role == "assistant") {
      add_assistant_items(message, items);
    }
  }
  return items;
}

// Recognises messages written by the app itself, judging an array by its first part alone. A
// context note starts with the same prefix but has the merchant's words behind it, so it is
// excluded; otherwise those messages would vanish from the chat.
bool is_app_note(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  const auto content = message.find("content");
  if (content == message.end()) return false;
  std::string_view text;
  if (content->is_string()) {
    text = content->get_ref<const std::string&>();
  } else if (content->is_array() && !content->empty() && content->front().is_object()) {
    const auto& part = content->front();
    if (const auto it = part.find("text"); it != part.end()) text = string_of(*it);
  }
  return text.size() >= kAppNotePrefix.size() && text.starts_with(kAppNotePrefix) && !starts_with_context_note(text);
}

// The size tests ask for no more than the prefixes' own lengths, 25 and 109 bytes. If a prefix
// gets shorter its number has to shrink too, or a short note could be missed.
bool starts_with_context_note(std::string_view text) {
  return (text.size() > 24 && text.starts_with(kLastChangeNote)) ||
         (text.size() > 108 && text.starts_with(kProjectChangesNote));
}

std::string merchant_message_text(std::string_view text) {
  if (starts_with_context_note(text)) {
    // The marker is looked for only behind a context note, so a merchant who happens to type it
    // loses nothing. Without a marker the whole text is returned.
    if (const auto at = text.find(MERCHANT_MESSAGE_MARKER); at != std::string_view::npos) {
      return std::string(text.substr(at + MERCHANT_MESSAGE_MARKER.size()));
    }
  }
  return std::string(text);
}

std::string tool_display_name(std::string_view tool_name) {
  const auto* spec = tools::find_tool(tool_name);
  return std::string(spec ? spec->label : "Tool");
}

// Picks the argument that says most about a call. Tools not named here fall through to "path", so
// a tool whose main argument is something else needs its own branch.
std::string tool_call_summary(std::string_view tool_name, const nlohmann::json& arguments) {
  if (tool_name == "search" || tool_name == "find_image" || tool_name == "search_docs" || tool_name == "find_setting") {
    return std::string(text_member(arguments, "query"));
  }
  if (tool_name == "remember") return std::string(text::take_chars(text_member(arguments, "note"), NOTE_SUMMARY_CHARS));
  if (tool_name == "use_image") return "placed a photo";
  if (tool_name == "list_files") {
    return has_text_member(arguments, "folder") ? std::string(text_member(arguments, "folder")) : "theme";
  }
  if (tool_name == "theme_check") return "whole theme";
  if (tool_name == "view_preview") {
    return has_text_member(arguments, "path") ? std::string(text_member(arguments, "path")) : "current page";
  }
  if (tool_name == "find_labels") return find_labels_summary(arguments);
  if (tool_name == "add_section") {
    // With the type "image-banner" and no page this reads "image banner section on Home page
    // layout".
    return dashes_to_blanks(text_member(arguments, "type")) + " section on " + page_words(arguments);
  }
  if (tool_name == "update_settings") {
    // The setting "_color_scheme" with the type "image-banner" reads "color scheme on every image
    // banner".
    return setting_words(text_member(arguments, "setting")) + " on every " +
           setting_words(text_member(arguments, "type"));
  }
  return std::string(text_member(arguments, "path"));
}

// Words a theme path by its first folder; the name is the rest up to its last dot. Paths without a
// folder, in an unknown folder or for other config files come back as they are, apart from a
// leading "./".
std::string describe_path(std::string_view path) {
  path = strip_leading(path, "./");
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::string(path);
  const auto folder = path.substr(0, slash);
  const auto rest = path.substr(slash + 1);
  const auto dot = rest.rfind('.');
  const auto name = dot == std::string_view::npos ? rest : rest.substr(0, dot);

  if (folder == "assets") return "the file " + std::string(rest);
  if (folder == "layout") return "the " + humanize_name(name) + " layout";
  if (folder == "snippets") return "the " + humanize_name(name) + " snippet";
  if (folder == "blocks") return "the " + humanize_name(name) + " block";
  if (folder == "sections") {
    // Section groups are tested before plain sections: "sections/header-group.json" is "the Header
    // area", not a section.
    if (name.ends_with("-group")) return "the " + humanize_name(strip_trailing(name, "-group")) + " area";
    return "the " + humanize_name(name) + " section";
  }
  if (folder == "templates") {
    if (name == "index") return "the Home page layout";
    return "the " + humanize_name(name) + " page layout";
  }
  if (folder == "config") {
    if (name == "settings_schema") return "the theme settings options";
    if (name == "settings_data") return "the theme settings";
  }
  if (folder == "locales") {
    // Only the last extension was removed, so "locales/en.default.schema.json" arrives as
    // "en.default.schema" and reads "the editor labels (en)", while "locales/fr.json" reads "the
    // store text (fr)".
    if (name.ends_with(".schema")) {
      return "the editor labels (" + replace_all(std::string(strip_trailing(name, ".schema")), ".default", "") + ")";
    }
    return "the store text (" + replace_all(std::string(name), ".default", "") + ")";
  }
  return std::string(path);
}

// Dots become blanks as well, so the alternate template name "product.gift-card" reads "Product
// gift card".
std::string humanize_name(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '.', ' ');
  return text::upper_first(text::trim(spaced));
}

std::string cut_text_arg(const nlohmann::json& arguments, std::string_view key) {
  const auto value = text_member(arguments, key);
  const auto kept = text::take_chars(value, ARG_TEXT_LIMIT);
  std::string out(kept);
  if (kept.size() < value.size()) {
    // The sizes above are compared in bytes, but the remainder is counted in characters: a text 5
    // characters over the limit reports 5. The subtraction can't go below zero, because this runs
    // only when something was cut.
    const auto left_out = text::char_count(value) - ARG_TEXT_LIMIT;
    out += "\n… " + std::to_string(left_out) + " more characters not shown here";
  }
  return out;
}

}  // namespace quillmere::agent
