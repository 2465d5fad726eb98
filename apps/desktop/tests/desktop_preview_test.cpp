// The desktop preview over the fake shell: every call reaches the web view
// "preview" of the window "main" on the main thread, pictures become JPEGs of
// the width asked for, and a closed preview answers at once.
#include "preview/desktop_preview.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "preview/scripting.h"
#include "quillmere/shell/fake_shell.h"
#include "quillmere/text/base64.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;

// A PNG of `width` x `height` pixels, half transparent.
std::string png(int width, int height) {
  // The picture has an alpha channel, which JPEG can't store, so the preview's conversion has to
  // cope with it.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  // The colour is RGBA: the last byte, 0x80, is 128 of 255, about half opaque.
  gdk_pixbuf_fill(pixbuf, 0x3366ff80);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  // PNG data contains zero bytes, so the length has to be given; building from the pointer alone
  // would cut it short.
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Gives {0, 0} when the data can't be decoded, so a broken picture fails the size comparison
// instead of crashing the test.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr);
  // Closing tells the loader that the data is complete; the picture is asked for after that.
  gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf. It isn't released here, and its size has to be read before the
  // loader is.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::pair<int, int> size = pixbuf ? std::pair{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)}
                                    : std::pair{0, 0};
  g_object_unref(loader);
  return size;
}

class DesktopPreviewTest : public ::testing::Test {
 protected:
  // Builds the preview on seams that lead to the fake shell. Jobs go into the fake's queue and run
  // only when a test drains it, while navigation and sleeping are merely written down, so no test
  // really waits.
  DesktopPreviewTest() {
    shell::WindowOptions main;
    main.label = "main";
    EXPECT_TRUE(fake.create_window(main));
    window = fake.fake_window("main");
    DesktopPreview::Seams seams;
    seams.post = [this](std::function<void()> job) {
      // True means that the job was accepted, not that it has run.
      fake.post(std::move(job));
      return true;
    };
    seams.main_window = [this] { return fake.window("main"); };
    seams.navigate = [this](std::string_view path) -> Status {
      navigated.emplace_back(path);
      return {};
    };
    seams.sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
    preview = std::make_unique<DesktopPreview>(std::move(seams));
  }

  // The default address has a query and a fragment, so that preview_url can be seen to keep the
  // first and drop the second. The view belongs to the fake shell.
  shell::FakeWebView& open(const std::string& url = "http://127.0.0.1:9292/products/hat?v=2#reviews") {
    shell::WebViewOptions options;
    options.label = "preview";
    options.url = url;
    options.bounds = {100, 50, 1280, 800};
    auto added = window->add_child_webview(options);
    EXPECT_TRUE(added);
    return *fake.fake_webview("preview");
  }

  // Runs `operation` off the main thread while the test's thread runs the
  // main thread's jobs, as the turn and the window loop do.
  template <class F>
  auto off_main(F operation) {
    // The operation blocks until its job has run on the main thread. Called directly from the
    // test's thread it would wait for a queue that nobody empties, hence the second thread and the
    // draining loop.
    auto result = std::async(std::launch::async, operation);
    while (result.wait_for(0ms) != std::future_status::ready) fake.drain_for(5ms);
    return result.get();
  }

  shell::FakeShell fake;
  shell::FakeWindow* window = nullptr;
  std::unique_ptr<DesktopPreview> preview;
  std::vector<std::string> navigated;
  std::vector<std::chrono::milliseconds> waits;
};

// With no web view added, each call fails or answers empty, and no sleep is asked for, so nothing
// retries. The can_ questions still say yes: they don't depend on an open preview.
TEST_F(DesktopPreviewTest, AClosedPreviewAnswersAtOnce) {
  EXPECT_FALSE(off_main([&] { return preview->is_open(); }));
  EXPECT_EQ(off_main([&] { return preview->eval_preview_script("1"); }).error(), "The preview isn't open.");
  EXPECT_EQ(off_main([&] { return preview->capture_preview(800); }).error(), "The preview isn't open.");
  EXPECT_EQ(off_main([&] { return preview->reload_preview(); }).error(), "The preview isn't open.");
  EXPECT_FALSE(off_main([&] { return preview->preview_url(); }));
  EXPECT_FALSE(off_main([&] { return inspect_page(*preview, std::nullopt); }));
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(preview->can_capture());
  EXPECT_TRUE(preview->can_script());
}

TEST_F(DesktopPreviewTest, ScriptsPlaceZoomAndScaleReachTheWebView) {
  auto& view = open();
  // Answers by the script's text, giving a string, an error or an object. A string comes back
  // bare, as Hat without quotes, and the object as JSON text.
  view.script_result = [](const std::string& script) -> Result<shell::Json> {
    if (script == "document.title") return shell::Json("Hat");
    if (script == "throw 1") return fail("A JavaScript exception occurred");
    return shell::Json{{"n", 1}};
  };
  window->scale = 2;
  EXPECT_TRUE(off_main([&] { return preview->is_open(); }));
  EXPECT_EQ(off_main([&] { return preview->preview_url(); }), "/products/hat?v=2");
  EXPECT_EQ(off_main([&] { return preview->eval_preview_script("document.title"); }), "Hat");
  EXPECT_EQ(off_main([&] { return preview->eval_preview_script("({n: 1})"); }), R"({"n":1})");
  EXPECT_EQ(off_main([&] { return preview->eval_preview_script("throw 1"); }).error(),
            "A JavaScript exception occurred");
  EXPECT_TRUE(off_main([&] { return preview->run_preview_script("location.reload()"); }));
  EXPECT_EQ(view.evaluated.back(), "location.reload()");
  EXPECT_EQ(off_main([&] { return preview->scale_factor(); }), 2.0);
  EXPECT_EQ(off_main([&] { return preview->preview_bounds(); }), (agent::PreviewBounds{100, 50, 1280, 800}));
  // The window's scale is 2, yet the bounds reach the view as given: 390 stays 390.
  EXPECT_TRUE(off_main([&] { return preview->set_preview_bounds({100, 50, 390, 800}); }));
  EXPECT_TRUE(off_main([&] { return preview->set_preview_zoom(0.5); }));
  EXPECT_EQ(view.bounds(), (shell::Bounds{100, 50, 390, 800}));
  EXPECT_EQ(off_main([&] { return preview->preview_zoom(); }), 0.5);
  EXPECT_TRUE(preview->navigate_preview("/collections/all"));
  EXPECT_EQ(navigated, std::vector<std::string>{"/collections/all"});
}

TEST_F(DesktopPreviewTest, PicturesAreJpegsOfTheWidthAskedFor) {
  auto& view = open();
  view.snapshot_result = [] { return Result<std::string>(png(2560, 1600)); };
  // The 2560 x 1600 snapshot keeps its proportions: 1024 gives a height of 640, 800 gives 500, and
  // 390 gives 243.75, which rounds to 244.
  for (const double width : {1024.0, 390.0, 800.0}) {
    auto picture = off_main([&] { return preview->capture_preview(width); });
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->mime, "image/jpeg");
    const auto jpeg = text::base64_decode(picture->base64);
    ASSERT_TRUE(jpeg);
    // These three bytes open a JPEG, so the data is checked as well as the declared type.
    EXPECT_TRUE(jpeg->starts_with("\xff\xd8\xff"));
    EXPECT_EQ(jpeg_size(*jpeg), (std::pair<int, int>{static_cast<int>(width), static_cast<int>(std::lround(width * 1600 / 2560))}));
  }
  view.snapshot_result = [] { return Result<std::string>(fail("the snapshot failed")); };
  EXPECT_EQ(off_main([&] { return preview->capture_preview(800); }).error(), "the snapshot failed");
  // A snapshot that succeeds but isn't an image must end in an error too; its wording is left
  // open.
  view.snapshot_result = [] { return Result<std::string>(std::string("not a picture")); };
  EXPECT_FALSE(off_main([&] { return preview->capture_preview(800); }));
}

// The window stays and only its web view goes, so the preview must look the view up again and not
// rely on its having been open.
TEST_F(DesktopPreviewTest, AViewClosedMeanwhileAnswersNotOpen) {
  auto& view = open();
  view.close();
  EXPECT_EQ(off_main([&] { return preview->eval_preview_script("1"); }).error(), "The preview isn't open.");
}

// A refused post reads as a closed preview, while an accepted job that never runs must end at the
// limit. Both calls are made directly, without off_main, because these seams never use the fake's
// queue.
TEST_F(DesktopPreviewTest, AGoneApplicationOrASilentMainThreadEndsTheCall) {
  DesktopPreview::Seams gone;
  gone.post = [](std::function<void()>) { return false; };
  DesktopPreview after_exit(std::move(gone));
  EXPECT_EQ(after_exit.eval_preview_script("1").error(), "The preview isn't open.");

  DesktopPreview::Seams silent;
  silent.post = [](std::function<void()>) { return true; };  // never runs the job
  // Keeps the wait for the missing answer short.
  silent.limit = 50ms;
  DesktopPreview stuck(std::move(silent));
  EXPECT_EQ(stuck.eval_preview_script("1").error(), "The preview didn't answer in time");
}

}  // namespace
}  // namespace quillmere::desktop
