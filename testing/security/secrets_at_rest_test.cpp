// No secret reaches the disk in the clear or any log: the application signs
// in at the fake service, keeps store passwords, runs the CLI with them and
// a request of the agent; then every file it could have written and
// everything it printed are searched for each secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/ai.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/text/base64.h"
#include "quillmere/workspace/git.h"
#include "quillmere/testing/sandbox.h"
#include "real_app.h"

namespace quillmere::security {
namespace {

using shell::Json;

struct Secret {
  std::string what;
  std::string value;
};

// Where each secret turns up, as it stands or in base64.
std::vector<std::string> sightings(const std::vector<Secret>& secrets, const std::map<fs::path, std::string>& files) {
  std::vector<std::string> found;
  for (const auto& secret : secrets) {
    for (const auto& form : {secret.value, text::base64_encode(secret.value)}) {
      for (const auto& [file, bytes] : files)
        if (bytes.find(form) != std::string::npos) found.push_back(secret.what + " in " + file.string());
    }
  }
  return found;
}

// Every file in the sandbox's user folders, with its bytes.
std::map<fs::path, std::string> user_files(const fs::path& sandbox) {
  std::map<fs::path, std::string> files;
  for (const auto& folder : {"home", "data", "config", "cache", "runtime", "tmp"})
    for (auto& [file, bytes] : files_under(sandbox / folder)) files[file] = std::move(bytes);
  return files;
}

TEST(Security, NoSecretOnDiskInTheClearOrInAnyLog) {
  const auto sandbox = sandbox_root();
  if (!sandbox) GTEST_SKIP() << "needs the sandbox of testing/security/run.sh";
  ProbedChildren watched(*sandbox);

  const std::string store = "cool-shop.myshopify.com";
  const fs::path theme = fs::path(std::getenv("HOME")) / "Quillmere/cool-shop";
  testing::copy_fixture("themes/theme_check_small", theme);
  ASSERT_TRUE(workspace::open_or_init_blocking(theme));
  ASSERT_TRUE(workspace::commit_all_blocking(theme, "Start"));
  add_project("cool-shop", theme, store);

  testing::FakeService service;
  testing::FakeAuth auth(service);
  service.reply("/ai/chat", testing::ai::chat_pieces({testing::ai::delta_line("Done."),
                                                        testing::ai::done_line(0.25, 100)}));
  const std::string theme_password = random_secret("shptka_");
  const std::string storefront_password = random_secret("front-");
  std::string code, access_token, refresh_token;
  std::map<fs::path, std::string> while_signed_in;

  RealApp app(service);
  app.run([&] {
    auto signed_in = sign_in_through_browser(app, watched.probe, auth);
    ASSERT_TRUE(signed_in) << signed_in.error();
    code = signed_in->code;
    refresh_token = signed_in->refresh_token;

    EXPECT_TRUE(app.call("store_save_password", Json{{"domain", store}, {"password", theme_password}}).ok);
    EXPECT_TRUE(
        app.call("storefront_password_save", Json{{"projectId", "cool-shop"}, {"password", storefront_password}}).ok);
    // Requests that carry the access token, the CLI run with the store's
    // password, and one request of the agent.
    (void)app.call("ai_credits");
    (void)app.call("store_themes", Json{{"store", store}});
    (void)app.call("agent_send", Json{{"projectId", "cool-shop"},
                                      {"chatId", "chat-0001"},
                                      {"prompt", "Make the header blue"},
                                      {"onEvent", {{"__channel__", 5}}}});
    access_token = last_access_token(service);
    while_signed_in = user_files(*sandbox);
    (void)app.call("sign_out");
  });
  watched.end_capture();
  ASSERT_FALSE(access_token.empty()) << "no request carried the access token";

  const std::vector<Secret> secrets = {{"the access token", access_token},
                                       {"the refresh token", refresh_token},
                                       {"the sign-in code", code},
                                       {"the Theme Access password", theme_password},
                                       {"the storefront password", storefront_password}};
  const auto at_end = user_files(*sandbox);

  // The store really was the protected file: it existed, owner-only, and
  // gave the passwords back through the keyring's key.
  const fs::path store_file = RealApp::data_folder() / "secrets.json";
  ASSERT_TRUE(while_signed_in.contains(store_file)) << "secrets.json was never written";
  struct stat info {};
  ASSERT_EQ(::stat(store_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store_file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the data folder is open to others";
  client::FileSecretStore reread;
  auto kept = reread.get("theme-access:" + store);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, theme_password);

  const struct {
    const char* when;
    std::map<fs::path, std::string> files;
  } scans[] = {{"while signed in", while_signed_in},
               {"after signing out", at_end},
               {"(the diagnostics)", {{watched.log.file(), watched.log.text()}}}};
  for (const auto& scan : scans) {
    for (const auto& seen : sightings(secrets, scan.files)) ADD_FAILURE() << seen << " " << scan.when;
  }
}

}  // namespace
}  // namespace quillmere::security
