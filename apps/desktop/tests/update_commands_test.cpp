// update_check and update_install against the service the account talks to,
// trusting the authority the account trusts there (a loopback stand-in's).
#include <gtest/gtest.h>

#include "app/config.h"
#include "dispatch_fixture.h"
#include "service_account.h"

namespace quillmere::desktop {
namespace {

using quillmere::testing::Reply;

TEST(UpdateCommands, CheckAndInstallReachTheAccountsServiceWithItsAuthority) {
  quillmere::testing::FakeService service;
  DispatchApp app;
  app.app->manage(signed_out_account(service), "");
  const auto context = app.app->state<AppContext>();
  ASSERT_TRUE(context);
  const std::string check = "/updates/check/linux/" + updater::machine_arch() + "/" + context->version;
  service.reply(check, Reply::json(200, {{"version", "999.0.0"},
                                         {"notes", "Faster previews."},
                                         {"url", service.base_url() + "/downloads/next"},
                                         {"signature", "unused"}}));
  service.reply("/downloads/next", Reply::error(404, "not_found", "No such file."));

  app.within([&] {
    auto offer = app.call("update_check");
    ASSERT_TRUE(offer.ok) << offer.value.dump();
    EXPECT_EQ(offer.value["version"], "999.0.0");
    // The download is tried at the same service, and its failure reported.
    auto installed = app.call("update_install", {{"onEvent", {{"__channel__", 7}}}});
    ASSERT_FALSE(installed.ok);
    EXPECT_NE(installed.value.dump().find("404"), std::string::npos) << installed.value.dump();
  });
  EXPECT_EQ(service.count(check), 1u);
  EXPECT_EQ(service.count("/downloads/next"), 1u);
}

}  // namespace
}  // namespace quillmere::desktop
