// The embedded interface files: the generator's table of a fixture folder and
// how a request is answered from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/config.h"
#include "app/embedded.h"

namespace quillmere::desktop {

// Declared outside the unnamed namespace so that it links to the definition in the generated
// source; inside, it would name a separate function local to this file.
EmbeddedAssets fixture_assets();

namespace {

// Binary mode keeps every byte as stored, which the comparisons below need. A file that can't be
// opened reads as empty.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbedGenerator, ListsTheFolderAndEveryFileRoundTrips) {
  // The generator's whole output is compared with a stored copy, so a change to its format or to
  // the fixture folder needs a new copy.
  EXPECT_EQ(read(QM_FIXTURE_LISTING), read(QM_FIXTURE_GOLDEN));
  const auto assets = fixture_assets();
  ASSERT_EQ(assets.files.size(), 10u);
  for (const auto& file : assets.files) {
    auto bytes = decompress(file);
    ASSERT_TRUE(bytes) << file.path;
    // Paths in the table begin with a slash, so the folder is joined as text; joining them as
    // filesystem paths would drop the folder.
    EXPECT_EQ(*bytes, read(std::string(QM_FIXTURE_DIST) + std::string(file.path))) << file.path;
    // Only the two named pages may carry script hashes, and both must: the two sides are equal
    // just when that holds.
    EXPECT_EQ(file.script_hashes.empty(), file.path != "/index.html" && file.path != "/csp.html") << file.path;
  }
}

struct ServeCase {
  const char* request;
  const char* answered_by;
  const char* content_type;
};

TEST(ServeEmbeddedFile, AnswersFilesAndFallsBackToTheEntryPage) {
  const auto assets = fixture_assets();
  // An exact file wins, then the index.html or .html page the path stands for, then the entry
  // page. "/docs" has its own index and gets it, while "/assets" has none and falls back. Escapes
  // are decoded before the lookup: %2D and %5f become "-" and "_" and find the script, but a lone
  // "%" stays and matches no file.
  const std::vector<ServeCase> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/index-AbC123_-.js", "/assets/index-AbC123_-.js", "text/javascript"},
      {"/assets/index%2DAbC123%5f-.js", "/assets/index-AbC123_-.js", "text/javascript"},
      {"/assets/index-AbC123_-.css", "/assets/index-AbC123_-.css", "text/css"},
      {"/assets/geist-sans-latin-400-normal-Ab12.woff2", "/assets/geist-sans-latin-400-normal-Ab12.woff2", "font/woff2"},
      {"/assets/geist-sans-latin-400-normal-Ab12.woff", "/assets/geist-sans-latin-400-normal-Ab12.woff", "font/woff"},
      {"/assets/mark.svg", "/assets/mark.svg", "image/svg+xml"},
      {"/assets/icon.png", "/assets/icon.png", "image/png"},
      {"/assets/%FF%FEicon.png", "/index.html", "text/html"},  // invalid UTF-8: replaced, then not found
      {"/assets/icon.png%", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_embedded_file(assets, c.request, csp_directives());
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.answered_by) << c.request;
    EXPECT_EQ(served->content_type, c.content_type) << c.request;
    // Pages carry a policy and other files don't, so the two sides must agree for every row.
    EXPECT_EQ(served->csp.has_value(), served->path.ends_with(".html")) << c.request;
  }
}

TEST(ServeEmbeddedFile, PercentEscapesDecodeToValidText) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("/%C3%A9"), "/\xC3\xA9");
  // The byte FF can't occur in UTF-8, so it becomes the replacement character U+FFFD, whose three
  // bytes are EF BF BD.
  EXPECT_EQ(percent_decode("/%FF"), "/\xEF\xBF\xBD");
  // An escape that isn't two hex digits is kept as it was written, whether the digits are wrong or
  // one is missing.
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

TEST(ServeEmbeddedFile, WithoutAnEntryPageAMissingPathFails) {
  const auto all = fixture_assets();
  std::vector<EmbeddedFile> files;
  for (const auto& file : all.files)
    if (file.path != "/index.html") files.push_back(file);
  // With the entry page left out there is nothing to fall back to, so the lookup fails and the
  // response is a 404.
  const EmbeddedAssets assets{files, {}};
  auto served = serve_embedded_file(assets, "/nothing/here", csp_directives());
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: /nothing/here");
  EXPECT_EQ(serve_response(assets, csp_directives(), "/nothing").status, 404);
}

TEST(ServeEmbeddedFile, TheEntryPagesPolicyListsTheTenDirectivesAndItsHashes) {
  auto served = serve_embedded_file(fixture_assets(), "/", csp_directives());
  ASSERT_TRUE(served && served->csp);
  // The directives come in alphabetical order, and the page's script hashes follow 'self' in
  // script-src. Editing an inline script of the fixture page changes its hash here.
  EXPECT_EQ(*served->csp,
            "base-uri 'none'; connect-src 'none'; default-src 'self'; font-src 'self'; form-action 'none'; "
            "frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; script-src 'self' "
            "'sha256-wZYqsBGOtxWPUT5okrcFWdlbmXPBwVEi4/KEU2OeoJk=' 'sha256-QXQXyJPXXUgeUkCzDSNltspShxl7HNP7hlkV105D6AY='; "
            "style-src 'self' 'unsafe-inline'");
  // The program's own entry page has no inline script.
  auto own = serve_response(interface_assets(), csp_directives(), "/");
  EXPECT_EQ(own.status, 200);
  ASSERT_EQ(own.headers.size(), 1u);
  EXPECT_EQ(own.headers[0].first, "Content-Security-Policy");
  // The semicolon right after 'self' is the point: a hash would stand between them.
  EXPECT_NE(own.headers[0].second.find("; script-src 'self'; "), std::string::npos);
  EXPECT_NE(own.body.find("<div id=\"root\">"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

// Reads the size from a PNG's header: after the 8-byte signature and the 8 bytes of the first
// chunk's length and type, the width is at 16 and the height at 20, highest byte first. The text
// must hold at least 24 bytes. Each char goes through uint8_t because a signed one would spread
// its top bit: 128 is stored as 00 00 00 80, and 80 must not turn into FFFFFF80.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

TEST(AppContext, TheMainWindowCarriesThe32And128PixelIcons) {
  const auto context = generate_context(interface_assets());
  const auto window = context.main_window();
  // An ASSERT, since the lines below index both icons.
  ASSERT_EQ(window.icons.size(), 2u);
  EXPECT_TRUE(window.icons[0].starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(png_size(window.icons[0]), std::make_pair(32u, 32u));
  EXPECT_EQ(png_size(window.icons[1]), std::make_pair(128u, 128u));
  // The app_info row in the dispatch tests expects the same version, so the two change together.
  EXPECT_EQ(context.package.version, "0.1.34");
  EXPECT_EQ(context.package.description, "Quillmere: build Shopify themes with your own AI coding agent");
  EXPECT_FALSE(context.dev_server.has_value());
}

}  // namespace
}  // namespace quillmere::desktop
