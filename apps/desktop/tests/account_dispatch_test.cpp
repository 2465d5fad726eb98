// The account commands through the dispatcher against the fake maker's
// service: the overview's checkout flag reaches the service, and a session the
// service refuses signs the merchant out with a sentence instead of failing
// every later call.
#include <gtest/gtest.h>

#include "app/setup.h"
#include "quillmere/desktop/account/commands.h"
#include "dispatch_fixture.h"
#include "service_account.h"

namespace quillmere::desktop {
namespace {

using PlainJson = nlohmann::json;
using quillmere::testing::Reply;


struct AccountDispatch : ::testing::Test {
  quillmere::testing::FakeService service;
  quillmere::testing::FakeAuth auth{service};
  DispatchApp app;

  void listen(const std::string& event, std::uint64_t handler) {
    ASSERT_TRUE(app.call("plugin:event|listen", {{"event", event}, {"handler", handler}}).ok);
  }
};

TEST_F(AccountDispatch, TheOverviewAsksWithTheCheckoutFlagTheInterfaceSent) {
  app.app->manage(signed_in_account(service, auth), "");
  service.reply("/me/account", Reply::json(200, {{"email", "a@b.c"}}));
  app.within([&] {
    for (bool after : {false, true}) {
      auto answer = app.call("account_overview", {{"afterCheckout", after}});
      EXPECT_TRUE(answer.ok) << text_of(answer);
    }
    EXPECT_EQ(text_of(app.call("account_overview")),
              "invalid args `afterCheckout` for command `account_overview`: command account_overview missing "
              "required key afterCheckout")
        << "the flag is required, as the interface always sends it";
  });
  const auto requests = service.requests_to("/me/account");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].query) << "a plain reload must not claim a checkout";
  EXPECT_EQ(requests[1].query, "after=checkout") << "the reload after a purchase must tell the service";
}

TEST_F(AccountDispatch, ARefusedSessionSignsOutTellsTheInterfaceAndSaysWhy) {
  // As the setup hook makes it: the account's events go to the window "main".
  const auto tokens = auth.sign_in("user-1");
  auto expired = tokens;
  expired.access_expires_at = 1;  // the first call refreshes
  client::AccountOptions options;
  options.base_url = service.base_url();
  options.ca_file = service.ca_file();
  options.events = std::make_shared<ShellEventEmitter>(app.app->events());
  std::shared_ptr<client::Account> account = *client::new_account(std::make_shared<client::MemorySecretStore>(), options);
  {
    auto session = account->lock_session();
    ASSERT_TRUE(client::save_session(*account, *session,
                                     client::TokenResponse{expired.access_token, 1, expired.refresh_token,
                                                           expired.refresh_expires_at, expired.user_id}));
  }
  app.app->manage(account, "");
  auth.revoke_all();
  app.within([&] {
    listen("account:changed", 7);
    EXPECT_EQ(text_of(app.call("ai_credits")), "not signed in");
    auto status = app.call("account_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value["signedIn"], false) << "a refused session must not keep showing as signed in";
    EXPECT_EQ(status.value["lastError"], std::string(client::kSessionRefused));
    app.shell->drain();
  });
  const auto events = app.main().events("account:changed");
  ASSERT_EQ(events.size(), 1u) << "the interface must be told once, so it goes to the sign-in screen";
  EXPECT_EQ(events[0].value["signedIn"], false);
  EXPECT_EQ(events[0].value["lastError"], std::string(client::kSessionRefused));
}

// The account commands reach the folders and the opener every other body
// does: the export lands in the services' Downloads folder and is shown
// through their file manager seam.
TEST_F(AccountDispatch, TheExportUsesTheCommandServicesFolderAndOpener) {
  app.app->manage(signed_in_account(service, auth), "");
  service.reply("/me/export", Reply::json(200, {{"id", "user-1"}}));
  auto services = app.app->state<CommandServices>();
  const std::filesystem::path downloads = app.sandbox.path() / "downloads";
  std::filesystem::create_directories(downloads);
  services->downloads_folder = [downloads] { return Result<std::filesystem::path>(downloads); };
  std::vector<std::filesystem::path> shown;
  services->show_in_file_manager = [&shown](const std::filesystem::path& file) -> Status {
    shown.push_back(file);
    return {};
  };
  app.within([&] {
    auto answer = app.call("account_export");
    ASSERT_TRUE(answer.ok) << text_of(answer);
    EXPECT_EQ(answer.value, (downloads / kExportFileName).string());
  });
  EXPECT_EQ(shown, std::vector<std::filesystem::path>{downloads / kExportFileName});
}

}  // namespace
}  // namespace quillmere::desktop
