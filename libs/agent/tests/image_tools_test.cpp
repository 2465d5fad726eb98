// The photo tools against a fake host: find_image, use_image and save_image.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "golden.h"
#include "quillmere/agent/stock.h"
#include "quillmere/agent/tools/find_image.h"
#include "quillmere/agent/tools/save_image.h"
#include "quillmere/agent/tools/use_image.h"
#include "quillmere/agent/turn/calls.h"
#include "quillmere/testing/fake_host.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/base64.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using protocol::ApprovalEvent;
using protocol::Decision;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// Tests the photo tools on a temporary theme folder, with a fake host whose handlers supply search
// results and image bytes and whose lists record the calls. The first fixture wires one turn to
// the folder, the host, a recording sink and the pending approvals; the sink answers an approval
// request while the event is being delivered. Tests fill the turn's found photos by hand, call the
// tool, then compare the reply with the files on disk and the host's lists. The second fixture
// adds attachments for save_image, which needs neither turn nor host.
constexpr std::string_view kSnippet = "snippets/quillmere-stock-image.liquid";

// The alt text holds double quotes and the address a query string, so tests get awkward values by
// default. The address is on images.example; tests that download a pixabay photo put in one on the
// pixabay domain.
StockPhoto photo(std::string id, std::string source) {
  StockPhoto p;
  p.id = std::move(id);
  p.source = std::move(source);
  p.alt = "Linen sheets in \"warm\" morning light";
  p.width = 4000;
  p.height = 3000;
  p.url = "https://images.example/" + p.id + "?ixid=1";
  p.photographer = "Ann Lee";
  p.profile_url = "https://" + p.source + ".example/@ann";
  return p;
}

class ImageTools : public ::testing::Test {
 protected:
  // save_image fails when this folder is missing, as the last test shows, so each test starts with
  // it in place.
  void SetUp() override { fs::create_directories(project / "assets"); }

  // A fixed default time keeps results repeatable; tests about order or repeated use pass their
  // own.
  ToolOutput use(const Json& arguments, std::uint64_t now = 1700000000) { return use_image(turn, arguments, now); }
  bool exists(std::string_view rel) const { return fs::exists(project / rel); }
  std::vector<ApprovalEvent> approvals_asked() const { return sink.of<ApprovalEvent>(); }

  TempDir project;
  quillmere::testing::FakeHost host;
  PendingApprovals approvals;
  // While this is empty the sink ignores approval requests. A test in supervised mode must set it
  // before calling the tool, or the request gets no answer.
  std::optional<Decision> answer;
  // Plays the merchant. The tool must register its request with the pending approvals before it
  // emits the event, or take finds no sender here. ASSERT_TRUE works because the lambda returns
  // void; a failure leaves the lambda, not the test.
  quillmere::testing::RecordingSink sink{[this](const protocol::AgentEvent& event) {
    const auto* approval = std::get_if<ApprovalEvent>(&event);
    if (!approval || !answer) return;
    auto sender = approvals.take(approval->request_id);
    ASSERT_TRUE(sender.has_value());
    sender->send(*answer);
  }};
  // Declared last because it is built from the members above. In auto_ mode these tools write
  // without asking, so a test that wants a question changes the mode.
  TurnContext turn{project.path(), "shop-1", host, sink, approvals, ApprovalMode::auto_};
};

TEST_F(ImageTools, FindImageSendsOnlyUsableQueriesAndOrientations) {
  // An empty list, not a failure: a search that finds nothing is still ok and suggests simpler
  // words.
  host.on_find_images = [](const auto&) { return Result<std::vector<StockPhoto>>(std::vector<StockPhoto>{}); };
  FoundPhotos found;
  auto out = find_image(host, {{"query", " a "}}, found);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "Describe the photo in a few words.");
  // A query of the wrong type, or arguments that aren't an object, are refused before the host is
  // asked.
  EXPECT_FALSE(find_image(host, {{"query", 42}}, found).ok);
  EXPECT_FALSE(find_image(host, Json::array(), found).ok);
  EXPECT_TRUE(host.image_searches.empty());

  // An orientation the tool doesn't know doesn't fail the search; it is dropped and the host gets
  // none. The match is exact, so "Landscape" with a capital is dropped just like "square" and the
  // number 3.
  const struct {
    Json orientation;
    std::optional<std::string> sent;
  } cases[] = {{"squarish", "squarish"},
               {"square", std::nullopt},
               {"portrait", "portrait"},
               {"Landscape", std::nullopt},
               {3, std::nullopt}};
  for (const auto& c : cases) {
    // Cleared for each case, so that index 0 is this case's search.
    host.image_searches.clear();
    // The query is trimmed before it is sent and before it is quoted: " ab\n" becomes "ab" in both
    // places.
    out = find_image(host, {{"query", " ab\n"}, {"orientation", c.orientation}}, found);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.text, "No photos found for \"ab\". Try simpler words (a subject and a mood).");
    ASSERT_EQ(host.image_searches.size(), 1u);
    EXPECT_EQ(host.image_searches[0].query, "ab");
    EXPECT_EQ(host.image_searches[0].orientation, c.sent) << c.orientation;
  }
  // Two characters, not two bytes.
  host.image_searches.clear();
  // In UTF-8 "é" takes two bytes, so a minimum measured with size() would let it through.
  EXPECT_FALSE(find_image(host, {{"query", "é"}}, found).ok);
  EXPECT_TRUE(find_image(host, {{"query", "éé"}}, found).ok);
}

// Found photos are keyed by id alone, not by source. A p1 from pexels and a p1 from unsplash share
// one entry, and the later search replaces it.
TEST_F(ImageTools, FindImageRemembersPhotosAndALaterOneWins) {
  auto first = photo("p1", "pexels");
  auto second = photo("p1", "unsplash");
  second.photographer = "Bo";
  std::vector<std::vector<StockPhoto>> answers = {{first, photo("p2", "unsplash")}, {second}};
  // Hands out one prepared answer per call, from the front. A third call would read an empty
  // vector, so the handler is replaced before the next search.
  host.on_find_images = [&](const auto&) {
    auto a = answers.front();
    answers.erase(answers.begin());
    return Result<std::vector<StockPhoto>>(a);
  };
  FoundPhotos found;
  auto out = find_image(host, {{"query", "linen"}}, found);
  EXPECT_TRUE(out.ok);
  // One source is named for the whole list, although p2 comes from unsplash. Here p1, listed
  // first, is the pexels photo.
  EXPECT_TRUE(out.text.starts_with("Photos for \"linen\" (from Pexels):\n1. id p1: ")) << out.text;
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(find_image(host, {{"query", "linen"}}, found).ok);
  // Still two: the second answer overwrote p1 and left p2 from the first search in place.
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at("p1").photographer, "Bo");

  host.on_find_images = [](const auto&) {
    return Result<std::vector<StockPhoto>>(
        fail("Can't reach Quillmere. Check your internet connection and try again. (x)"));
  };
  out = find_image(host, {{"query", "linen"}}, found);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text,
            "Can't reach Quillmere. Check your internet connection and try again. (x) Leave the image settings for "
            "the merchant to fill, and say so in your summary.");
  // A failed search keeps the photos found before it, so ids already offered can still be used.
  EXPECT_EQ(found.size(), 2u);
}

// Of these three only the pixabay photo is copied into assets. The other two add no file of their
// own beyond the shared snippet.
TEST_F(ImageTools, UseImageAnswersForEachSource) {
  host.on_download_image = [](std::string_view) { return Result<std::string>("PIXABAY-JPEG"); };
  // The space in the id is left out of the file name, so "7 7" becomes 77 there, while the use
  // report to the host keeps the id as it was.
  auto pixabay = photo("7 7", "pixabay");
  pixabay.url = "https://cdn." + std::string(PIXABAY_DOMAIN) + "/photo/77_1280.jpg";
  auto unsplash = photo("u1", "unsplash");
  // A line break inside a name tests how the reply prints it; the expected form is in the golden
  // file.
  unsplash.photographer = "Ann\nLee";
  turn.found_photos = {{"u1", unsplash}, {"x1", photo("x1", "pexels")}, {"7 7", pixabay}};
  const struct {
    const char* id;
    const char* golden;
  } cases[] = {{"u1", "use_image_unsplash.txt"}, {"x1", "use_image_pexels.txt"}, {"7 7", "use_image_pixabay.txt"}};
  for (const auto& c : cases) {
    auto out = use({{"id", c.id}});
    EXPECT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, golden::golden_text(c.golden)) << c.golden;
  }
  EXPECT_EQ(host.images_used, (std::vector<std::string>{"u1", "x1", "7 7"}));
  EXPECT_EQ(read_text(project / "assets/quillmere-pixabay-77_137c9a52db534fe4.jpg"), "PIXABAY-JPEG");
  // The paths gather over all three calls, yet the snippet is listed once: the first call wrote it
  // and the later ones found it there.
  EXPECT_EQ(turn.changed_paths,
            (ChangedPaths{"assets/quillmere-pixabay-77_137c9a52db534fe4.jpg", std::string(kSnippet)}));
  EXPECT_EQ(read_text(project / kSnippet), std::string(STOCK_IMAGE_SNIPPET()));
  EXPECT_TRUE(approvals_asked().empty()) << "only supervised mode asks";
}

TEST_F(ImageTools, UseImageWritesTheSnippetOnceAndDownloadsACopyOnce) {
  int downloads = 0;
  host.on_download_image = [&](std::string_view) {
    ++downloads;
    return Result<std::string>("PNG");
  };
  // The slashes and dots in this id would be read as folders in a path. They are dropped from the
  // file name, which leaves abcx.
  auto p = photo("abc/../x", "pixabay");
  // The extension comes from the address without its query, in lower case: x.PNG?dl=1 gives .png.
  p.url = "https://" + std::string(PIXABAY_DOMAIN) + "/get/x.PNG?dl=1";
  turn.found_photos = {{p.id, p}};
  auto first = use({{"id", p.id}});
  // The later time makes no difference to the file name, so the copy saved by the first call is
  // found and used again.
  auto second = use({{"id", p.id}}, 1700000100);
  ASSERT_TRUE(first.ok && second.ok) << first.text << second.text;
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(exists("assets/quillmere-pixabay-abcx_d32b4666bf329f24.png"));
  EXPECT_NE(first.text.find(" Saved it in the theme as assets/quillmere-pixabay-abcx_d32b4666bf329f24.png. (Added " +
                            std::string(kSnippet) + ", which shows it with its credit.)\n"),
            std::string::npos);
  // The line break straight after the file name shows that nothing follows it there. The bracketed
  // note is given only by a call that wrote the snippet.
  EXPECT_NE(second.text.find(" Saved it in the theme as assets/quillmere-pixabay-abcx_d32b4666bf329f24.png.\n"),
            std::string::npos);
  EXPECT_EQ(second.text.find("(Added"), std::string::npos);

  // A snippet the merchant changed stays as it is; a deleted one comes back.
  write_text(project / kSnippet, "mine");
  EXPECT_TRUE(use({{"id", p.id}}).ok);
  // Whether to write depends on the file being there, not on its text.
  EXPECT_EQ(read_text(project / kSnippet), "mine");
  fs::remove(project / kSnippet);
  EXPECT_NE(use({{"id", p.id}}).text.find("(Added "), std::string::npos);
  EXPECT_EQ(read_text(project / kSnippet), std::string(STOCK_IMAGE_SNIPPET()));
}

TEST_F(ImageTools, UseImageIndexesPhotosInOrder) {
  turn.found_photos = {{"a", photo("a", "unsplash")}, {"b", photo("b", "pexels")}};
  ASSERT_TRUE(use({{"id", "a"}}, 10).ok);
  ASSERT_TRUE(use({{"id", "b"}}, 20).ok);
  // Placing a photo again moves its entry to the end with the new time instead of adding a second
  // one: a, b, a leaves b, then a with placedAt 30.
  ASSERT_TRUE(use({{"id", "a"}}, 30).ok);
  const auto index = Json::parse(read_text(project / ".quillmere/images.json"));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0]["id"], "b");
  EXPECT_EQ(index[1]["id"], "a");
  EXPECT_EQ(index[1]["placedAt"], 30);
}

// The order of work in use_image matters here. The id and address checks and the download come
// before the snippet is written, and the index and the use report come after it, so each failure
// below leaves no index entry and no report.
TEST_F(ImageTools, FailuresBeforeTheWritesChangeNothing) {
  // Both h and u are on the right domain and still refused: one is plain http, the other has a
  // user name in front of the host.
  auto http = photo("h", "pixabay");
  http.url = "http://" + std::string(PIXABAY_DOMAIN) + "/x.jpg";
  auto user = photo("u", "pixabay");
  user.url = "https://me@" + std::string(PIXABAY_DOMAIN) + "/x.jpg";
  auto fine = photo("f", "pixabay");
  fine.url = "https://" + std::string(PIXABAY_DOMAIN) + "/x.jpg";
  turn.found_photos = {{"h", http}, {"u", user}, {"f", fine}, {"s", photo("s", "unsplash")}};

  // Looks at the places where use_image leaves a mark. It runs after one failing call after
  // another on the same fixture, so a trace left by an earlier one would show up too.
  const auto nothing_changed = [&](const ToolOutput& out, const std::string& text) {
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, text);
    EXPECT_FALSE(exists(kSnippet));
    EXPECT_FALSE(exists(".quillmere/images.json"));
    EXPECT_TRUE(host.images_used.empty());
    EXPECT_TRUE(turn.changed_paths.empty());
  };
  nothing_changed(use({{"id", "nope"}}), "Use an id from this request's find_image results.");
  // An id of the wrong type and a missing id get the same reply as an unknown one.
  nothing_changed(use({{"id", 7}}), "Use an id from this request's find_image results.");
  nothing_changed(use(Json::object()), "Use an id from this request's find_image results.");
  nothing_changed(use({{"id", "h"}}), "This photo can't be downloaded. Pick another.");
  nothing_changed(use({{"id", "u"}}), "This photo can't be downloaded. Pick another.");
  // Both refused addresses were turned down before the host was asked to fetch them.
  EXPECT_TRUE(host.downloads.empty());

  // The host's reason for the failure is passed on in brackets in the reply.
  host.on_download_image = [](std::string_view) { return Result<std::string>(fail("not an image")); };
  nothing_changed(use({{"id", "f"}}),
                  "Couldn't download the photo (not an image). Try another one, or leave the image for the merchant "
                  "to pick.");

  // The snippet can't be written: the call fails rather than hand back a
  // render tag for a missing file.
  write_text(project / "snippets", "a file where the folder should be");
  // An unsplash photo needs no copy, so the snippet is the first file this call tries to write.
  const auto out = use({{"id", "s"}});
  EXPECT_FALSE(out.ok);
  // Only the start is compared, because what follows the colon is the reason for the failed write.
  EXPECT_TRUE(out.text.starts_with("Couldn't add snippets/quillmere-stock-image.liquid: ")) << out.text;
  EXPECT_FALSE(exists(".quillmere/images.json"));
  EXPECT_TRUE(host.images_used.empty());
  EXPECT_TRUE(turn.changed_paths.empty());

  // A link in the way is refused by the path guard.
  fs::remove(project / "snippets");
  // The link leads to assets, inside the same project, and is still refused: the guard goes by the
  // link itself, not by where it points.
  fs::create_directory_symlink(project / "assets", project / "snippets");
  EXPECT_EQ(use({{"id", "s"}}).text,
            "“snippets/quillmere-stock-image.liquid” goes through a link; links aren't followed.");
}

TEST_F(ImageTools, AFailedReportStillPlacesThePhoto) {
  // The fake host drops the report as the desktop host drops a failed one.
  turn.found_photos = {{"s", photo("s", "unsplash")}};
  auto out = use({{"id", "s"}});
  EXPECT_TRUE(out.ok);
  // The host's use_image returns nothing, so the tool has no failure to act on and the index is
  // written either way.
  EXPECT_EQ(host.images_used, std::vector<std::string>{"s"});
  EXPECT_TRUE(exists(".quillmere/images.json"));
}

TEST_F(ImageTools, SupervisedModeAsksBeforeWritingFiles) {
  turn.approval_mode = ApprovalMode::supervised;
  host.on_download_image = [](std::string_view) { return Result<std::string>("JPEG"); };
  auto p = photo("9", "pixabay");
  p.url = "https://" + std::string(PIXABAY_DOMAIN) + "/x.jpg";
  turn.found_photos = {{"9", p}, {"s", photo("s", "unsplash")}};

  // Must be set before the call, since the sink answers during it.
  answer = Decision::deny();
  auto out = use({{"id", "9"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, DECLINED_TEXT);
  ASSERT_EQ(approvals_asked().size(), 1u);
  EXPECT_EQ(approvals_asked()[0].tool, "Photos");
  EXPECT_EQ(approvals_asked()[0].title, "Add the photo by Ann Lee to your theme");
  // The question shows a plain name. The copies saved in the tests above have a longer one, with
  // an extra part before the extension.
  EXPECT_EQ(approvals_asked()[0].path, "assets/quillmere-pixabay-9.jpg");
  EXPECT_FALSE(approvals_asked()[0].risky);
  // The question comes before the download, so a denial costs no fetch and leaves no file.
  EXPECT_TRUE(host.downloads.empty());
  EXPECT_FALSE(exists(kSnippet));
  EXPECT_FALSE(exists(".quillmere/images.json"));
  EXPECT_TRUE(host.images_used.empty());

  answer = Decision::allow();
  EXPECT_TRUE(use({{"id", "s"}}).ok);
  ASSERT_EQ(approvals_asked().size(), 2u);
  // The pixabay photo was asked about under its assets path. This one saves no copy, so the
  // snippet is named instead.
  EXPECT_EQ(approvals_asked()[1].path, kSnippet) << "the first file it writes";
  EXPECT_TRUE(exists(kSnippet));

  // Nothing left to write: nothing to ask.
  EXPECT_TRUE(use({{"id", "s"}}).ok);
  // The count covers the whole test: one request denied and one allowed. The snippet is now in
  // place and the photo needs no copy, so the last call asked nothing.
  EXPECT_EQ(approvals_asked().size(), 2u);
}

class SaveImage : public ImageTools {
 protected:
  // Encodes the raw bytes as base64, the form in which save_image reads an image's data.
  static workspace::Attachment image(std::string name, std::string mime, std::string bytes) {
    workspace::Attachment a;
    a.name = std::move(name);
    a.kind = workspace::AttachmentKind::Image;
    a.mime = std::move(mime);
    a.data = text::base64_encode(bytes);
    return a;
  }
  ToolOutput save(const Json& arguments) { return save_image(project.path(), arguments, attachments); }

  // The sizes fix how the reply counts KB: 1023 bytes give 0 KB and 2048 give 2 KB, so the size is
  // rounded down. The second logo.png shows which one wins when two share a name.
  std::vector<workspace::Attachment> attachments = {
      image("logo.png", "image/png", std::string(1023, 'p')),
      image("shot.jpg", "image/jpeg", std::string(2048, 'j')),
      image("logo.png", "image/png", "second"),
  };
};

TEST_F(SaveImage, ChecksEachRuleInTurn) {
  workspace::Attachment note;
  note.name = "notes.txt";
  note.kind = workspace::AttachmentKind::Text;
  note.data = "hello";
  // A text attachment doesn't count as an image: asked for by its exact name, it gets the same
  // reply as a name that isn't attached.
  attachments.push_back(note);
  auto broken = image("broken.png", "image/png", "");
  // Set after the helper has run, because the helper would have encoded it into valid base64.
  broken.data = "not base64!";
  attachments.push_back(broken);
  write_text(project / "assets/taken.png", "old");

  // Rows run in order on one folder, so a row that saves a file takes that name from the rows
  // after it. Image names are matched by exact case: "Logo.png" doesn't find logo.png.
  const struct {
    Json arguments;
    std::string text;
    bool ok;
  } cases[] = {
      {{{"path", "assets/a.png"}}, "missing “image”", false},
      {{{"image", 5}, {"path", "assets/a.png"}}, "missing “image”", false},
      {{{"image", "Logo.png"}, {"path", "assets/a.png"}}, "No attached image is named “Logo.png”.", false},
      {{{"image", "notes.txt"}, {"path", "assets/a.png"}}, "No attached image is named “notes.txt”.", false},
      {{{"image", "logo.png"}}, "missing “path”", false},
      {{{"image", "logo.png"}, {"path", "assets/img/hero.png"}},
       "Save images as assets/<name>.png, .jpg, .gif or .webp.",
       false},
      {{{"image", "logo.png"}, {"path", "sections/hero.png"}},
       "Save images as assets/<name>.png, .jpg, .gif or .webp.",
       false},
      {{{"image", "logo.png"}, {"path", "assets/hero"}},
       "Save images as assets/<name>.png, .jpg, .gif or .webp.",
       false},
      {{{"image", "logo.png"}, {"path", "Assets/hero.png"}},
       "Save images as assets/<name>.png, .jpg, .gif or .webp.",
       false},
      {{{"image", "logo.png"}, {"path", "assets/hero.svg"}},
       "Save images as assets/<name>.png, .jpg, .gif or .webp.",
       false},
      {{{"image", "logo.png"}, {"path", "assets/hero.jpg"}},
       "This image is a .png file; save it with that extension.",
       false},
      {{{"image", "shot.jpg"}, {"path", "assets/hero.webp"}},
       "This image is a .jpg file; save it with that extension.",
       false},
      {{{"image", "logo.png"}, {"path", "assets/../x.png"}},
       "Save images as assets/<name>.png, .jpg, .gif or .webp.",
       false},
      {{{"image", "logo.png"}, {"path", "assets/.."}}, "Save images as assets/<name>.png, .jpg, .gif or .webp.", false},
      {{{"image", "logo.png"}, {"path", "assets/taken.png"}},
       "assets/taken.png already exists; choose a new name.",
       false},
      {{{"image", "broken.png"}, {"path", "assets/broken.png"}},
       "The attached image “broken.png” couldn't be read; ask the merchant to attach it again.",
       false},
      {{{"image", "logo.png"}, {"path", " ./assets/Hero.PNG "}},
       "Saved assets/Hero.PNG (0 KB). Use it with {{ 'Hero.PNG' | asset_url }}.",
       true},
      {{{"image", "shot.jpg"}, {"path", "assets/hero.jpeg"}},
       "Saved assets/hero.jpeg (2 KB). Use it with {{ 'hero.jpeg' | asset_url }}.",
       true},
      {{{"image", "shot.jpg"}, {"path", "./././assets/shot.jpg"}},
       "Saved assets/shot.jpg (2 KB). Use it with {{ 'shot.jpg' | asset_url }}.",
       true},
  };
  // A path is trimmed and its leading ./ steps are removed, however many there are; what remains
  // must be a single name directly in assets. The extension must fit the image's type but may
  // differ in case, so Hero.PNG is accepted and keeps its capitals, and .jpeg is as good as .jpg
  // for a JPEG.
  for (const auto& c : cases) {
    const auto out = save(c.arguments);
    EXPECT_EQ(out.text, c.text) << c.arguments.dump();
    EXPECT_EQ(out.ok, c.ok) << c.arguments.dump();
  }
  EXPECT_EQ(read_text(project / "assets/Hero.PNG"), std::string(1023, 'p')) << "the first image of that name";
  EXPECT_EQ(read_text(project / "assets/taken.png"), "old");
  // These names come from refused rows. A refusal, also one for data that can't be decoded, must
  // not leave an empty file behind.
  EXPECT_FALSE(exists("assets/broken.png"));
  EXPECT_FALSE(exists("assets/a.png"));
  EXPECT_FALSE(exists("assets/hero.jpg"));

  // Saving twice: the second call leaves the first file as it was.
  EXPECT_EQ(save({{"image", "shot.jpg"}, {"path", "assets/shot.jpg"}}).text,
            "assets/shot.jpg already exists; choose a new name.");
  // The file was made by the last row of the table, so the call above is already the second save
  // to that name.
  EXPECT_EQ(read_text(project / "assets/shot.jpg"), std::string(2048, 'j'));
}

TEST_F(SaveImage, NeedsTheAssetsFolderAndNoImagesMeansNoMatch) {
  fs::remove_all(project / "assets");
  auto out = save({{"image", "logo.png"}, {"path", "assets/logo.png"}});
  EXPECT_FALSE(out.ok);
  // save_image doesn't create the assets folder, so the write fails and the reply is the system's
  // own error text.
  EXPECT_EQ(out.text, "No such file or directory");
  EXPECT_FALSE(exists("assets"));
  attachments.clear();
  // The folder is still missing, yet the reply is about the name: the image is looked up before
  // anything is written.
  EXPECT_EQ(save({{"image", "logo.png"}, {"path", "assets/logo.png"}}).text, "No attached image is named “logo.png”.");
}

}  // namespace
}  // namespace quillmere::agent::tools
