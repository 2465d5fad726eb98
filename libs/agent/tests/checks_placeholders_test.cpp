// Placeholder text, on a git project whose start checkpoint holds the theme
// before the request.
#include "quillmere/agent/checks/placeholders.h"

#include "checks_fixture.h"

namespace quillmere::agent::checks {
namespace {

using test::CheckRequest;
using test::Files;

// Builds the whole expected note from its findings. The first "- " is part of the fixed text, so
// the loop puts a line break and a dash only before later findings. It is meant for at least one
// finding; a row without findings expects no note.
std::string note(const std::vector<std::string>& findings) {
  std::string list;
  for (const auto& finding : findings) list += (list.empty() ? "" : "\n- ") + finding;
  return "[Quillmere] Shoppers would see placeholder text, which looks unfinished:\n- " + list +
         "\nSet real copy for this store (what it sells, in the merchant's voice; see The store under Project). A "
         "setting you didn't set shows the theme's default, so set it where the section or block is used; to hide an "
         "optional button or line, set it to \"\". Text marked \"Example\" counts too: write the finished copy. Facts "
         "only the merchant knows (a discount code, real reviews, numbers) come from the store data or the merchant "
         "(ask_user, if you haven't asked yet); if you still don't have one, set it to \"\" so it hides, never invent "
         "it. Then summarize again.";
}

// Its labels cover three cases. "heading" has a translation in the schema locale below, "sub_line"
// points at a key that isn't there and so shows its id as "sub line", and the button's label is
// plain text.
const std::string HERO = R"(<h1>{{ section.settings.heading }}</h1>
{% schema %}
{"name": "t:sections.hero.name",
 "settings": [
   {"type": "text", "id": "heading", "label": "t:sections.hero.heading", "default": "Welcome to our store"},
   {"type": "text", "id": "sub_line", "label": "t:sections.hero.missing", "default": "Your text here"}],
 "blocks": [{"type": "button", "name": "Button",
             "settings": [{"type": "text", "id": "label", "label": "Label", "default": "Button label"}]}]}
{% endschema %}
)";

// The theme before the request. Section "b" already shows the sample heading and the snippet
// already says "Lorem ipsum", so rows can tell old placeholder text from new. The snippet uses
// CRLF line ends on purpose.
const Files PLACEHOLDERS_START = {
    {"locales/en.default.schema.json", R"({"sections": {"hero": {"name": "Hero", "heading": "Heading"}}})"},
    {"sections/hero.liquid", HERO},
    {"blocks/quote.liquid",
     "{% schema %}{\"settings\": [{\"type\": \"textarea\", \"id\": \"quote\", \"label\": \"Quote\", \"default\": "
     "\"Add a tagline\"}]}{% endschema %}"},
    {"templates/index.json", R"({"sections": {
        "a": {"type": "hero", "settings": {"heading": "Handmade mugs", "sub_line": "Fired in Leeds"}},
        "b": {"type": "hero", "settings": {"heading": "Welcome to our store", "sub_line": ""}}},
      "order": ["a", "b"]})"},
    {"snippets/promo.liquid", "<p>\r\n<span>Lorem ipsum</span>\r\n</p>\r\n"},
};

// One edit of the starting theme and the findings it must lead to, in order.
struct Case {
  std::string name;
  Files changes;
  std::vector<std::string> findings;  // empty: no note
};

// With no settings of its own, this section shows both sample defaults, which is why it gives two
// findings wherever a row uses it.
const std::string HERO_DEFAULTS = R"({"type": "hero", "settings": {}})";

std::vector<Case> cases() {
  // JSON pages are judged by the settings shoppers would see, and other files by their added
  // lines. In the second row "b" keeps its sample heading unreported because only "a" changed. A
  // block takes its defaults from the section's own entry or from the file in blocks/; unknown or
  // non-string types give nothing. A type with a space or of 101 letters isn't an id. Line ends
  // don't make a line new: going from CRLF to LF leaves the "Lorem ipsum" line old. A phrase is
  // matched in any case and named once per file.
  return {
      {"a new template keeps the sample texts; t: labels resolved and not",
       {{"templates/product.json", R"({"sections": {"main": )" + HERO_DEFAULTS + "}}"}},
       {"main: Heading: “Welcome to our store” on the Product page layout",
        "main: sub line: “Your text here” on the Product page layout"}},
      {"only the changed section is looked at",
       {{"templates/index.json", R"({"sections": {
            "a": {"type": "hero", "settings": {"heading": "Welcome to our store", "sub_line": "Fired in Leeds"}},
            "b": {"type": "hero", "settings": {"heading": "Welcome to our store", "sub_line": ""}}}})"}},
       {"a: Heading: “Welcome to our store” on the Home page layout"}},
      {"new blocks: the section's own entry, then a theme block from blocks/",
       {{"templates/index.json", R"({"sections": {
            "a": {"type": "hero", "settings": {"heading": "Handmade mugs", "sub_line": "Fired in Leeds"},
                  "blocks": {"q": {"type": "quote"}, "btn": {"type": "button", "settings": {}},
                             "n": {"type": "missing"}, "x": {"type": 3}}},
            "b": {"type": "hero", "settings": {"heading": "Welcome to our store", "sub_line": ""}}}})"}},
       {"a › btn: Label: “Button label” on the Home page layout",
        "a › q: Quote: “Add a tagline” on the Home page layout"}},
      {"customers templates and section groups",
       {{"templates/customers/account.json", R"({"sections": {"c": )" + HERO_DEFAULTS + "}}"},
        {"sections/footer-group.json", R"({"type": "footer", "sections": {"f": )" + HERO_DEFAULTS + "}}"}},
       {"f: Heading: “Welcome to our store” on the Footer area", "f: sub line: “Your text here” on the Footer area",
        "c: Heading: “Welcome to our store” on the Customers/account page layout",
        "c: sub line: “Your text here” on the Customers/account page layout"}},
      {"section types that aren't ids are skipped",
       {{"templates/page.json", R"({"sections": {"s": {"type": "my hero"}, "t": {"type": 7}, "u": {"type": ")" +
                                    std::string(101, 'h') + R"("}}})"}},
       {}},
      {"a line added to CRLF Liquid, in any case",
       {{"snippets/promo.liquid", "<p>\r\n<span>Lorem ipsum</span>\r\n<b>LOREM IPSUM, Dolor Sit Amet</b>\r\n</p>\r\n"}},
       {"snippets/promo.liquid: \"lorem ipsum\"", "snippets/promo.liquid: \"dolor sit amet\""}},
      {"a phrase already there before isn't reported",
       {{"snippets/promo.liquid", "<div>\n<span>Lorem ipsum</span>\n</div>\n"}},
       {}},
      {"a new file's every line counts, once per phrase",
       {{"snippets/new.liquid", "Sample text\nsample TEXT\n"}},
       {"snippets/new.liquid: \"sample text\""}},
      {"the default locale is looked at, other languages aren't",
       {{"locales/en.default.json", R"({"hero": "Lorem ipsum"})"},
        {"locales/fr.json", R"({"hero": "Lorem ipsum"})"},
        {"locales/fr.schema.json", R"({"hero": "Lorem ipsum"})"}},
       {"locales/en.default.json: \"lorem ipsum\""}},
      {"a page file that doesn't parse still has added lines",
       {{"templates/list.json", "{\"sections\": \"Your headline here\""}},
       {"templates/list.json: \"your headline here\""}},
  };
}

TEST(CheckPlaceholders, OneRowPerEdgeCase) {
  // The theme and the turn are made afresh for each row, so one row's edits can't show up in the
  // next.
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    CheckRequest request;
    // The order matters: the checkpoint has to hold the theme before the change, or the edit would
    // not count as new.
    request.start(PLACEHOLDERS_START);
    request.change(c.changes);
    const auto result = check_placeholders(request.turn);
    // Handled apart because no findings means no note at all, not a note with an empty list.
    if (c.findings.empty()) {
      EXPECT_FALSE(result) << *result;
    } else {
      EXPECT_EQ(result, note(c.findings));
    }
  }
}

// One new file holds every known phrase on its own line, so there is one finding per phrase and
// the note has to be cut to eight.
TEST(CheckPlaceholders, ListsTheFirstEightFindings) {
  CheckRequest request;
  request.start(PLACEHOLDERS_START);
  std::string all;
  for (const auto phrase : PLACEHOLDER_PHRASES) all += std::string(phrase) + "\n";
  request.change({{"snippets/all.liquid", all}});
  std::vector<std::string> findings;
  // The first eight are expected in the order of PLACEHOLDER_PHRASES, so that list must have at
  // least eight entries.
  for (std::size_t i = 0; i < 8; ++i) {
    findings.push_back("snippets/all.liquid: \"" + std::string(PLACEHOLDER_PHRASES[i]) + "\"");
  }
  EXPECT_EQ(check_placeholders(request.turn), note(findings));
}

TEST(CheckPlaceholders, NeedsAStartCheckpoint) {
  CheckRequest request;
  // Files are written without taking a checkpoint. With nothing to compare against, new text can't
  // be told from old, so even a plain "Lorem ipsum" gives no note.
  request.write(PLACEHOLDERS_START);
  request.change({{"snippets/new.liquid", "Lorem ipsum\n"}});
  EXPECT_FALSE(check_placeholders(request.turn));
}

}  // namespace
}  // namespace quillmere::agent::checks
