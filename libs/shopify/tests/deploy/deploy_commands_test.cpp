// The store a deploy command talks to and the handle typed before going live.
#include "quillmere/shopify/deploy_commands.h"

#include <gtest/gtest.h>

#include "quillmere/client/secrets.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::shopify {
namespace {

// The store is the one field these tests vary; the rest are fixed fillers.
workspace::Project project_with(std::optional<std::string> store) {
  return {"p1", "Aurora", "/home/m/aurora", std::move(store), 1};
}

// A secret store whose file can't be read.
class BrokenSecrets final : public client::SecretStore {
 public:
  // Fails the read itself, which has to be told apart from a readable store that has no password
  // for the domain.
  client::SecretResult<std::optional<std::string>> get(std::string_view) override {
    return std::unexpected(client::SecretError{"the secrets file is damaged"});
  }
  client::SecretResult<void> set(std::string_view, std::string_view) override { return {}; }
  client::SecretResult<void> remove(std::string_view) override { return {}; }
  client::SecretResult<void> delete_prefixed(const std::vector<std::string>&) override { return {}; }
};

TEST(ProjectStoreAccess, TakesTheStoresOwnPassword) {
  client::MemorySecretStore secrets;
  // The key is "theme-access:" followed by the full domain. A second store's password is saved as
  // well, so picking up the wrong entry would show.
  ASSERT_TRUE(secrets.set("theme-access:aurora-coffee.myshopify.com", "shptka_1"));
  ASSERT_TRUE(secrets.set("theme-access:other.myshopify.com", "shptka_2"));

  auto access = project_store_access(project_with("aurora-coffee.myshopify.com"), secrets);
  ASSERT_TRUE(access) << access.error();
  EXPECT_EQ(access->store_domain, "aurora-coffee.myshopify.com");
  EXPECT_EQ(access->theme_token, "shptka_1");

  // A store without a saved password is still a success, with an empty token.
  auto without = project_store_access(project_with("plain.myshopify.com"), secrets);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->theme_token, std::nullopt);
}

TEST(ProjectStoreAccess, Failures) {
  client::MemorySecretStore secrets;
  // No store and an empty store name give the same error.
  EXPECT_EQ(project_store_access(project_with(std::nullopt), secrets).error(), NO_STORE_CONNECTED);
  EXPECT_EQ(project_store_access(project_with(""), secrets).error(), NO_STORE_CONNECTED);
  BrokenSecrets broken;
  // The secret store's own text is kept and gets a prefix that says where it came from.
  EXPECT_EQ(project_store_access(project_with("aurora-coffee.myshopify.com"), broken).error(),
            "secret store: the secrets file is damaged");
}

struct ConfirmCase {
  const char* name;
  std::optional<std::string> store;
  std::optional<std::string> typed;
  std::optional<std::string> error;  // none: passes
};

class PublishConfirmation : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(PublishConfirmation, NeedsTheHandleExactly) {
  const auto& c = GetParam();
  auto checked = check_publish_confirmation(project_with(c.store), c.typed);
  if (c.error) {
    // Must hold before error() is read, because a passed check carries no error.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), *c.error);
  } else {
    EXPECT_TRUE(checked) << checked.error();
  }
}

const std::string kAurora = "aurora-coffee.myshopify.com";
// The sentence names the handle without the ending, which is exactly the text the user has to
// type.
const std::string kTypeAurora = "Type aurora-coffee to publish to the live store.";

// Blanks around the typed text are dropped, the no-break space included, but capitals are not
// forgiven. What must be typed is the result of store_handle: for a myshopify.com store the whole
// domain is refused, while "shop.example.com" has no ending to drop, so the whole domain is
// required and "shop" is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishConfirmation,
    ::testing::Values(ConfirmCase{"Exact", kAurora, "aurora-coffee", std::nullopt},
                      ConfirmCase{"BlanksAround", kAurora, " aurora-coffee\t\u00a0", std::nullopt},
                      ConfirmCase{"Capitals", kAurora, "Aurora-Coffee", kTypeAurora},
                      ConfirmCase{"Missing", kAurora, std::nullopt, kTypeAurora},
                      ConfirmCase{"Empty", kAurora, "", kTypeAurora},
                      ConfirmCase{"WholeDomainTypedForAShopifyStore", kAurora, kAurora, kTypeAurora},
                      ConfirmCase{"DomainWithoutTheEndingTypedWhole", "shop.example.com", "shop.example.com",
                                  std::nullopt},
                      ConfirmCase{"DomainWithoutTheEndingTypedShort", "shop.example.com", "shop",
                                  "Type shop.example.com to publish to the live store."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::shopify
