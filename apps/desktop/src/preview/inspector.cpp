/*
 * Turns a pick made in the preview's page into an event for the main window. preview_inspect arms
 * the shared PickArmed flag and hands the page script its filtered labels; the page later calls
 * inspector_select or inspector_cancel, and both go through take_pick, which uses up the arming. A
 * selection is then read, checked and cleaned before it is emitted, and a failure at any of these
 * steps emits nothing.
 */
#include "preview/inspector.h"

#include "preview/navigation.h"
#include "quillmere/http/url.h"
#include "quillmere/shell/bridge.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

namespace {

constexpr std::size_t kMaxLabels = 500;
constexpr std::size_t kMaxLabelBytes = 100;
constexpr std::size_t kMaxTextChars = 160;

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `most` counts bytes, and empty text fails. The `extra` sets passed here are ASCII, so any byte
// of a non-ASCII character is refused.
bool chars_ok(std::string_view text, std::size_t most, std::string_view extra) {
  if (text.empty() || text.size() > most) return false;
  for (unsigned char c : text)
    if (!alnum(c) && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  return true;
}

std::string type_text(const Json& value) { return value.is_null() ? "null" : value.type_name(); }

}  // namespace

// "element" is present even when nothing was picked inside the section; it is null then.
Json PickSelection::to_json() const {
  Json out = Json::object();
  out["sectionId"] = section_id;
  out["path"] = path;
  if (element) {
    Json picked = Json::object();
    picked["kind"] = element->kind;
    picked["tag"] = element->tag;
    picked["selector"] = element->selector;
    picked["text"] = element->text;
    out["element"] = std::move(picked);
  } else {
    out["element"] = nullptr;
  }
  return out;
}

// Both forms fill `parts` in the order of kFields, which must match the member order of
// PickedElement because the result is built by position. An array needs exactly four entries,
// while unknown members of an object are ignored.
Result<PickedElement> read_picked_element(const Json& value) {
  static constexpr const char* kFields[] = {"kind", "tag", "selector", "text"};
  std::string parts[4];
  if (value.is_array()) {
    if (value.size() != 4)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct PickedElement with 4 elements");
    for (int i = 0; i < 4; ++i) {
      if (!value[i].is_string())
        return fail("invalid type: " + type_text(value[i]) + ", expected a string for `" + kFields[i] + "`");
      parts[i] = value[i].get<std::string>();
    }
  } else if (value.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto member = value.find(kFields[i]);
      if (member == value.end()) return fail("missing field `" + std::string(kFields[i]) + "`");
      if (!member->is_string())
        return fail("invalid type: " + type_text(*member) + ", expected a string for `" + kFields[i] + "`");
      parts[i] = member->get<std::string>();
    }
  } else {
    return fail("invalid type: " + type_text(value) + ", expected struct PickedElement");
  }
  return PickedElement{parts[0], parts[1], parts[2], parts[3]};
}

// `text` isn't looked at here: it may hold any characters and goes through clean_picked_text
// instead.
bool picked_element_valid(const PickedElement& element) {
  return chars_ok(element.kind, 30, " ") && chars_ok(element.tag, 20, " ") &&
         chars_ok(element.selector, 300, " #()-.:>_");
}

std::string clean_picked_text(std::string_view text) {
  const std::string valid = text::to_valid_utf8(text);
  std::u32string kept;
  std::size_t at = 0;
  // The limit counts characters kept, not bytes, and applies before white space is folded, so the
  // result can be shorter than 160. Dropped control characters don't count towards it.
  while (at < valid.size() && kept.size() < kMaxTextChars) {
    auto c = text::decode_next(valid, at);
    if (!c) break;
    // Tabs and line breaks fall in this range, so they vanish before the white space step: "a", a
    // tab and "b" give "ab".
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) continue;
    kept.push_back(*c == U'"' ? U'\'' : *c);
  }
  std::string out;
  bool space = false;
  for (char32_t c : kept) {
    if (text::is_white_space(c)) {
      space = true;
      continue;
    }
    // A run of white space is only remembered, and written once a further character follows. That
    // trims both ends: "  a   b " becomes "a b".
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    text::append_utf8(out, c);
  }
  return out;
}

Json filter_labels(const Json& labels) {
  Json out = Json::object();
  if (!labels.is_object()) return out;
  for (const auto& [key, name] : labels.items()) {
    // Only accepted labels count towards the limit; skipped ones don't use up a place.
    if (out.size() >= kMaxLabels) break;
    if (!is_section_id(key) || !name.is_string() || name.get_ref<const std::string&>().size() > kMaxLabelBytes) continue;
    out[key] = name;
  }
  return out;
}

Status preview_inspect(shell::App& app, bool on, const Json& labels) {
  // Armed before the script is sent, so a pick the page makes at once finds the flag set.
  if (auto armed = app.state<PickArmed>()) armed->armed.store(on);
  // The `&&` makes the script do nothing on a page where window.__quillmere isn't defined.
  const std::string script = "window.__quillmere && window.__quillmere.inspect(" + std::string(on ? "true" : "false") +
                             ", " + shell::dump_json(filter_labels(labels)) + ")";
  return eval_in_preview(app, script);
}

namespace {

// Pick mode's one pass: the caller must be the preview and pick mode armed.
Status take_pick(shell::App& app, const shell::CallOrigin& caller) {
  if (caller.webview_label != "preview") return fail("forbidden");
  auto armed = app.state<PickArmed>();
  // The exchange reads and clears the flag in one step, so of two calls only one gets through. The
  // label is checked before it, so a call from another web view doesn't use up the arming.
  if (!armed || !armed->armed.exchange(false)) return fail("not picking");
  return {};
}

}  // namespace

Status inspector_select(shell::App& app, const shell::CallOrigin& caller, const std::string& section_id,
                        const Json& element) {
  // The arming is spent before the arguments are checked, so an invalid selection ends pick mode
  // too.
  if (auto taken = take_pick(app, caller); !taken) return taken;
  if (!is_section_id(section_id)) return fail("invalid selection");
  std::string path = "/";
  // The path comes from the calling view's URL, not from the page's arguments, and stays "/" when
  // that URL can't be parsed or its path fails is_store_path.
  if (auto url = http::parse_url(caller.url)) {
    if (const std::string shown = url->path(); is_store_path(shown)) path = shown;
  }
  PickSelection selection{section_id, path, std::nullopt};
  if (!element.is_null()) {
    auto picked = read_picked_element(element);
    if (!picked || !picked_element_valid(*picked)) return fail("invalid selection");
    picked->text = clean_picked_text(picked->text);
    selection.element = std::move(*picked);
  }
  // Section, path and selector have passed checks that refuse control characters, so the entry
  // stays on one line.
  if (std::ostream* out = preview_runtime(app).out) {
    *out << "[inspector] selected section=" << section_id << " path=" << path << " element="
         << (selection.element ? "Some(\"" + selection.element->selector + "\")" : std::string("None")) << std::endl;
  }
  app.events()->emit_to("main", "inspector:select", selection.to_json());
  return {};
}

Status inspector_cancel(shell::App& app, const shell::CallOrigin& caller) {
  if (auto taken = take_pick(app, caller); !taken) return taken;
  app.events()->emit_to("main", "inspector:cancel", nullptr);
  return {};
}

}  // namespace quillmere::desktop
