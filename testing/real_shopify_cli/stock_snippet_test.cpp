// The stock image snippet as themes run it: rendered by the liquidjs engine
// (with small stand-ins for Shopify's image filters) over a table of stock
// values, the render tag that use_image hands the model rendered with awkward
// alt texts, and the snippet in a theme checked by the real Theme Check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmere/agent/stock.h"
#include "quillmere/shopify/theme_check.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;

std::string last_line(const std::string& text) {
  std::string last, line;
  for (char c : text + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    line.clear();
  }
  return last;
}

// Runs of white space become one space; none is kept at the ends, before a
// ">" or between two tags.
std::string squash(const std::string& html) {
  std::string out;
  bool space = false;
  for (char c : html) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty() && c != '>' && !(out.back() == '>' && c == '<')) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

class SnippetRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto install = quillmere::testing::run_command({"bash", QM_LIQUIDJS_INSTALLER, QM_LIQUIDJS_DIR});
    installed = install.exit_code == 0;
    install_note = last_line(install.out);
  }
  void SetUp() override {
    if (!installed) GTEST_SKIP() << "liquidjs couldn't be installed from npm: " << install_note;
  }

  // The template's output, or the engine's error prefixed with "error: ".
  std::string render(const std::string& tmpl, const nlohmann::json& context) {
    const nlohmann::json job = {{"template", tmpl},
                                {"snippets", {{"quillmere-stock-image", std::string(STOCK_IMAGE_SNIPPET())}}},
                                {"context", context}};
    quillmere::testing::write_text(temp / "job.json", job.dump());
    const auto run = quillmere::testing::run_command(
        {std::string(QM_LIQUIDJS_DIR) + "/node_modules/.bin/node",
         (quillmere::testing::testing_dir() / "liquid/render.js").string(), (temp / "job.json").string()},
        {}, {{"LIQUIDJS_DIR", QM_LIQUIDJS_DIR}});
    if (run.exit_code != 0) return "error: " + run.out;
    return run.out;
  }

  inline static bool installed = false;
  inline static std::string install_note;
  TempDir temp;
};

constexpr const char* kRender =
    "{% render 'quillmere-stock-image', image: image, stock: stock, alt: 'Linen & light', sizes: sizes, class: 'hero', "
    "loading: loading %}";

TEST_F(SnippetRender, StockValues) {
  const std::string credit =
      "<small class=\"quillmere-photo-credit\"> Photo by <a href=\"https://unsplash.com/@ann\" target=\"_blank\" "
      "rel=\"noopener\">Ann &lt;b&gt;</a> on <a "
      "href=\"https://unsplash.com/?utm_source=quillmere&utm_medium=referral\" "
      "target=\"_blank\" rel=\"noopener\">Unsplash</a></small>";
  const struct {
    const char* what;
    nlohmann::json context;
    std::string html;
  } cases[] = {
      {"the merchant's image wins",
       {{"image", {{"src", "files/mine.jpg"}, {"alt", "Mine"}}},
        {"stock", "https://images.example/u|Ann|https://unsplash.com/@ann|4000|3000|unsplash"},
        {"sizes", "50vw"}},
       "<img src=\"https://cdn.test/files/mine.jpg?width=2400\" loading=\"lazy\" sizes=\"50vw\" class=\"hero\" "
       "alt=\"Mine\">"},
      {"unsplash with srcset and credit",
       {{"stock", "https://images.example/u?ixid=1|Ann <b>|https://unsplash.com/@ann|4000|3000|unsplash"}},
       "<img src=\"https://images.example/u?ixid=1&amp;w=1600\" srcset=\"https://images.example/u?ixid=1&amp;w=600 "
       "600w, https://images.example/u?ixid=1&amp;w=1000 1000w, https://images.example/u?ixid=1&amp;w=1600 1600w, "
       "https://images.example/u?ixid=1&amp;w=2400 2400w\" sizes=\"100vw\" width=\"4000\" height=\"3000\" "
       "alt=\"Linen &amp; light\" loading=\"lazy\" class=\"hero\">" +
           credit},
      {"pexels: no credit",
       {{"stock", "https://images.example/p|Bo|https://www.pexels.com/@bo|800|600|pexels"}, {"loading", "eager"}},
       "<img src=\"https://images.example/p&amp;w=1600\" srcset=\"https://images.example/p&amp;w=600 600w, "
       "https://images.example/p&amp;w=1000 1000w, https://images.example/p&amp;w=1600 1600w, "
       "https://images.example/p&amp;w=2400 2400w\" sizes=\"100vw\" width=\"800\" height=\"600\" "
       "alt=\"Linen &amp; light\" loading=\"eager\" class=\"hero\">"},
      {"pixabay asset",
       {{"stock", "quillmere-pixabay-77.jpg|Cy|https://pixabay.com/users/cy|1280|853|pixabay"}},
       "<img src=\"//cdn.test/assets/quillmere-pixabay-77.jpg\" sizes=\"100vw\" width=\"1280\" height=\"853\" "
       "alt=\"Linen &amp; light\" loading=\"lazy\" class=\"hero\">"},
      {"no width and height",
       {{"stock", "quillmere-pixabay-1.png"}},
       "<img src=\"//cdn.test/assets/quillmere-pixabay-1.png\" sizes=\"100vw\" width=\"1600\" height=\"1067\" "
       "alt=\"Linen &amp; light\" loading=\"lazy\" class=\"hero\">"},
      {"empty", {{"stock", ""}}, ""},
      {"nothing given", nlohmann::json::object(), ""},
      {"attributes from the value are escaped",
       {{"stock", "quillmere-pixabay-1.png|A|https://x|1\" onload=\"x()|2>|unsplash"}},
       "<img src=\"//cdn.test/assets/quillmere-pixabay-1.png\" sizes=\"100vw\" width=\"1&#34; onload=&#34;x()\" "
       "height=\"2&gt;\" alt=\"Linen &amp; light\" loading=\"lazy\" class=\"hero\"><small "
       "class=\"quillmere-photo-credit\"> Photo by <a href=\"https://x\" target=\"_blank\" rel=\"noopener\">A</a> on "
       "<a href=\"https://unsplash.com/?utm_source=quillmere&utm_medium=referral\" target=\"_blank\" "
       "rel=\"noopener\">Unsplash</a></small>"},
      {"an address that isn't https shows nothing",
       {{"stock", "http://images.example/x.jpg|A|https://x|1|2|unsplash"}},
       ""},
      {"a profile that isn't https gives the name without a link",
       {{"stock", "https://images.example/u|Ann|javascript:alert(1)|4|3|unsplash"}},
       "<img src=\"https://images.example/u&amp;w=1600\" srcset=\"https://images.example/u&amp;w=600 600w, "
       "https://images.example/u&amp;w=1000 1000w, https://images.example/u&amp;w=1600 1600w, "
       "https://images.example/u&amp;w=2400 2400w\" sizes=\"100vw\" width=\"4\" height=\"3\" alt=\"Linen &amp; "
       "light\" loading=\"lazy\" class=\"hero\"><small class=\"quillmere-photo-credit\"> Photo by Ann on <a "
       "href=\"https://unsplash.com/?utm_source=quillmere&utm_medium=referral\" target=\"_blank\" "
       "rel=\"noopener\">Unsplash</a></small>"},
  };
  for (const auto& c : cases) EXPECT_EQ(squash(render(kRender, c.context)), c.html) << c.what;
}

TEST_F(SnippetRender, TheRenderTagUseImageGivesReadsBackItsAlt) {
  const struct {
    std::string alt;
    std::string shown;
  } cases[] = {
      {"Linen \"warm\" light", "Linen &#34;warm&#34; light"},
      {"It's \"cozy\"", "It&#39;s ”cozy”"},
      // Shopify's Liquid has no escapes in strings (liquidjs reads some, so no
      // backslash here).
      {"a/b\nc\td", "a/b c d"},
      {"", ""},
      {"50%} off", "50% } off"},
  };
  for (const auto& c : cases) {
    StockPhoto photo;
    photo.id = "u1";
    photo.alt = c.alt;
    photo.url = "https://images.example/u";
    photo.photographer = "Ann";
    photo.profile_url = "https://unsplash.com/@ann";
    photo.width = 4;
    photo.height = 3;
    const std::string answer = save_stock_photo(photo, false);
    const auto start = answer.find("{% render");
    const std::string tag = answer.substr(start, answer.find("%}", start) + 2 - start);
    const auto html = render(tag, {{"section", {{"settings", {{"stock_photo", stock_value(photo)}}}}}});
    EXPECT_NE(html.find("alt=\"" + c.shown + "\""), std::string::npos) << c.alt << "\n" << html;
  }
}

TEST(SnippetThemeCheck, IsCleanInATheme) {
  const auto install = quillmere::testing::run_command({"bash", QM_REAL_CLI_INSTALLER, QM_REAL_CLI_DIR});
  if (install.exit_code != 0) {
    GTEST_SKIP() << "the real Shopify CLI couldn't be installed from npm: " << last_line(install.out);
  }
  TempDir temp;
  const auto theme = temp / "theme";
  quillmere::testing::copy_fixture("themes/section_host", theme);
  quillmere::testing::write_text(theme / STOCK_SNIPPET_PATH, std::string(STOCK_IMAGE_SNIPPET()));
  quillmere::testing::write_text(theme / "sections/stock-hero.liquid", R"({%- liquid
  assign heading = section.settings.heading
-%}
<div class="stock-hero">
  {% render 'quillmere-stock-image', image: section.settings.image, stock: section.settings.stock_photo, alt: 'Linen sheets', sizes: '100vw' %}
  <h2>{{ heading | escape }}</h2>
</div>

{% schema %}
{
  "name": "Stock hero",
  "settings": [
    { "type": "image_picker", "id": "image", "label": "Image" },
    { "type": "text", "id": "stock_photo", "label": "Stock photo", "info": "From Unsplash. Pick an image above to use your own instead.", "default": "https://images.example/u|Ann|https://unsplash.com/@ann|4000|3000|unsplash" },
    { "type": "text", "id": "heading", "label": "Heading", "default": "Sleep well" }
  ],
  "presets": [{ "name": "Stock hero" }]
}
{% endschema %}
)");
  fs::create_directories(temp / "home");

  const std::string path = (fs::path(QM_REAL_CLI_DIR) / "node_modules/.bin").string() + ":/usr/bin:/bin";
  shopify::ThemeCheckCache cache;
  shopify::ThemeCheckOptions options;
  shopify::SearchContext context;
  context.env = process::Environment::current();
  context.env.set("PATH", path);
  context.env.set("HOME", (temp / "home").string());
  context.captured_path = path;
  options.context = context;
  options.cache = &cache;
  auto report = shopify::run_theme_check(theme, options).get();
  ASSERT_TRUE(report) << report.error();
  for (const auto& offense : report->offenses) {
    const bool ours = offense.path == STOCK_SNIPPET_PATH || offense.path == "sections/stock-hero.liquid";
    EXPECT_FALSE(ours) << offense.path << ":" << offense.line << " " << offense.check << ": " << offense.message;
  }
  EXPECT_EQ(report->errors, 0u);
}

}  // namespace
}  // namespace quillmere::agent
