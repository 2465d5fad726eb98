/*
 * Checks the path of a stock photo: how search results are told to the model, how a chosen photo
 * becomes a file name, a stored value and a Liquid literal, how it is recorded in the project's
 * index, and how a Pixabay image is downloaded. The rule tests are tables of input and exact
 * output. The index tests work on a real file in a temporary project, and the download tests talk
 * to a local HTTPS server that stands in for Pixabay's hosts.
 */
#include "quillmere/agent/stock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmere::testing::Reply;
using quillmere::testing::TempDir;

StockPhoto photo(std::string id, std::string source, std::uint32_t w = 4000, std::uint32_t h = 3000) {
  StockPhoto p;
  p.id = std::move(id);
  p.source = std::move(source);
  p.alt = "A bed";
  p.width = w;
  p.height = h;
  // Built from p.id, since the parameter id has already been moved from.
  p.url = "https://images.example/" + p.id + "?ixid=1";
  p.photographer = "Ann Lee";
  p.profile_url = "https://unsplash.example/@ann";
  return p;
}

TEST(StockRules, SourceNamesFileNamesAndFields) {
  EXPECT_EQ(stock_source_name("pixabay"), "Pixabay");
  EXPECT_EQ(stock_source_name("pexels"), "Pexels");
  // The match is exact and in lower case; a name that isn't known, the empty one included, falls
  // back to Unsplash.
  for (const char* other : {"unsplash", "", "Pexels", "PIXABAY", "flickr"})
    EXPECT_EQ(stock_source_name(other), "Unsplash");

  const struct {
    std::string id;
    std::string url;
    std::string name;
  } files[] = {
      // An id kept whole keeps its name; one that lost characters gets its
      // digest's start, so "ab/1" and "ab1" never share a file (or a credit).
      {"77", "https://pixabay.com/get/x_1280.jpg", "quillmere-pixabay-77.jpg"},
      {"ab1", "https://pixabay.com/x", "quillmere-pixabay-ab1.jpg"},
      {"ab/1", "https://pixabay.com/x", "quillmere-pixabay-ab1_055578d43d02a9da.jpg"},
      {"abc/../x", "https://pixabay.com/get/x_1280.jpg", "quillmere-pixabay-abcx_d32b4666bf329f24.jpg"},
      {"ab cd", "https://pixabay.com/get/x.PNG?download=1", "quillmere-pixabay-abcd_b09c5477abec5b32.png"},
      {"12-34_56", "https://pixabay.com/a.png.jpg", "quillmere-pixabay-12-3456_b8e0242d2bb97a7a.png"},
      {std::string(45, 'a') + "Ω", "https://pixabay.com/x",
       "quillmere-pixabay-" + std::string(40, 'a') + "_8b261ece1e697f09.jpg"},
  };
  // The names show more rules. An underscore is dropped but a hyphen stays, so "12-34_56" becomes
  // "12-3456" and gets a digest. A long id is cut to 40 characters, and the cut counts as a loss.
  // The ending is jpg unless the address points to png: a query after it, capitals or a further
  // ".jpg" don't change that.
  for (const auto& f : files) {
    auto p = photo(f.id, "pixabay");
    p.url = f.url;
    EXPECT_EQ(stock_file_name(p), f.name) << f.id;
  }

  // The bar separates the fields of a stock value, so it can't stay inside one. It turns into a
  // space and runs aren't collapsed: space, bar, space gives the three spaces here.
  EXPECT_EQ(clean_stock_field("  Ann | Lee\r\n"), "Ann   Lee");
  // Trimming covers Unicode spaces too, here the ideographic and the no-break space.
  EXPECT_EQ(clean_stock_field("\u3000x\u00A0"), "x");
  auto p = photo("u1", "unsplash");
  p.photographer = "Ann\nLee|Studio";
  // The order is address, photographer, profile, width, height, source. The line break and the bar
  // in the name each become one space, so the value still splits into six fields.
  EXPECT_EQ(stock_value(p),
            "https://images.example/u1?ixid=1|Ann Lee Studio|https://unsplash.example/@ann|4000|3000|unsplash");
  auto px = photo("9 9", "pixabay");
  // A Pixabay photo is stored under its file name instead of its address. The id "9 9" loses its
  // space, hence the digest in the name.
  EXPECT_EQ(stock_value(px),
            "quillmere-pixabay-99_95a6cd5685f2c790.jpg|Ann Lee|https://unsplash.example/@ann|4000|3000|pixabay");
}

TEST(StockRules, AltTextBecomesALiteralLiquidReads) {
  const struct {
    std::string alt;
    std::string literal;
  } cases[] = {
      {"", "\"\""},
      {"A bed", "\"A bed\""},
      {"It's \"cozy\"", "\"It's ”cozy”\""},
      {"The \"Aurora\" lamp", "'The \"Aurora\" lamp'"},
      {"back\\slash", "\"back\\slash\""},
      {"two\nlines\tand\rtabs", "\"two lines and tabs\""},
      {"50%} off %}%}", "\"50% } off % }% }\""},
      {std::string("bell\x07 nul") + '\0' + "\x7f\u0085end", "\"bell nulend\""},
  };
  // Liquid strings have no escapes, so the quote marks are chosen by the content: double ones by
  // default, single ones when the text holds only double quotes, and with both kinds the inner
  // double quotes become ”. A backslash stays as it is. "%}" would end the surrounding tag, so it
  // is split by a space. Line breaks and tabs become spaces, while other control characters vanish
  // without one.
  for (const auto& c : cases) EXPECT_EQ(liquid_string_literal(c.alt), c.literal) << c.alt;
}

TEST(StockRules, ResultsTextNamesShapesAndTheFirstSource) {
  std::vector<StockPhoto> photos = {photo("a", "pexels", 1200, 1000), photo("b", "unsplash", 1201, 1000),
                                    photo("c", "unsplash", 1000, 1201)};
  photos[1].alt = "";
  // A photo counts as square up to a ratio of 1.2: 1200×1000 still is, while 1201×1000 is
  // landscape and 1000×1201 portrait. The heading takes its source from the first photo alone, so
  // it says Pexels although the other two come from Unsplash.
  EXPECT_EQ(format_stock_results("silk bed", photos),
            "Photos for \"silk bed\" (from Pexels):\n"
            "1. id a: A bed (square, 1200×1000) by Ann Lee\n"
            "2. id b: no description (landscape, 1201×1000) by Ann Lee\n"
            "3. id c: A bed (portrait, 1000×1201) by Ann Lee\n"
            "Pick one that fits the store and this part of the page, then call use_image with its id.");
  EXPECT_EQ(format_stock_results("x y", {}), "No photos found for \"x y\". Try simpler words (a subject and a mood).");
  // Sizes near the top of the range don't overflow the shape test.
  EXPECT_NE(format_stock_results("q", std::vector{photo("d", "", 4294967295u, 4294967295u)}).find("(square, "),
            std::string::npos);
}

TEST(StockRules, PixabayAddresses) {
  const struct {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://pixabay.com/get/x.jpg", true},
      {"https://cdn.pixabay.com/photo/x.jpg", true},
      {"https://pixabay.com", true},
      {"https://pixabay.com?x=1", true},
      {"http://pixabay.com/x.jpg", false},
      {"HTTPS://pixabay.com/x.jpg", false},
      {"https://Pixabay.com/x.jpg", false},
      {"https://pixabay.com:443/x.jpg", false},
      {"https://user@pixabay.com/x.jpg", false},
      {"https://pixabay.com.evil.example/x.jpg", false},
      {"https://evilpixabay.com/x.jpg", false},
      {"https://.pixabay.com/x.jpg", false},
      {"https://evil.example\\.pixabay.com/x.jpg", false},
      {"https://evil.example\t.pixabay.com/x.jpg", false},
      {"", false},
  };
  // After the domain only the end, a slash or a question mark is seen to pass; a port, a user name
  // or a longer host is refused. A subdomain needs a name before its dot, made of ordinary host
  // characters: some URL readers take a backslash for a slash, which would make evil.example the
  // host.
  for (const auto& c : cases) EXPECT_EQ(is_pixabay_url(c.address), c.ok) << c.address;

  const struct {
    std::string type;
    bool ok;
  } types[] = {{"image/jpeg", true}, {"image/png; q=1", true}, {"image/png\t;x", true},   {"image/webp", false},
               {"", false},          {"Image/JPEG", false},    {"image/jp\x01eg", false}, {"text/html", false},
               {"image/pngé", false}};
  // Only the part before the semicolon counts, without the white space around it, and it must
  // match exactly, case included.
  for (const auto& t : types) EXPECT_EQ(is_pixabay_image_type(t.type), t.ok) << t.type;
}

// Each test gets its own temporary project, so an index written by one is never seen by another.
class StockIndex : public ::testing::Test {
 protected:
  fs::path index() const { return project / ".quillmere/images.json"; }
  TempDir project;
};

TEST_F(StockIndex, MovesAPhotoToTheEndAndKeepsForeignElements) {
  quillmere::testing::write_text(index(), R"([7, {"id": 3}, {"id":"a","note":"x"}, {"id":"b"}])");
  auto a = photo("a", "pexels");
  a.photographer = "Ann\nLee";  // as the service gave it, not cleaned
  // The old "a" is removed and a new one appended, so its "note" is gone. The number and the
  // object with a numeric id aren't photos this code knows, yet they stay where they were. The
  // time passed in becomes placedAt.
  stock_photo_index(project.path(), a, 1700000000);
  EXPECT_EQ(quillmere::testing::read_text(index()),
            "[\n  7,\n  {\n    \"id\": 3\n  },\n  {\n    \"id\": \"b\"\n  },\n  {\n    \"id\": \"a\",\n"
            "    \"photographer\": \"Ann\\nLee\",\n    \"placedAt\": 1700000000,\n"
            "    \"profileUrl\": \"https://unsplash.example/@ann\",\n    \"source\": \"pexels\",\n"
            "    \"url\": \"https://images.example/a?ixid=1\"\n  }\n]");
}

TEST_F(StockIndex, StartsEmptyOnlyWhenMissingAndKeepsABadFileAside) {
  // No file exists yet, so the list starts with this photo.
  stock_photo_index(project.path(), photo("a", "unsplash"), 5);
  EXPECT_TRUE(quillmere::testing::read_text(index()).starts_with("[\n  {\n    \"id\": \"a\""));

  // Three ways to be unreadable: valid JSON that isn't a list, JSON that breaks off, and bytes
  // that aren't text.
  for (const std::string& bad : std::vector<std::string>{"{}", "[1,", "\xff\xfe"}) {
    quillmere::testing::write_text(index(), bad);
    stock_photo_index(project.path(), photo("b", "unsplash"), 6);
    const auto text = quillmere::testing::read_text(index());
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"b\"")) << text;
    // The end of the kept file's name isn't known here, so it is found by its prefix and by
    // holding exactly the bad bytes.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(project / ".quillmere")) {
      if (entry.path().filename().string().starts_with("images.json.unreadable-") &&
          quillmere::testing::read_text(entry.path()) == bad) {
        kept = true;
        fs::remove(entry.path());
      }
    }
    EXPECT_TRUE(kept) << "the old content is kept aside: " << bad;
  }
}

// A loopback HTTPS server whose certificate names Pixabay's domain and a
// subdomain; libcurl sends both names to it.
class PixabayDownload : public ::testing::Test {
 protected:
  // The addresses under test carry the real host names and no port, as the address rule demands.
  // connect_to changes only where libcurl connects, and ca_file lets the server's own certificate
  // pass verification.
  PixabayDownloadOptions options() const {
    PixabayDownloadOptions o;
    o.ca_file = server.ca_file();
    o.connect_to = {server.connect_to(PIXABAY_DOMAIN), server.connect_to("cdn." + std::string(PIXABAY_DOMAIN))};
    return o;
  }
  std::string at(const std::string& path, bool cdn = false) const {
    return "https://" + std::string(cdn ? "cdn." : "") + std::string(PIXABAY_DOMAIN) + path;
  }
  Result<std::string> download(const std::string& path) { return download_pixabay_image(at(path), options()); }
  static Reply image(std::string body, std::string type = "image/jpeg") {
    return Reply::text(200, std::move(body), type);
  }
  // The target may be a full address or only a path; the redirect test uses both.
  static Reply redirect(std::string to) {
    Reply r = Reply::text(302, "moved");
    r.headers = {{"Location", std::move(to)}};
    return r;
  }

  quillmere::testing::FakeService server{{std::string(PIXABAY_DOMAIN), "cdn." + std::string(PIXABAY_DOMAIN)}};
};

TEST_F(PixabayDownload, RefusesOtherAddressesBeforeConnecting) {
  // The third address names the port the server really listens on, and is refused all the same.
  // The empty request list below shows that no address got as far as a request.
  for (const std::string& address : std::vector<std::string>{
           "http://" + std::string(PIXABAY_DOMAIN) + "/a.jpg", "https://me@" + std::string(PIXABAY_DOMAIN) + "/a.jpg",
           "https://" + std::string(PIXABAY_DOMAIN) + ":" + std::to_string(server.port()) + "/a.jpg",
           "https://PIXABAY.COM/a.jpg", "https://127.0.0.1/a.jpg"}) {
    EXPECT_EQ(download_pixabay_image(address, options()).error(), "not a Pixabay image") << address;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PixabayDownload, FollowsTwoRedirectsInsideTheDomainOnly) {
  // /a.jpg leads to /b.jpg on the cdn host, and from there a bare path leads to /c.jpg. That path
  // is resolved against the host that sent it, so /c.jpg is asked of the cdn host as well.
  server.reply("/a.jpg", redirect(at("/b.jpg", true)));
  server.reply("/b.jpg", redirect("/c.jpg"));
  server.reply("/c.jpg", image("JPEGDATA"));
  server.reply("/d.jpg", redirect("/a.jpg"));
  server.reply("/out.jpg", redirect("https://images.example/x.jpg"));

  EXPECT_EQ(download("/a.jpg").value_or("?"), "JPEGDATA");
  EXPECT_EQ(server.count("/b.jpg"), 1u);
  EXPECT_EQ(server.requests_to("/b.jpg")[0].header("Host"), "cdn." + std::string(PIXABAY_DOMAIN));
  EXPECT_EQ(server.requests_to("/c.jpg")[0].header("Host"), "cdn." + std::string(PIXABAY_DOMAIN));

  // Forgets the first download, whose request for /c.jpg would spoil the zero count below. From
  // /d.jpg the two allowed redirects reach /a.jpg and /b.jpg, so the 302 from /b.jpg is returned
  // as the answer.
  server.clear_requests();
  EXPECT_EQ(download("/d.jpg").error(), "Pixabay answered 302") << "a third redirect is the answer";
  EXPECT_EQ(server.count("/c.jpg"), 0u);
  // Even a first redirect isn't followed when it leaves the domain.
  EXPECT_EQ(download("/out.jpg").error(), "Pixabay answered 302");
  server.reply("/gone.jpg", Reply::text(404, "no"));
  EXPECT_EQ(download("/gone.jpg").error(), "Pixabay answered 404");
}

TEST_F(PixabayDownload, TakesOnlyJpegAndPngImages) {
  const struct {
    std::string type;
    bool ok;
  } cases[] = {{"image/jpeg", true}, {"image/png; q=1", true}, {"image/webp", false}, {"", false}};
  for (const auto& c : cases) {
    server.reply("/x", image("IMG", c.type));
    auto bytes = download("/x");
    if (c.ok) {
      EXPECT_EQ(bytes.value_or("?"), "IMG") << c.type;
    } else {
      // An accepted image turns into "ok", so error() is never read from a result that holds a
      // value.
      EXPECT_EQ(bytes ? std::string("ok") : bytes.error(), "not an image") << c.type;
    }
  }
  server.reply("/empty", image(""));
  EXPECT_EQ(download("/empty").error(), "the image is empty");
}

TEST_F(PixabayDownload, HoldsAtMostFifteenMebibytes) {
  server.reply("/max", image(std::string(MAX_PIXABAY_IMAGE_BYTES, 'x')));
  // The limit itself is still allowed; the cases below go one byte over it.
  EXPECT_EQ(download("/max").value_or("").size(), MAX_PIXABAY_IMAGE_BYTES);

  // Announced but never sent: only the declared length can tell.
  Reply declared = image(std::string(MAX_PIXABAY_IMAGE_BYTES + 1, 'x'));
  declared.cut_after = 0;
  server.reply("/declared", declared);
  EXPECT_EQ(download("/declared").error(), "the image is too big");

  // Chunked, so only the running total can tell; the rest is never sent.
  const std::string piece(1024 * 1024, 'x');
  // Fifteen pieces of 1 MiB make 15,728,640 bytes, and the "y" is one more. The last chunk comes
  // only after 60 seconds, so finishing within 20 shows the download stopped without waiting for
  // it.
  std::vector<quillmere::testing::Chunk> chunks(15, {piece, 0ms});
  chunks.push_back({"y", 0ms});
  chunks.push_back({"never read", 60s});
  server.reply("/chunked", Reply::streamed(chunks, "image/png"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(download("/chunked").error(), "the image is too big");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(PixabayDownload, GivesUpAtItsTimeLimit) {
  Reply slow = image("IMG");
  slow.delay = 60s;
  server.reply("/slow", slow);
  auto o = options();
  // The reply would take 60 seconds. The 10 seconds allowed below are far above the limit of 300
  // ms, which leaves room for a busy machine but not for waiting the reply out.
  o.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto bytes = download_pixabay_image(at("/slow"), o);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().find("time"), std::string::npos) << bytes.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace quillmere::agent
