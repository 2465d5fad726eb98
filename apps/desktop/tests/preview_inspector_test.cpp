// Pick mode's back end: arming with labels, the page script's select and
// cancel calls through the bridge and the access rules, and their checks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "preview/inspector.h"
#include "preview/navigation.h"
#include "preview_fixture.h"

namespace quillmere::desktop {
namespace {

using shell::Json;

// A preview view on the dev server's port 9292 page, which the access rules
// let call the inspector's two commands.
shell::FakeWebView& dev_preview(PreviewApp& app, const std::string& url = "http://127.0.0.1:9292/products/bag?variant=1") {
  // The server state holds port 9292 whatever `url` says, so a test can pass a page on another
  // port and have it count as foreign.
  app.app->state<PreviewServer>()->set("http://127.0.0.1:9292/");
  shell::WebViewOptions options;
  // PreviewApp::preview() looks the view up by this label, so the return below depends on it.
  options.label = "preview";
  options.url = url;
  auto made = app.shell->fake_window("main")->add_child_webview(options);
  // Throws instead of using ASSERT_TRUE, since GoogleTest's fatal assertions work only in
  // functions returning void.
  if (!made) throw std::runtime_error(made.error());
  return *app.preview();
}

// Sets the flag directly, so unlike the preview_inspect command it needs no open preview and hands
// no script or labels to the page.
void arm(PreviewApp& app) { app.app->state<PickArmed>()->armed.store(true); }

TEST(PickedText, CleanedToAtMost160CharactersWithoutControls) {
  // The tab, newline and quote come after the 200 letters, so the cut at 160 removes them; the
  // next case covers their cleaning.
  const std::string long_text = std::string(200, 'a') + "\tb\nc\"d";
  const std::string cleaned = clean_picked_text(long_text);
  EXPECT_EQ(cleaned, std::string(160, 'a'));
  // Outer white space goes, double quotes become single ones, and the tab and space before "now"
  // shrink to one space. The newline and the delete character at the end leave nothing behind.
  EXPECT_EQ(clean_picked_text("  Say \"hi\"\t now\n\x7f  "), "Say 'hi' now");
  EXPECT_EQ(clean_picked_text("a \xe2\x80\x83 b"), "a b");  // an em space is white space
  // The limit counts characters, not bytes: 159 letters and the two-byte é make 160 characters in
  // 161 bytes, so é stays whole and only the exclamation mark is cut.
  EXPECT_EQ(clean_picked_text(std::string(159, 'x') + "é!"), std::string(159, 'x') + "é");
}

TEST(PickedElementCheck, KindTagAndSelectorCharacterSets) {
  const PickedElement good{"Heading", "h1", "div.title > h1.big-title:first-child", "Hi"};
  EXPECT_TRUE(picked_element_valid(good));
  struct Case {
    PickedElement element;
    bool valid;
  };
  // Each row changes little from a valid element, so a failure points at one rule: a kind may hold
  // a space but no hyphen and not be empty, a tag of 20 characters passes and 21 fails, and a
  // selector may not hold square brackets. Empty text is fine.
  for (const auto& c : std::vector<Case>{{{"Form field", "input", "input#q", ""}, true},
                                         {{"Form-field", "input", "input", ""}, false},
                                         {{"Heading", std::string(21, 'h'), "h1", ""}, false},
                                         {{"Heading", std::string(20, 'h'), "h1", ""}, true},
                                         {{"Heading", "h1", "a[href]", ""}, false},
                                         {{"Heading", "h1", std::string(301, 'a'), ""}, false},
                                         {{"", "h1", "h1", ""}, false},
                                         {{std::string(31, 'K'), "h1", "h1", ""}, false}}) {
    EXPECT_EQ(picked_element_valid(c.element), c.valid) << c.element.kind << " " << c.element.tag;
  }
  // An element may also come as an array in the order kind, tag, selector, text; with three
  // entries it is refused rather than filled in.
  EXPECT_TRUE(read_picked_element(Json::array({"Heading", "h1", "h1", "x"})));
  EXPECT_FALSE(read_picked_element(Json::array({"Heading", "h1", "h1"})));
  EXPECT_EQ(read_picked_element(Json{{"kind", "Heading"}, {"tag", "h1"}, {"selector", "h1"}}).error(),
            "missing field `text`");
}

TEST(PickLabels, OnlyValidKeysAndShortNamesAtMost500) {
  // Two entries fall out: one key has a space and one name has 101 characters. The name of exactly
  // 100 stays.
  Json labels = {{"image_banner", "Image banner"}, {"bad key", "x"}, {"long", std::string(101, 'n')},
                 {"ok", std::string(100, 'n')}};
  EXPECT_EQ(filter_labels(labels).dump(), Json({{"image_banner", "Image banner"}, {"ok", std::string(100, 'n')}}).dump());
  EXPECT_EQ(filter_labels(nullptr).dump(), "{}");
  Json many = Json::object();
  // 600 valid entries go in and 500 must remain; which ones are kept is not checked.
  for (int i = 0; i < 600; ++i) many["k" + std::to_string(i)] = "n";
  EXPECT_EQ(filter_labels(many).size(), 500u);
}

TEST(PreviewInspect, ArmsAndHandsTheLabelsToThePage) {
  PreviewApp app;
  app.within([&] {
    // Without a preview the flag is set all the same.
    EXPECT_EQ(app.call("preview_inspect", {{"on", true}, {"labels", nullptr}}).value, "The preview isn't open");
    EXPECT_TRUE(app.app->state<PickArmed>()->armed.load());
    auto& view = dev_preview(app);
    // The second key has a space, so the script evaluated in the page carries only the label for
    // "main".
    ASSERT_TRUE(app.call("preview_inspect", {{"on", true}, {"labels", {{"main", "Product"}, {"x y", "z"}}}}).ok);
    EXPECT_EQ(view.evaluated.back(), R"(window.__quillmere && window.__quillmere.inspect(true, {"main":"Product"}))");
    // Leaving out the labels gives the page an empty object, so the script still gets two
    // arguments.
    ASSERT_TRUE(app.call("preview_inspect", {{"on", false}}).ok);
    EXPECT_EQ(view.evaluated.back(), "window.__quillmere && window.__quillmere.inspect(false, {})");
    EXPECT_FALSE(app.app->state<PickArmed>()->armed.load());
    // A label that isn't a string fails the whole call; it is not dropped quietly as a bad key or
    // a long name is.
    EXPECT_FALSE(app.call("preview_inspect", {{"on", true}, {"labels", {{"a", 1}}}}).ok);
  });
}

TEST(InspectorSelect, OnePickPerArmingWithTheEventToMain) {
  PreviewApp app;
  app.within([&] {
    app.listen("inspector:select", 3);
    app.listen("inspector:cancel", 4);
    auto& view = dev_preview(app);
    // The main window may not call them at all; the preview unarmed is "not picking".
    EXPECT_EQ(app.call("inspector_select", {{"sectionId", "main"}}).value,
              "Command inspector_select not allowed by ACL");
    EXPECT_EQ(app.call(view, "inspector_select", {{"sectionId", "main"}}).value, "not picking");
    EXPECT_EQ(app.call(view, "inspector_cancel").value, "not picking");

    arm(app);
    // The text is over the limit and "extra" is an unknown field; the event checked below must
    // carry 160 letters and no "extra", so the page's object is not passed on as it came.
    const Json element = {{"kind", "Heading"}, {"tag", "h1"}, {"selector", "div.title > h1"},
                          {"text", std::string(200, 'a') + "\t\n\""}, {"extra", 1}};
    ASSERT_TRUE(app.call(view, "inspector_select", {{"sectionId", "template--1__main"}, {"element", element}}).ok);
    // The same valid call fails the second time because the first one used up the arming.
    EXPECT_EQ(app.call(view, "inspector_select", {{"sectionId", "template--1__main"}}).value, "not picking");

    arm(app);
    // A null element is a valid pick of the section alone, and reaches the main window as null.
    ASSERT_TRUE(app.call(view, "inspector_select", {{"sectionId", "footer"}, {"element", nullptr}}).ok);
    arm(app);
    ASSERT_TRUE(app.call(view, "inspector_cancel").ok);
    // Lets the shell handle what the calls have queued before the events are counted.
    app.shell->drain();
  });
  const auto selects = app.main().events("inspector:select");
  // Four select calls were made from the preview and two succeeded; the refused ones must send no
  // event.
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(selects[0].value.dump(),
            Json({{"sectionId", "template--1__main"},
                  {"path", "/products/bag"},
                  {"element", {{"kind", "Heading"}, {"tag", "h1"}, {"selector", "div.title > h1"},
                               {"text", std::string(160, 'a')}}}})
                .dump());
  EXPECT_EQ(selects[1].value.dump(), R"({"sectionId":"footer","path":"/products/bag","element":null})");
  ASSERT_EQ(app.main().events("inspector:cancel").size(), 1u);
  EXPECT_EQ(app.main().events("inspector:cancel")[0].value, nullptr);
  // The whole output is compared, so refused calls and the cancel must print nothing. The log
  // gives the element's selector, or None for a pick without an element.
  EXPECT_EQ(app.out.str(),
            "[inspector] selected section=template--1__main path=/products/bag element=Some(\"div.title > h1\")\n"
            "[inspector] selected section=footer path=/products/bag element=None\n");
}

TEST(InspectorSelect, InvalidSelectionsDisarm) {
  PreviewApp app;
  app.within([&] {
    auto& view = dev_preview(app);
    const Json good = {{"kind", "Heading"}, {"tag", "h1"}, {"selector", "h1"}, {"text", ""}};
    // Changes one field of a valid element, so that field alone is the reason for the refusal.
    auto with = [&](const char* key, const std::string& value) {
      Json element = good;
      element[key] = value;
      return Json{{"sectionId", "main"}, {"element", element}};
    };
    std::vector<Json> bad = {
        Json{{"sectionId", "main.product"}},
        Json{{"sectionId", std::string(201, 'a')}},
        with("kind", "Form-field"),
        with("tag", std::string(21, 't')),
        with("selector", "a[href]"),
    };
    for (const auto& args : bad) {
      arm(app);
      EXPECT_EQ(app.call(view, "inspector_select", args).value, "invalid selection") << args.dump();
      // This call is valid by itself, so "not picking" shows that the refused one before it
      // already cleared the flag. A page gets one try per arming, good or bad.
      EXPECT_EQ(app.call(view, "inspector_select", {{"sectionId", "main"}}).value, "not picking");
    }
    // A wrong shape is the argument reader's error, before anything is checked.
    arm(app);
    EXPECT_FALSE(app.call(view, "inspector_select", {{"sectionId", "main"}, {"element", "h1"}}).ok);
    // The arguments failed to parse before the command took the flag, so the arming is still
    // there, unlike after an invalid selection.
    EXPECT_TRUE(app.app->state<PickArmed>()->armed.load());
  });
}

TEST(InspectorSelect, PathWithoutQueryElseSlash) {
  // The query and the fragment are both dropped from the path, and an address with no path at all
  // gives a single slash.
  for (const auto& [url, path] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:9292/collections/all?page=2#x", "/collections/all"},
           {"http://127.0.0.1:9292", "/"}}) {
    PreviewApp app;
    app.within([&] {
      app.listen("inspector:select", 3);
      auto& view = dev_preview(app, url);
      arm(app);
      ASSERT_TRUE(app.call(view, "inspector_select", {{"sectionId", "main"}}).ok);
      app.shell->drain();
    });
    ASSERT_EQ(app.main().events("inspector:select").size(), 1u);
    EXPECT_EQ(app.main().events("inspector:select")[0].value["path"], path);
  }
}

TEST(InspectorSelect, ACallerOtherThanThePreviewIsForbidden) {
  PreviewApp app;
  arm(app);
  // The functions are called directly, past the bridge and its access rules, so the refusal comes
  // from their own check of the caller.
  shell::CallOrigin main{"main", "main", "qmapp://localhost/", true};
  EXPECT_EQ(inspector_select(*app.app, main, "main", nullptr).error(), "forbidden");
  EXPECT_EQ(inspector_cancel(*app.app, main).error(), "forbidden");
  // The caller is checked before the flag is taken, so a forbidden call can't use up the preview's
  // pick.
  EXPECT_TRUE(app.app->state<PickArmed>()->armed.load());
}

// Select and cancel compete for the same flag, so testing and clearing it must be one atomic step.
// With a separate read and write, two threads could both see it set and both succeed.
TEST(InspectorSelect, RacingThreadsGetExactlyOnePick) {
  PreviewApp app;
  arm(app);
  shell::CallOrigin preview{"main", "preview", "http://127.0.0.1:9292/", false};
  std::atomic<int> through{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads select and even ones cancel; `i` is captured by value because the loop changes
      // it while the threads run.
      const auto done = i % 2 ? inspector_select(*app.app, preview, "main", nullptr) : inspector_cancel(*app.app, preview);
      if (done) ++through;
    });
  }
  // Joining first makes sure all eight results are in before the count is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(through.load(), 1);
}

TEST(InspectorSelect, ArmedWithoutPreviewALaterPreviewPassesOnce) {
  PreviewApp app;
  app.within([&] {
    // The call reports an error but leaves the flag set, and that arming is what the preview
    // opened next uses.
    EXPECT_EQ(app.call("preview_inspect", {{"on", true}}).value, "The preview isn't open");
    auto& view = dev_preview(app);
    EXPECT_TRUE(app.call(view, "inspector_select", {{"sectionId", "main"}}).ok);
    EXPECT_EQ(app.call(view, "inspector_select", {{"sectionId", "main"}}).value, "not picking");
  });
}

TEST(InspectorSelect, APageOnAnotherPortIsRefusedBoth) {
  PreviewApp app;
  app.within([&] {
    // The port differs by one from the server state set in dev_preview; host and scheme are the
    // same.
    auto& view = dev_preview(app, "http://127.0.0.1:9293/");
    arm(app);
    EXPECT_EQ(app.call(view, "inspector_select", {{"sectionId", "main"}}).value,
              "Command inspector_select not allowed by ACL");
    EXPECT_EQ(app.call(view, "inspector_cancel").value, "Command inspector_cancel not allowed by ACL");
    EXPECT_EQ(app.call(view, "agent_send", Json::object()).value, "Command agent_send not allowed by ACL");
    // The access rules refuse the call before the command runs, so the arming is untouched.
    EXPECT_TRUE(app.app->state<PickArmed>()->armed.load());
  });
}

}  // namespace
}  // namespace quillmere::desktop
