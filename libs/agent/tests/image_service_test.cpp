// find_image and use_image through the service client against the fake
// maker's service, with a host that forwards as the desktop host does.
#include <gtest/gtest.h>

#include "quillmere/agent/tools/find_image.h"
#include "quillmere/agent/tools/use_image.h"
#include "quillmere/client/account.h"
#include "quillmere/client/images.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/fake_host.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;
using quillmere::testing::Reply;

// Runs the photo tools through the real client code against a fake web service, so that request
// bodies and the wording of service errors are checked from end to end. The fixture signs an
// account in with tokens from the fake auth, and the host passes searches and use reports to the
// client functions with that account. The test searches, places one of the photos, then searches
// again under a rate limit. Found photos are copied by hand from the search's map into the turn,
// because use_image looks ids up there.
class ServiceHost : public quillmere::testing::FakeHost {
 public:
  explicit ServiceHost(const client::Account& account) : account_(account) {}
  Result<std::vector<StockPhoto>> find_images(std::string_view query,
                                              std::optional<std::string_view> orientation) override {
    return client::search_images(account_, query, orientation);
  }
  // The result is cast away because this override returns nothing, so a failed report can't reach
  // use_image. The test below relies on that.
  void use_image(std::string_view id) override { (void)client::report_image_use(account_, id); }

 private:
  // Held by reference, so the account must outlive the host. The fixture's shared_ptr sees to
  // that.
  const client::Account& account_;
};

class ImageService : public ::testing::Test {
 protected:
  void SetUp() override {
    client::AccountOptions options;
    options.base_url = service.base_url();
    options.ca_file = service.ca_file();
    account = *client::new_account(std::make_shared<client::MemorySecretStore>(), options);
    const auto tokens = auth.sign_in("user-1");
    // save_session needs the session handle as well as the account, so it is taken first. It is
    // released when SetUp returns.
    auto session = account->lock_session();
    ASSERT_TRUE(
        client::save_session(*account, *session,
                             client::TokenResponse{tokens.access_token, tokens.access_expires_at, tokens.refresh_token,
                                                   tokens.refresh_expires_at, tokens.user_id}));
  }
  static Json photo_json(const std::string& id, const std::string& source, int w, int h) {
    return {{"id", id},
            {"source", source},
            {"alt", "Linen"},
            {"width", w},
            {"height", h},
            {"url", "https://images.example/" + id},
            {"photographer", "Ann"},
            {"profileUrl", "https://" + source + ".example/@ann"}};
  }

  quillmere::testing::FakeService service;
  // Built on the service, so it must be declared after it: members are initialised in the order of
  // declaration.
  quillmere::testing::FakeAuth auth{service};
  std::shared_ptr<client::Account> account;
  quillmere::testing::TempDir project;
  quillmere::testing::RecordingSink sink;
  PendingApprovals approvals;
};

TEST_F(ImageService, SearchesAndPlacesThroughTheService) {
  // The sizes sit on the edge of the shape rule: 1200×1000 is a ratio of exactly 1.2 and still
  // counts as square, while 1201×1000 is landscape and 1000×1201 portrait.
  service.reply("/ai/images/search",
                Reply::json(200, {{"photos",
                                   {photo_json("a", "pexels", 1200, 1000), photo_json("b", "unsplash", 1201, 1000),
                                    photo_json("c", "unsplash", 1000, 1201)}}}));
  ServiceHost host(*account);
  FoundPhotos found;
  EXPECT_EQ(find_image(host, {{"query", " a "}}, found).text, "Describe the photo in a few words.");
  EXPECT_EQ(service.count("/ai/images/search"), 0u);

  auto out = find_image(host, {{"query", "ab"}, {"orientation", "square"}}, found);
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text,
            "Photos for \"ab\" (from Pexels):\n1. id a: Linen (square, 1200×1000) by Ann\n"
            "2. id b: Linen (landscape, 1201×1000) by Ann\n3. id c: Linen (portrait, 1000×1201) by Ann\n"
            "Pick one that fits the store and this part of the page, then call use_image with its id.");
  ASSERT_TRUE(find_image(host, {{"query", "ab"}, {"orientation", "squarish"}}, found).ok);
  const auto sent = service.requests_to("/ai/images/search");
  ASSERT_EQ(sent.size(), 2u);
  // " a " sent nothing, so index 0 is the "square" search. That value is left out of the request
  // rather than refused, while "squarish" goes through unchanged.
  EXPECT_EQ(sent[0].json(), Json({{"query", "ab"}}));
  EXPECT_EQ(sent[1].json(), Json({{"query", "ab"}, {"orientation", "squarish"}}));

  // The report fails; the photo is placed all the same.
  service.reply("/ai/images/use", Reply::error(500, "boom", "Something broke."));
  TurnContext turn{project.path(), "shop-1", host, sink, approvals, ApprovalMode::full_access};
  turn.found_photos = found;
  // Photo b is an unsplash one, so no copy is downloaded and the host needs no download handler.
  out = use_image(turn, {{"id", "b"}}, 42);
  EXPECT_TRUE(out.ok) << out.text;
  ASSERT_EQ(service.count("/ai/images/use"), 1u);
  EXPECT_EQ(service.requests_to("/ai/images/use")[0].json(), Json({{"id", "b"}}));
  EXPECT_TRUE(std::filesystem::exists(project / ".quillmere/images.json"));

  // The service's own message comes first in the reply and the tool adds its advice after it.
  service.reply("/ai/images/search", Reply::error(429, "rate_limited", "Too many requests right now."));
  out = find_image(host, {{"query", "ab"}}, found);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text,
            "Too many requests right now. Leave the image settings for the merchant to fill, and say so in your "
            "summary.");
}

}  // namespace
}  // namespace quillmere::agent::tools
