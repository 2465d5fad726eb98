// Settings the merchant won't see yet, on a git project whose start checkpoint
// holds the theme before the request.
#include "quillmere/agent/checks/applied.h"

#include "checks_fixture.h"

namespace quillmere::agent::checks {
namespace {

using test::CheckRequest;
using test::Files;

// Rebuilds the whole message, because the tests compare it byte for byte. Findings after the first
// bring their own "\n- "; the first takes its dash from the end of the heading.
std::string note(const std::vector<std::string>& findings) {
  std::string list;
  for (const auto& finding : findings) list += (list.empty() ? "" : "\n- ") + finding;
  return "[Quillmere] The merchant won't see part of your change yet, so it will look like nothing happened:\n- " +
         list +
         "\nApply it now so it shows without the theme editor: set the value where the section or block is used "
         "(update_settings sets it on every instance; theme settings go in config/settings_data.json under "
         "\"current\"), or add the new section to the page's template. If the merchant only asked for an option to "
         "switch on themselves, say so in your summary instead.";
}

std::string liquid(const std::string& schema) {
  return "<div></div>\n{%- schema -%}\n" + schema + "\n{%- endschema -%}\n";
}

// `extra` is spliced in after old_box, so it must be empty or start with a comma. old_box has no
// stored value and yet no row reports it: it is in the start checkpoint, and only settings added
// since then count.
std::string settings_schema(const std::string& extra) {
  return R"([{"name": "theme_info"}, {"name": "Layout", "settings": [
      {"type": "range", "id": "width", "default": 1200}, {"type": "checkbox", "id": "old_box"})" +
         extra + "]}]";
}

const std::string HERO_SELECT =
    R"({"type": "select", "id": "size", "default": "small", "options": [{"value": "small"}, {"value": "medium"}]})";
// Must stay below HERO_SELECT and above APPLIED_START, since objects at namespace scope in one
// file are initialised in the order of their definitions and each of these copies from the one
// before.
const std::string HERO = liquid(R"({"name": "Hero", "settings": [)" + HERO_SELECT + "]}");

// The hero uses both size options at the start: index.json picks medium, page.json falls back to
// small. The Bold preset already holds `sticky`, but `current` is an object here, so the preset's
// value doesn't count as applied.
const Files APPLIED_START = {
    {"config/settings_schema.json", settings_schema("")},
    {"config/settings_data.json", R"({"current": {"width": 1000}, "presets": {"Bold": {"sticky": true}}})"},
    {"sections/hero.liquid", HERO},
    {"templates/index.json",
     R"({"sections": {"h": {"type": "hero", "settings": {"size": "medium"}}}, "order": ["h"]})"},
    {"templates/page.json", R"({"sections": {"h": {"type": "hero"}}, "order": ["h"]})"},
};

struct Case {
  std::string name;
  Files changes;
  std::vector<std::string> findings;  // empty: no note
};

const std::string STICKY = R"(, {"type": "checkbox", "id": "sticky", "label": "Sticky"})";
const std::string PRESETS = R"(, "presets": [{"name": "X"}])";

std::vector<Case> cases() {
  // A new checkbox is reported while its value is missing or equals the default, which is false
  // when the schema gives none. Text and range settings give no finding. When `current` is a
  // string it names a preset, so "Bold" supplies sticky = true and an unknown name supplies
  // nothing. In the select and radio row, b is stored as y and passes, while a is stored as q, its
  // default, and is reported.
  const std::string sticky_default =
      "the new theme setting “sticky” is still at its default in config/settings_data.json";
  // For a section that exists already, new options are listed together in one finding and written
  // as JSON, hence "large" in quotes and 3 without. Becoming the default or being selected on one
  // page is enough to pass. A new setting passes once one instance holds something other than its
  // default: `dark` defaults to true, so a page with true is still reported and a page with false
  // isn't. A section with no instance gives no finding.
  return {
      {"new checkbox, no value", {{"config/settings_schema.json", settings_schema(STICKY)}}, {sticky_default}},
      {"new checkbox at its default",
       {{"config/settings_schema.json", settings_schema(STICKY)},
        {"config/settings_data.json", R"({"current": {"sticky": false}})"}},
       {sticky_default}},
      {"new checkbox set",
       {{"config/settings_schema.json", settings_schema(STICKY)},
        {"config/settings_data.json", R"({"current": {"sticky": true}})"}},
       {}},
      {"current names a preset that sets it",
       {{"config/settings_schema.json", settings_schema(STICKY)},
        {"config/settings_data.json", R"(/* kept */ {"current": "Bold", "presets": {"Bold": {"sticky": true}}})"}},
       {}},
      {"current names a preset that doesn't exist",
       {{"config/settings_schema.json", settings_schema(STICKY)},
        {"config/settings_data.json", R"({"current": "Gone", "presets": {"Bold": {"sticky": true}}})"}},
       {sticky_default}},
      {"new text and range settings",
       {{"config/settings_schema.json",
         settings_schema(R"(, {"type": "text", "id": "t"}, {"type": "range", "id": "r", "default": 3})")}},
       {}},
      {"new select and radio, reported in order",
       {{"config/settings_schema.json",
         settings_schema(
             R"(, {"type": "radio", "id": "b", "options": [{"value": "x"}]}, {"type": "select", "id": "a", "default": "q"})")},
        {"config/settings_data.json", R"({"current": {"b": "y", "a": "q"}})"}},
       {"the new theme setting “a” is still at its default in config/settings_data.json"}},
      {"new section with presets, on no page",
       {{"sections/banner.liquid", liquid(R"({"name": "Banner")" + PRESETS + "}")}},
       {"the new section banner isn't on any page yet"}},
      {"new section without presets", {{"sections/banner.liquid", liquid(R"({"name": "Banner", "presets": []})")}}, {}},
      {"new section named with a leading _",
       {{"sections/_banner.liquid", liquid(R"({"name": "B")" + PRESETS + "}")}},
       {}},
      {"new section on a customers page",
       {{"sections/banner.liquid", liquid(R"({"name": "Banner")" + PRESETS + "}")},
        {"templates/customers/account.json", R"({"sections": {"b": {"type": "banner"}}})"}},
       {}},
      {"new section placed under an escaped type name",
       {{"sections/banner.liquid", liquid(R"({"name": "Banner")" + PRESETS + "}")},
        {"templates/page.json", R"({"sections": {"b": {"type": "b\u0061nner"}}})"}},
       {}},
      {"new section in a section group",
       {{"sections/banner.liquid", liquid(R"({"name": "Banner")" + PRESETS + "}")},
        {"sections/header-group.json", R"({"type": "header", "sections": {"b": {"type": "banner"}}})"}},
       {}},
      {"new block with presets, nested in a used block",
       {{"blocks/card.liquid", liquid(R"({"name": "Card")" + PRESETS + "}")},
        {"templates/index.json",
         R"({"sections": {"h": {"type": "hero", "settings": {"size": "medium"}, "blocks": {"g": {"type": "group", "blocks": {"c": {"type": "card"}}}}}}})"}},
       {}},
      {"new block with presets, unused",
       {{"blocks/card.liquid", liquid(R"({"name": "Card")" + PRESETS + "}")}},
       {"the new block card isn't on any page yet"}},
      {"new option nobody selects",
       {{"sections/hero.liquid",
         liquid(
             R"({"settings": [{"type": "select", "id": "size", "default": "small", "options": [{"value": "small"}, {"value": "medium"}, {"value": "large"}, {"value": 3}]}]})")}},
       {"the new \"large\", 3 option for “size” on the hero section isn't selected on any page"}},
      {"new option is the new default",
       {{"sections/hero.liquid",
         liquid(
             R"({"settings": [{"type": "select", "id": "size", "default": "large", "options": [{"value": "small"}, {"value": "medium"}, {"value": "large"}]}]})")}},
       {}},
      {"new option selected on a page",
       {{"sections/hero.liquid",
         liquid(
             R"({"settings": [{"type": "select", "id": "size", "default": "small", "options": [{"value": "small"}, {"value": "medium"}, {"value": "large"}]}]})")},
        {"templates/page.json", R"({"sections": {"h": {"type": "hero", "settings": {"size": "large"}}}})"}},
       {}},
      {"new setting everywhere at its default",
       {{"sections/hero.liquid",
         liquid(R"({"settings": [)" + HERO_SELECT + R"(, {"type": "checkbox", "id": "dark", "default": true}]})")},
        {"templates/page.json", R"({"sections": {"h": {"type": "hero", "settings": {"dark": true}}}})"}},
       {"the new “dark” setting on the hero section is left at its default on every page"}},
      {"new setting set on one page",
       {{"sections/hero.liquid",
         liquid(R"({"settings": [)" + HERO_SELECT + R"(, {"type": "checkbox", "id": "dark", "default": true}]})")},
        {"templates/page.json", R"({"sections": {"h": {"type": "hero", "settings": {"dark": false}}}})"}},
       {}},
      {"changed section with no instance",
       {{"sections/unused.liquid", liquid(R"({"settings": [{"type": "checkbox", "id": "dark"}]})")}},
       {}},
      {"section file in a sub-folder or not Liquid",
       {{"sections/x/banner.liquid", liquid(R"({"name": "B")" + PRESETS + "}")},
        {"sections/banner.json", liquid(R"({"name": "B")" + PRESETS + "}")}},
       {}},
  };
}

TEST(CheckApplied, OneRowPerEdgeCase) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    CheckRequest request;
    Files start = APPLIED_START;
    // Part of the start theme, so the row that edits this file changes an existing section instead
    // of adding one. No template uses it, which leaves that row without instances to report.
    start["sections/unused.liquid"] = liquid(R"({"settings": []})");
    request.start(start);
    request.change(c.changes);
    const auto result = check_applied(request.turn);
    if (c.findings.empty()) {
      EXPECT_FALSE(result) << *result;
    } else {
      EXPECT_EQ(result, note(c.findings));
    }
  }
}

TEST(CheckApplied, ListsTheFirstSixFindings) {
  CheckRequest request;
  request.start(APPLIED_START);
  std::string extra;
  std::vector<std::string> findings;
  // Seven findings against a limit of six: c7 must be missing from the note, and the exact
  // comparison also rules out any mention that something was left out.
  for (int i = 1; i <= 7; ++i) {
    const auto id = "c" + std::to_string(i);
    extra += R"(, {"type": "checkbox", "id": ")" + id + "\"}";
    if (i <= 6)
      findings.push_back("the new theme setting “" + id + "” is still at its default in config/settings_data.json");
  }
  request.change({{"config/settings_schema.json", settings_schema(extra)}});
  EXPECT_EQ(check_applied(request.turn), note(findings));
}

TEST(CheckApplied, NeedsAStartCheckpoint) {
  CheckRequest request;
  // Writes the same theme without committing it, so the turn has no starting checkpoint. The
  // change below gives a finding in the first table row; without a start to compare with, the
  // check stays silent.
  request.write(APPLIED_START);
  request.change({{"config/settings_schema.json", settings_schema(STICKY)}});
  EXPECT_FALSE(check_applied(request.turn));
}

}  // namespace
}  // namespace quillmere::agent::checks
