// The preview operations of the agent's checks over a stand-in preview whose
// scripts, waits, pictures, place and zoom the test sees.
#include "preview/scripting.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "quillmere/text/base64.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;

// Keeps one log across scripts, captures, placing, zoom and navigation, so a test can check the
// order between different kinds of call. Waits, stills and placed bounds have lists of their own.
// Nothing here sleeps or draws, and a test steers the outcome by setting the public fields before
// the call.
class StandInPreview final : public agent::Preview {
 public:
  // One flag drives both abilities, so the tests cover a preview that can do both or neither.
  bool can_capture() const override { return scripts; }
  bool can_script() const override { return scripts; }
  std::optional<std::string> preview_url() override {
    if (!open) return std::nullopt;
    return "/";
  }
  Status navigate_preview(std::string_view path) override {
    log.push_back("navigate " + std::string(path));
    return {};
  }
  Status reload_preview() override { return reload_and_wait(*this); }
  Result<agent::Picture> capture_preview(double width) override {
    // The call is logged before the failure checks, so a refused capture still appears in the log.
    // The width goes through JSON, which prints 800 as 800.0; the expected texts carry that form.
    log.push_back("capture " + nlohmann::json(width).dump());
    if (!scripts) return fail(std::string(agent::CAPTURE_UNAVAILABLE));
    if (pictures_fail) return fail("snapshot failed");
    return agent::Picture{
        "image/jpeg", text::base64_encode("jpeg@" + nlohmann::json(width).dump() + "#" + std::to_string(++pictures))};
  }
  // Records the wait and returns at once, so the tests can check exact durations without spending
  // them.
  void settle(std::chrono::milliseconds duration) override { waits.push_back(duration); }

  bool is_open() override { return open; }
  Result<std::string> eval_preview_script(std::string_view script) override {
    // Returns before anything is logged, unlike capture_preview. An empty log in a test with
    // scripts off therefore says nothing about scripts that were tried through this method.
    if (!scripts) return fail(std::string(agent::CAPTURE_UNAVAILABLE));
    const std::string text(script);
    // The two long scripts are logged under short names, which keeps the expected logs readable;
    // other scripts appear word for word.
    log.push_back(text == page_facts_script() ? "facts" : text == section_hash_script() ? "hashes" : text);
    if (auto it = answers.find(text); it != answers.end()) {
      if (it->second.empty()) return fail("script failed");
      // The answer is copied out before pop_front destroys the front element.
      auto answer = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      return answer;
    }
    // Plain scrolls succeed without a prepared answer. A script that has none and isn't a scroll
    // fails, which some tests below depend on.
    if (text.starts_with("window.scrollTo")) return std::string();
    return fail("unexpected script");
  }
  // Works whatever the scripts flag says, because it returns no result from the page. Reloading a
  // preview that can't report script results goes through here.
  Status run_preview_script(std::string_view script) override {
    log.push_back("run " + std::string(script));
    return {};
  }
  Result<agent::PreviewBounds> preview_bounds() override {
    if (bounds_error) return fail(*bounds_error);
    return bounds;
  }
  Status set_preview_bounds(const agent::PreviewBounds& b) override {
    // Only the size goes into the log. The position is checked through placed, which keeps the
    // full bounds of each call.
    log.push_back("bounds " + nlohmann::json(b.width).dump() + "x" + nlohmann::json(b.height).dump());
    bounds = b;
    placed.push_back(b);
    return {};
  }
  void show_still(const std::optional<agent::Picture>& picture) override {
    // A nullopt entry means the still was taken away. The picture is decoded again, so tests
    // compare the readable content that capture_preview made.
    stills.push_back(picture ? std::optional(*text::base64_decode(picture->base64)) : std::nullopt);
  }
  Result<double> preview_zoom() override { return zoom; }
  Status set_preview_zoom(double z) override {
    log.push_back("zoom " + nlohmann::json(z).dump());
    zoom = z;
    return {};
  }

  // Answers by script text; each answer list is used in order, its last
  // answer kept; an empty list fails the script.
  void answer(std::string_view script, std::deque<std::string> texts) { answers[std::string(script)] = std::move(texts); }

  bool open = true;
  bool scripts = true;
  bool pictures_fail = false;
  int pictures = 0;
  agent::PreviewBounds bounds{10, 20, 1280, 800};
  double zoom = 1;
  std::optional<std::string> bounds_error;
  std::map<std::string, std::deque<std::string>> answers;
  std::vector<std::string> log;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<agent::PreviewBounds> placed;
  std::vector<std::optional<std::string>> stills;
};

using Waits = std::vector<std::chrono::milliseconds>;
using Log = std::vector<std::string>;

// Waiting is asked for in two of these calls, yet no wait is recorded: the open check has to come
// before any settling, or a closed preview would hold the agent up for nothing.
TEST(PreviewScripting, AClosedPreviewAnswersNothingAtOnce) {
  StandInPreview preview;
  preview.open = false;
  EXPECT_EQ(section_hashes(preview, true).error(), "The preview isn't open.");
  EXPECT_EQ(reload_and_wait(preview).error(), "The preview isn't open.");
  EXPECT_EQ(read_page_facts(preview, true).error(), "The preview isn't open.");
  EXPECT_FALSE(inspect_page(preview, std::nullopt));
  EXPECT_TRUE(preview.waits.empty());
  EXPECT_TRUE(preview.log.empty());
}

TEST(PreviewScripting, APreviewWithoutScriptResultsEndsEachOperationAsExpected) {
  StandInPreview preview;
  preview.scripts = false;
  EXPECT_FALSE(section_hashes(preview, true));
  // The settling wait comes before the script is tried, so it is spent even though the hashes then
  // can't be read.
  EXPECT_EQ(preview.waits, Waits{1500ms});
  preview.waits.clear();
  EXPECT_FALSE(preview_scroll(preview, 300.0));  // nothing scrolled, no picture
  EXPECT_TRUE(preview.log.empty());
  EXPECT_TRUE(reload_and_wait(preview));
  EXPECT_EQ(preview.log, Log{"run location.reload()"});
  // The reload itself works here, but the load state can't be read afterwards. After the usual 600
  // ms a fixed 3000 ms wait takes the place of polling, and the reload still counts as done.
  EXPECT_EQ(preview.waits, (Waits{600ms, 3000ms}));
  preview.waits.clear();
  EXPECT_FALSE(inspect_page(preview, "/"));
  EXPECT_TRUE(preview.waits.empty());
}

TEST(PreviewScripting, SectionHashesReadTheScriptsJson) {
  StandInPreview preview;
  // The first call gets sound JSON and the second gets text that doesn't parse, which must come
  // back as a failure and not as an exception.
  preview.answer(section_hash_script(), {R"({"path":"/","scrollY":0,"viewHeight":800,"sections":[]})", "not json"});
  auto snapshot = section_hashes(preview, false);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["path"], "/");
  EXPECT_TRUE(preview.waits.empty());
  EXPECT_FALSE(section_hashes(preview, false));
}

TEST(PreviewScripting, ReloadReadsTheLoadStateUntilComplete) {
  StandInPreview preview;
  preview.answer("document.readyState", {"loading", "interactive", "complete"});
  EXPECT_TRUE(reload_and_wait(preview));
  // After the first 600 ms the state is read three times. The first two reads aren't complete and
  // cost 150 ms each; the third ends the loop with no further wait.
  EXPECT_EQ(preview.waits, (Waits{600ms, 150ms, 150ms}));

  StandInPreview slow;
  slow.answer("document.readyState", {"loading"});
  EXPECT_TRUE(reload_and_wait(slow));
  // A page that never completes is read 20 times and then accepted, so the reload succeeds instead
  // of hanging.
  EXPECT_EQ(std::count(slow.log.begin(), slow.log.end(), "document.readyState"), 20);
}

// The present position is read before the scroll, because it is the only record of where to return
// to. The picture is taken at 800 wide whatever the view's own width, which is 1280 here.
TEST(PreviewScripting, PreviewScrollPicturesTheTargetAndScrollsBack) {
  StandInPreview preview;
  preview.answer("String(window.scrollY)", {"640"});
  const auto picture = preview_scroll(preview, 1200.5);
  ASSERT_TRUE(picture);
  EXPECT_EQ(*picture, "jpeg@800.0#1");
  EXPECT_EQ(preview.log, (Log{"String(window.scrollY)", "window.scrollTo(0, 1200.5); ''", "capture 800.0",
                              "window.scrollTo(0, 640.0); ''"}));
  EXPECT_EQ(preview.waits, Waits{300ms});

  preview.log.clear();
  ASSERT_TRUE(preview_scroll(preview, std::string("a\"b'); alert(1) //")));
  EXPECT_EQ(preview.log[1],
            "(function () { var e = document.getElementById(\"a\\\"b'); alert(1) //\"); if (e) e.scrollIntoView(); "
            "return ''; })()");

  preview.pictures_fail = true;
  preview.log.clear();
  EXPECT_FALSE(preview_scroll(preview, 0.0));
  EXPECT_EQ(preview.log.back(), "window.scrollTo(0, 640.0); ''");  // scrolled back all the same
}

// The count is the page height divided by the view height, rounded up and held between 1 and 4.
// 2000 over 800 is 2.5 and gives 3; 8000 over 800 is 10 and gives 4. A height that isn't a number
// or a view height of zero gives 1, so there is always a picture.
TEST(PreviewScripting, ScreensCoverThePageUpToFour) {
  EXPECT_EQ(screen_count(500, 800), 1);
  EXPECT_EQ(screen_count(2000, 800), 3);
  EXPECT_EQ(screen_count(8000, 800), 4);
  EXPECT_EQ(screen_count(800, 800), 1);
  EXPECT_EQ(screen_count(0, 800), 1);
  EXPECT_EQ(screen_count(std::nan(""), 800), 1);
  EXPECT_EQ(screen_count(900, 0), 1);
}

TEST(PreviewScripting, DesktopFactsPictureEachScreenAt1024AndScrollBack) {
  StandInPreview preview;
  preview.answer(page_facts_script(), {R"({"width":1280,"height":2000,"overflow":[]})"});
  preview.answer("String(window.scrollY)", {"120"});
  auto reading = read_page_facts(preview, false);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->pictures, (std::vector<std::string>{"jpeg@1024.0#1", "jpeg@1024.0#2", "jpeg@1024.0#3"}));
  // At zoom 1 the view shows 800 px of page, so 2000 px takes three screens starting at 0, 800 and
  // 1600. The pictures are 1024 wide, not the view's 1280, and the last scroll returns to the 120
  // read at the start.
  EXPECT_EQ(preview.log, (Log{"facts", "String(window.scrollY)", "window.scrollTo(0, 0.0); ''", "capture 1024.0",
                              "window.scrollTo(0, 800.0); ''", "capture 1024.0", "window.scrollTo(0, 1600.0); ''",
                              "capture 1024.0", "window.scrollTo(0, 120.0); ''"}));
}

TEST(PreviewScripting, FactsWithoutANumericHeightGiveOneScreen) {
  StandInPreview preview;
  preview.answer(page_facts_script(), {R"({"height":"tall"})"});
  // The empty list makes the position script fail. The reading goes on regardless and returns to
  // the top.
  preview.answer("String(window.scrollY)", {});  // unreadable: 0
  auto reading = read_page_facts(preview, false);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->pictures.size(), 1u);
  EXPECT_EQ(preview.log.back(), "window.scrollTo(0, 0.0); ''");
}

TEST(PreviewScripting, ThePhoneIsLaidOut390WideAtZoomOneAndGivenBackItsPlace) {
  StandInPreview preview;
  preview.zoom = 0.5;  // a 640-pixel slot showing the page at 1280
  preview.bounds = {10, 20, 640, 400};
  preview.answer(page_facts_script(), {R"({"width":390,"height":1000})"});
  preview.answer("String(window.scrollY)", {"0"});
  auto reading = read_page_facts(preview, true);
  ASSERT_TRUE(reading) << reading.error();
  // 1000 px of page in a 400 px view: three screens, scrolled by 400 CSS px.
  EXPECT_EQ(reading->pictures.size(), 3u);
  // A picture of the view as the merchant sees it stands in its place first.
  EXPECT_EQ(preview.log[0], "capture 640.0");
  EXPECT_EQ(preview.log[1], "bounds 390.0x400.0");
  EXPECT_EQ(preview.log[2], "zoom 1.0");
  // Entries 3 to 5 are the facts, the scroll position and the scroll to 0, so the first page
  // picture comes at 6. The facts are read after placing and zooming because they depend on the
  // phone width.
  EXPECT_EQ(preview.log[6], "capture 390.0");
  EXPECT_EQ(preview.log[7], "window.scrollTo(0, 400.0); ''");
  EXPECT_EQ(preview.waits.front(), 900ms);
  // The phone is laid out away from the window, never over the merchant's preview.
  EXPECT_EQ(preview.placed.front(), (agent::PreviewBounds{AWAY_FROM_WINDOW_X, 20, 390, 400}));
  EXPECT_EQ(preview.bounds, (agent::PreviewBounds{10, 20, 640, 400}));
  EXPECT_EQ(preview.zoom, 0.5);
  // The still is shown once and then taken away. It used up picture number 1, so the page pictures
  // count from 2.
  EXPECT_EQ(preview.stills, (std::vector<std::optional<std::string>>{"jpeg@640.0#1", std::nullopt}));
}

TEST(PreviewScripting, TheDesktopViewHeightCountsInPagePixelsAtItsZoom) {
  StandInPreview preview;
  preview.zoom = 0.5;
  preview.bounds = {0, 0, 640, 400};  // 800 CSS px high
  preview.answer(page_facts_script(), {R"({"height":1600})"});
  preview.answer("String(window.scrollY)", {"0"});
  auto reading = read_page_facts(preview, false);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->pictures.size(), 2u);
  // A 400-pixel view at zoom 0.5 shows 400 / 0.5 = 800 CSS px, so 1600 px of page needs two
  // screens and the second starts at 800. Leaving the zoom out would give four screens in steps of
  // 400.
  EXPECT_EQ(preview.log[4], "window.scrollTo(0, 800.0); ''");
}

TEST(PreviewScripting, AFailedReadingStillGivesThePhoneViewBack) {
  StandInPreview preview;
  // An empty answer list makes the facts script fail after the view has already been moved and
  // resized, which is the point where giving it back matters.
  preview.answer(page_facts_script(), {});
  auto reading = read_page_facts(preview, true);
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error(), "script failed");
  EXPECT_EQ(preview.bounds.width, 1280);
  // The zoom is set last on the way back, after the bounds, even when the reading failed.
  EXPECT_EQ(preview.log.back(), "zoom 1.0");
  EXPECT_EQ(preview.stills.size(), 2u);
  EXPECT_EQ(preview.stills.back(), std::nullopt);

  StandInPreview failing_picture;
  failing_picture.answer(page_facts_script(), {R"({"height":10})"});
  failing_picture.answer("String(window.scrollY)", {"0"});
  // The still at the start fails as well, but that alone doesn't stop the reading. The error
  // reported is the one from the page pictures, and the bounds are still restored.
  failing_picture.pictures_fail = true;
  EXPECT_EQ(read_page_facts(failing_picture, true).error(), "snapshot failed");
  EXPECT_EQ(failing_picture.bounds.width, 1280);
  // Without a picture nothing stands in, so nothing is taken away either.
  EXPECT_TRUE(failing_picture.stills.empty());

  StandInPreview no_place;
  // The bounds are needed to work out the screens, so the error from reading them is passed on
  // unchanged.
  no_place.bounds_error = "the window is gone";
  EXPECT_EQ(read_page_facts(no_place, false).error(), "the window is gone");
}

TEST(PreviewScripting, InspectPageReadsBothWidthsAndGoesBackToThePath) {
  StandInPreview preview;
  // The desktop reading comes first and uses up the first answer; the phone reading gets the
  // second, which then stays.
  preview.answer(page_facts_script(), {R"({"width":1280,"height":10,"broken":["shopify-section-a"]})",
                                       R"({"width":390,"height":10,"overflow":["shopify-section-b"]})"});
  preview.answer("String(window.scrollY)", {"0"});
  auto look = inspect_page(preview, "/products/x");
  ASSERT_TRUE(look);
  EXPECT_EQ(look->desktop_facts["broken"][0], "shopify-section-a");
  EXPECT_EQ(look->phone_facts["overflow"][0], "shopify-section-b");
  EXPECT_EQ(look->desktop_pictures, std::vector<std::string>{"jpeg@1024.0#1"});
  // Picture 1 is the desktop screen and picture 2 the still shown while the phone is laid out, so
  // the phone screen is number 3.
  EXPECT_EQ(look->phone_pictures, std::vector<std::string>{"jpeg@390.0#3"});
  EXPECT_EQ(preview.log.back(), "navigate /products/x");
  EXPECT_EQ(preview.waits.front(), 500ms);

  StandInPreview unreadable;
  // The first answer is broken JSON. One unreadable reading is enough for no result, even though
  // the next answer would parse.
  unreadable.answer(page_facts_script(), {"{", "{}"});
  unreadable.answer("String(window.scrollY)", {"0"});
  EXPECT_FALSE(inspect_page(unreadable, std::nullopt));
}

}  // namespace
}  // namespace quillmere::desktop
