/*
 * Checks how a prompt is matched to a ready-made section or playbook and what that leaves behind.
 * A test copies a theme fixture into a temporary folder, passes a prompt and then looks at the
 * returned offer with its note for the model, the files in the theme, and the events that show a
 * card. A prompt or theme that doesn't qualify must return nothing, install nothing and send no
 * event. Approval comes before both the write and the card, so a declined install leaves no trace.
 */
#include "quillmere/agent/planning/offers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/agent/planning/playbooks.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/json.h"

namespace quillmere::agent::planning {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// Turns events into compact JSON text as they are emitted, so tests compare exactly what is sent,
// the order of keys included.
class WireSink : public protocol::EventSink {
 public:
  void emit(const protocol::AgentEvent& event) override { wire.push_back(text::dump_compact(protocol::to_json(event))); }
  std::vector<std::string> wire;
};

constexpr std::string_view kLogoBar = "Add a logo bar with press logos under the banner";

// Tied to the position in the table: a template put in front of it makes these tests look at
// another section. The library pick test relies on index 0 in the same way.
const SectionTemplate& logo_list() { return SECTION_TEMPLATES[2]; }

class Offers : public ::testing::Test {
 protected:
  void SetUp() override { quillmere::testing::copy_fixture("themes/section_host", root()); }
  // One level below the temporary folder, so the link tests can put things outside the theme but
  // still within that folder.
  fs::path root() const { return temp_ / "shop"; }
  fs::path installed_path() const { return root() / "sections/qm-logo-list.liquid"; }
  std::optional<TemplateOffer> offer(std::string_view prompt, const ApproveChange& approve = {}, bool big = false) {
    return offer_section_template(root(), prompt, big, approve, sink_);
  }
  bool any_library_file() const {
    for (const auto& entry : fs::directory_iterator(root() / "sections")) {
      if (entry.path().filename().string().starts_with("qm-")) return true;
    }
    return false;
  }

  TempDir temp_;
  WireSink sink_;
};

TEST_F(Offers, LogoBarIsInstalledShownAsACardAndHandedOverInANote) {
  const auto result = offer(kLogoBar);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->section, &logo_list());
  ASSERT_TRUE(result->installed);
  EXPECT_EQ(result->installed->path, "sections/qm-logo-list.liquid");
  EXPECT_EQ(result->installed->section_type, "qm-logo-list");
  // The fixture's color schemes need no translation, so the template's body arrives unchanged.
  EXPECT_EQ(read_text(installed_path()), std::string(logo_list().body()));
  EXPECT_EQ(sink_.wire, (std::vector<std::string>{
                            R"({"type":"tool_use","id":"template-logo-list","name":"Section template","summary":"Logo list"})",
                            R"({"type":"tool_result","id":"template-logo-list","ok":true})"}));
  EXPECT_EQ(result->note,
            "[Quillmere] A tested section fits this request: Logo list. It's installed as "
            "sections/qm-logo-list.liquid (Theme Check clean; it uses the theme's color schemes and spacing). Put it "
            "on the page with add_section (type \"qm-logo-list\") and set every text setting and block: don't write "
            "a new section. Change its code only for something its settings can't do. Its default texts are "
            "examples (\"Example: \u2026\") and none may stay on the page: write finished copy for this store, and "
            "fill its image settings with the store's product or collection photos, or a photo from find_image. A "
            "fact you don't have stays empty (that part hides), never invented.\n"
            "Facts only the merchant knows here: which publications or brands featured them. Take them from the "
            "request or the store data; otherwise ask once with ask_user before adding it.\n"
            "Section settings: heading (inline_richtext), per_row (range), style (select), color_scheme "
            "(color_scheme), padding_top (range), padding_bottom (range). Block \"logo\": logo (image_picker), name "
            "(text), link (url).");
}

// A file already at the path counts as the merchant's: it isn't overwritten, and installed stays
// empty. The section is still offered, with the usual note and two card events.
TEST_F(Offers, ExistingFileIsLeftAsItIsAndStillOffered) {
  write_text(installed_path(), "{% comment %}the merchant's own{% endcomment %}\n");
  const auto first_note = section_template_note(logo_list(), kLogoBar);
  const auto result = offer(kLogoBar);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->installed);
  EXPECT_EQ(result->note, first_note);
  EXPECT_EQ(read_text(installed_path()), "{% comment %}the merchant's own{% endcomment %}\n");
  EXPECT_EQ(sink_.wire.size(), 2u);
}

TEST_F(Offers, OlderColorSchemeIdsAreUsedInTheInstalledBody) {
  const std::string settings = R"({"current": {"a": "background-1", "b": "background-2", "c": "inverse"}})";
  write_text(root() / "config/settings_data.json", settings);
  ASSERT_TRUE(offer(kLogoBar));
  const auto installed = read_text(installed_path());
  // Comparing with adapt_color_schemes alone would pass even if it changed nothing, so the two
  // searches below check that scheme-1 is gone and an id from the settings has taken its place.
  EXPECT_EQ(installed, adapt_color_schemes(logo_list().body(), settings));
  EXPECT_NE(installed.find(R"("default": "background-1")"), std::string::npos);
  EXPECT_EQ(installed.find("scheme-1"), std::string::npos);
}

struct SkipCase {
  std::string name;
  std::string prompt;
  bool big;
  std::map<std::string, std::string> theme_change;  // written into the theme; "" removes the path
};

class NoTemplate : public Offers, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(NoTemplate, WritesAndShowsNothing) {
  for (const auto& [path, content] : GetParam().theme_change) {
    if (content.empty()) {
      fs::remove(root() / path);
    } else {
      write_text(root() / path, content);
    }
  }
  EXPECT_FALSE(offer(GetParam().prompt, {}, GetParam().big));
  EXPECT_TRUE(sink_.wire.empty());
  EXPECT_FALSE(any_library_file());
}

// BigRequest, ThemeBlockTheme and NeitherKind use the prompt that normally succeeds, so the flag
// or the theme change alone causes the refusal. The names become parts of test names and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, NoTemplate,
    ::testing::Values(SkipCase{"RemovalWord", "Remove the logo bar with press logos", false, {}},
                      SkipCase{"BigRequest", std::string(kLogoBar), true, {}},
                      SkipCase{"NoKeyword", "Make the prices bigger", false, {}},
                      SkipCase{"ThemeBlockTheme",
                               std::string(kLogoBar),
                               false,
                               {{"blocks/group.liquid", "x"}, {"sections/product-information.liquid", "x"}}},
                      SkipCase{"NeitherKind", std::string(kLogoBar), false, {{"sections/main-product.liquid", ""}}}),
    [](const auto& info) { return info.param.name; });

// fs::exists follows links and says false for one that points nowhere, so a plain check would take
// the path for free and the write would create the target outside the theme. Nothing may be
// offered, and the link itself stays.
TEST_F(Offers, DanglingLinkAtThePathIsNotFollowed) {
  fs::create_directories(temp_ / "outside");
  fs::create_symlink(temp_ / "outside/target.liquid", installed_path());
  EXPECT_FALSE(offer(kLogoBar));
  EXPECT_TRUE(sink_.wire.empty());
  EXPECT_FALSE(fs::exists(temp_ / "outside/target.liquid"));
  EXPECT_TRUE(fs::is_symlink(installed_path()));
}

// Here the link is one level up: the file's own path looks normal, but writing it would land in
// the folder beside the theme.
TEST_F(Offers, SectionsFolderThatIsALinkIsNotWrittenThrough) {
  fs::rename(root() / "sections", temp_ / "elsewhere");
  fs::create_directory_symlink(temp_ / "elsewhere", root() / "sections");
  EXPECT_FALSE(offer(kLogoBar));
  EXPECT_TRUE(sink_.wire.empty());
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere/qm-logo-list.liquid"));
}

TEST_F(Offers, LibraryPickAsksForThePlaceAndTheFacts) {
  const auto result = offer("Add the Testimonials section from the section library");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->section, &SECTION_TEMPLATES[0]);
  // The match runs on into "Section settings", which proves that the request for the place and the
  // facts is the last thing said before the settings list.
  EXPECT_NE(result->note.find("and in the same question real customer quotes with their names and ratings (or the "
                              "store's reviews app) (they can type it). Then add it as they chose.\nSection settings: "),
            std::string::npos);
}

// The approval describes the install as a write_file call with the path and the full content, the
// form that a direct write of this file would take.
TEST_F(Offers, SupervisedInstallAsksFirstAsAWriteOfThatFile) {
  std::vector<ChangeApproval> asked;
  const auto result = offer(kLogoBar, [&](const ChangeApproval& change) {
    asked.push_back(change);
    return true;
  });
  ASSERT_TRUE(result && result->installed);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].tool, "write_file");
  EXPECT_EQ(asked[0].arguments,
            (nlohmann::json{{"path", "sections/qm-logo-list.liquid"}, {"content", std::string(logo_list().body())}}));
  EXPECT_TRUE(fs::exists(installed_path()));
}

// Declining removes the offer as a whole, and the empty sink shows that approval is asked before
// the card is sent.
TEST_F(Offers, DeclinedInstallDropsTheTemplate) {
  EXPECT_FALSE(offer(kLogoBar, [](const ChangeApproval&) { return false; }));
  EXPECT_TRUE(sink_.wire.empty());
  EXPECT_FALSE(any_library_file());
}

TEST_F(Offers, ExistingFileNeedsNoApproval) {
  write_text(installed_path(), "kept");
  bool asked = false;
  // The callback approves as well as setting the flag, so the offer would succeed either way and
  // only the flag can show that it was called.
  EXPECT_TRUE(offer(kLogoBar, [&](const ChangeApproval&) { return asked = true; }));
  EXPECT_FALSE(asked);
}

TEST_F(Offers, PlaybookIsShownAsACardAndHandedOverInItsNote) {
  constexpr std::string_view prompt = "Add trust badges under the add to cart button";
  const auto note = offer_playbook(root(), prompt, false, sink_);
  const auto expected = select_playbook(prompt, ThemeStyle::Sections);
  ASSERT_TRUE(note && expected);
  EXPECT_EQ(*note, playbook_note(*expected));
  EXPECT_EQ(sink_.wire, (std::vector<std::string>{
                            R"({"type":"tool_use","id":"playbook-trust-badges","name":"Playbook","summary":"Trust badges near Add to cart"})",
                            R"({"type":"tool_result","id":"playbook-trust-badges","ok":true})"}));

  // Cleared so that the last check covers just the two refusals: a big request, and a theme
  // without its main-product section.
  sink_.wire.clear();
  EXPECT_FALSE(offer_playbook(root(), prompt, true, sink_));
  fs::remove(root() / "sections/main-product.liquid");
  EXPECT_FALSE(offer_playbook(root(), prompt, false, sink_));
  EXPECT_TRUE(sink_.wire.empty());
}

}  // namespace
}  // namespace quillmere::agent::planning
