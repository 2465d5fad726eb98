// The desktop host's application events, and its read of the store page on the
// theme dev server, which it makes only when that server is the project's own.
#include <gtest/gtest.h>

#include "desktop_host.h"
#include "dispatch_fixture.h"
#include "loopback_page.h"

namespace quillmere::desktop {
namespace {

TEST(DesktopHostEvents, AppEventsGoToTheMainWindowWithTheirPayload) {
  DispatchApp app;
  app.within([&] {
    ASSERT_TRUE(app.call("plugin:event|listen", {{"event", "store-data:needed"}, {"handler", 5}}).ok);
    DesktopHost host(app.app->events(), "cool-shop.myshopify.com", nullptr, std::make_shared<agent::SteeringInbox>());
    host.emit_app_event("store-data:needed", nlohmann::ordered_json{{"store", "cool-shop.myshopify.com"}});
    app.shell->drain();
  });
  const auto events = app.main().events("store-data:needed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value.dump(), R"({"store":"cool-shop.myshopify.com"})");

  // A host without an application drops the event rather than failing the tool.
  DesktopHost alone(nullptr, std::nullopt, nullptr, std::make_shared<agent::SteeringInbox>());
  alone.emit_app_event("store-data:needed", nlohmann::ordered_json{{"store", "x"}});
}

TEST(DesktopHostStorePage, ReadsOnlyThisProjectsOwnDevServer) {
  shopify::test::LoopbackPage page(
      shopify::test::page(200, "<html><p>Liquid error (sections/hero line 3): unknown tag</p></html>"));
  const std::vector<std::string> changed = {"sections/hero.liquid"};
  const std::atomic<bool> never{false};
  DesktopHost host(nullptr, std::nullopt, nullptr, std::make_shared<agent::SteeringInbox>());
  // No dev server known: nothing is fetched.
  EXPECT_EQ(host.store_page_problems(changed, never), std::nullopt);

  bool own = false;
  host.set_dev_server(page.url(), [&] { return own; });
  // Another project's server answers on the port: its errors aren't this theme's.
  EXPECT_EQ(host.store_page_problems(changed, never), std::nullopt);
  EXPECT_EQ(page.requests(), 0);

  own = true;
  const auto problems = host.store_page_problems(changed, never);
  ASSERT_TRUE(problems);
  EXPECT_NE(problems->find("Liquid error (sections/hero line 3)"), std::string::npos) << *problems;
  EXPECT_EQ(page.requests(), 1);
}

}  // namespace
}  // namespace quillmere::desktop
