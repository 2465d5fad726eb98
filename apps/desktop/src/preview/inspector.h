#pragma once
// Pick mode's back end: arming it, and the two calls the page script makes
// when the merchant picks a part of the store or cancels. Whatever the page
// sends is untrusted: one call per arming, strict checks, text cleaned.
#include <optional>
#include <ostream>
#include <string>

#include "preview/server.h"

namespace quillmere::desktop {

struct PickedElement {
  std::string kind;
  std::string tag;
  std::string selector;
  std::string text;
};

// The payload of `inspector:select`: {sectionId, path, element}.
struct PickSelection {
  std::string section_id;
  std::string path;
  std::optional<PickedElement> element;
  Json to_json() const;
};

// Reads {kind, tag, selector, text} or an array of the four texts; the
// reader's description of the problem.
Result<PickedElement> read_picked_element(const Json& value);
// Lengths and character sets of kind, tag and selector.
bool picked_element_valid(const PickedElement& element);
// Control characters dropped, double quotes made single, the first 160
// characters kept, white space runs made one space, the ends trimmed.
std::string clean_picked_text(std::string_view text);
// The labels the page may have: valid section keys, names of at most 100
// bytes, at most 500 entries; null or a non-object gives none.
Json filter_labels(const Json& labels);

// Arms or disarms pick mode and tells the page script (any thread but the main one).
Status preview_inspect(shell::App& app, bool on, const Json& labels);
// The page script's calls (main thread). `caller` is the calling web view.
Status inspector_select(shell::App& app, const shell::CallOrigin& caller, const std::string& section_id,
                        const Json& element);
Status inspector_cancel(shell::App& app, const shell::CallOrigin& caller);

}  // namespace quillmere::desktop
