// Every download is checked by digest or signature before anything of it is
// used: the toolchain's Node.js archive and the Dawn theme archive against
// their pinned SHA-256, the Shopify CLI's packages against the integrity of
// the lock built into the program, and an update against the maker's key.
// Each is served altered from loopback, through the code that really fetches
// it, and must be refused with nothing of it left on disk or run.
#include <gtest/gtest.h>

#include "app/config.h"
#include "archive_builder.h"
#include "commands/onboarding.h"
#include "fake_node_archive.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/shopify/digest.h"
#include "quillmere/shopify/download.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/resources.h"
#include "quillmere/shopify/toolchain.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/update_signer/signer.h"
#include "quillmere/updater/install.h"
#include "quillmere/updater/updater.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::Reply;

std::string sha256_hex(std::string_view bytes) { return shopify::hex_encode(shopify::sha256(bytes)); }

// The same digest with its last hex digit changed.
std::string off_by_one(std::string digest) {
  digest.back() = digest.back() == '0' ? '1' : '0';
  return digest;
}

Reply binary(std::string bytes) { return Reply::text(200, std::move(bytes), "application/octet-stream"); }

struct Altered {
  const char* what;
  std::string served;  // the bytes on the wire
  std::string digest;  // what the program expects
};

// A pinned file served altered in each way that matters: other bytes under
// the right digest, the right bytes under another digest, and no digest.
std::vector<Altered> altered(const std::string& genuine, const std::string& tampered) {
  return {{"tampered bytes", tampered, sha256_hex(genuine)},
          {"a digest one digit off", genuine, off_by_one(sha256_hex(genuine))},
          {"no digest", genuine, ""},
          {"an empty download", "", sha256_hex(genuine)}};
}

void node_archive_is_checked(FakeService& service) {
  testing::TempDir dir;
  const std::string path = "/dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz";
  testing::write_text(dir / "scenario", "ok\n");
  const std::string genuine = shopify::test::fake_node_archive(dir / "scenario", dir / "npm.log");
  const std::string tampered = shopify::test::fake_node_archive(dir / "scenario", dir / "npm-evil.log");
  ASSERT_NE(genuine, tampered);

  auto settings_for = [&](const std::string& digest, const fs::path& root) {
    shopify::ToolchainSettings settings;
    settings.runtime_root = root;
    settings.download_base = service.base_url();
    settings.archive_sha256 = digest;
    settings.ca_file = service.ca_file();
    settings.download_limit = std::chrono::seconds(20);
    settings.npm_limit = std::chrono::seconds(20);
    return settings;
  };
  struct Quiet : shopify::InstallChannel {
    bool send(const shopify::InstallProgress&) override { return true; }
  } channel;

  for (const auto& c : altered(genuine, tampered)) {
    SCOPED_TRACE(c.what);
    service.reply(path, binary(c.served));
    const fs::path root = dir / "runtime" / c.what;
    auto installed = shopify::runtime_install(settings_for(c.digest, root), channel);
    ASSERT_FALSE(installed) << "an altered Node.js was installed";
    EXPECT_EQ(installed.error(), shopify::DOWNLOAD_MISMATCH);
    EXPECT_EQ(testing::read_tree(root), (std::map<std::string, std::string>{})) << "something of it stayed";
    EXPECT_FALSE(fs::exists(dir / "npm.log") || fs::exists(dir / "npm-evil.log")) << "its program ran";
  }
  // The same road with the right file and digest installs: the refusals above are the digest's.
  service.reply(path, binary(genuine));
  EXPECT_TRUE(shopify::runtime_install(settings_for(sha256_hex(genuine), dir / "runtime/genuine"), channel));
  EXPECT_TRUE(fs::exists(dir / "npm.log"));
}

void dawn_archive_is_checked(FakeService& service) {
  using shopify::test::file;
  using shopify::test::folder;
  const auto archive = [](const std::string& layout) {
    return shopify::test::make_archive(
        shopify::test::ArchiveFormat::TarGz,
        {folder("dawn-16.0.0/"), folder("dawn-16.0.0/layout/"), file("dawn-16.0.0/layout/theme.liquid", layout),
         file("dawn-16.0.0/config/settings_schema.json", "[{\"name\": \"theme_info\"}]\n")});
  };
  const std::string genuine = archive("<html>{{ content_for_layout }}</html>\n");
  const std::string tampered = archive("<html><script src=\"https://evil.example/x.js\"></script></html>\n");
  testing::TempDir dir;
  const fs::path projects = dir / "Quillmere";
  fs::create_directories(projects);

  for (const auto& c : altered(genuine, tampered)) {
    SCOPED_TRACE(c.what);
    service.reply("/dawn/v16.0.0.tar.gz", binary(c.served));
    desktop::CommandServices settings;
    settings.onboarding.dawn_archive_url = service.base_url() + "/dawn/v16.0.0.tar.gz";
    settings.onboarding.dawn_archive_sha256 = c.digest;
    settings.onboarding.download.ca_file = service.ca_file();
    settings.onboarding.download.limit = std::chrono::seconds(20);
    auto made = desktop::run_onboarding([](const desktop::SetupProgress&) {}, projects, std::nullopt,
                                        desktop::CreateRequest{"summer-shop", std::nullopt, std::nullopt, std::nullopt},
                                        1, settings);
    ASSERT_FALSE(made) << "a project was made from an altered Dawn";
    EXPECT_TRUE(shopify::shopify_error_message(made.error()).ends_with(shopify::DOWNLOAD_MISMATCH))
        << shopify::shopify_error_message(made.error());
    EXPECT_TRUE(fs::is_empty(projects)) << "the altered theme stayed on disk";
  }
  // The same address and digest give the file: the refusals above are the digest's.
  service.reply("/dawn/v16.0.0.tar.gz", binary(genuine));
  shopify::DownloadOptions options;
  options.ca_file = service.ca_file();
  auto fetched = shopify::download_verified(service.base_url() + "/dawn/v16.0.0.tar.gz", sha256_hex(genuine), options);
  ASSERT_TRUE(fetched) << fetched.error();
  // The program's own setting is either a whole digest or none, which refuses every archive.
  const std::string_view built_in = desktop::DAWN_ARCHIVE_SHA256;
  EXPECT_TRUE(built_in.empty() || (built_in.size() == 64 && built_in.find_first_not_of("0123456789abcdef") ==
                                                                  std::string_view::npos))
      << built_in;
}

void cli_packages_are_pinned_by_integrity() {
  // npm ci installs exactly the lock and checks every package against its
  // integrity; a package without one would be taken unchecked.
  const auto lock = json::parse(shopify::resources::cli_package_lock_json());
  ASSERT_TRUE(lock.contains("packages"));
  std::size_t checked = 0;
  const json& packages = lock["packages"];
  for (auto it = packages.begin(); it != packages.end(); ++it) {
    const std::string& name = it.key();
    const json& package = it.value();
    if (name.empty() || package.value("link", false)) continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(package.contains("resolved")) << "a package npm would look up by name";
    EXPECT_TRUE(package["resolved"].get<std::string>().starts_with("https://registry.npmjs.org/"))
        << package["resolved"];
    ASSERT_TRUE(package.contains("integrity")) << "a package npm wouldn't check";
    EXPECT_TRUE(package["integrity"].get<std::string>().starts_with("sha512-")) << package["integrity"];
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

void updates_need_the_makers_signature(FakeService& service) {
  // The updater as the program configures it: its own key, signed versions required.
  const auto context = desktop::generate_context(desktop::interface_assets());
  const auto settings = updater::read_updater_settings(context.plugins.at("updater"));
  ASSERT_FALSE(settings.pubkey.empty());
  ASSERT_TRUE(settings.require_signed_version);

  const std::string program = std::string(4096, 'q') + "the new program";
  const auto someone = testing::MinisignKey::generate();
  const std::string check_path = "/updates/check/linux/x86_64/0.1.34";
  service.reply("/download/quillmere-9.0.0", binary(program));
  // Where each is stopped: the check (the record itself is refused) or the
  // install, with the start of its reason.
  const struct {
    const char* what;
    std::string url;
    std::string signature;
    bool stopped_at_check;
    std::string reason;
  } cases[] = {
      {"signed with another key", service.base_url() + "/download/quillmere-9.0.0",
       someone.sign(program, "timestamp:1\tversion:9.0.0"), false, "The update was signed with another key"},
      {"unsigned", service.base_url() + "/download/quillmere-9.0.0", "", false, "The update's signature can't be read"},
      {"a signature that isn't one", service.base_url() + "/download/quillmere-9.0.0", "bm90IGEgc2lnbmF0dXJl", false,
       "The update's signature can't be read"},
      {"over plain http", "http://127.0.0.1:" + std::to_string(service.port()) + "/download/quillmere-9.0.0",
       someone.sign(program, "timestamp:1\tversion:9.0.0"), true, ""},
  };
  testing::TempDir dir;
  const fs::path exe = dir / "app/quillmere";
  const std::string old_program = "#!/bin/sh\necho old\n";
  testing::write_text(exe, old_program);
  struct Quiet : updater::ProgressSink {
    void send(const nlohmann::ordered_json&) override {}
  } sink;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.reply(check_path, Reply::json(200, {{"version", "9.0.0"},
                                                {"pub_date", "2026-06-01T09:30:00Z"},
                                                {"url", c.url},
                                                {"signature", c.signature}}));
    updater::CheckOptions check;
    check.base_url = service.base_url();
    check.current_version = "0.1.34";
    check.settings = settings;
    check.arch = "x86_64";
    check.http.ca_file = service.ca_file();
    check.packaged = [] { return false; };
    updater::PendingUpdate pending;
    bool restarted = false;
    auto found = updater::update_check(check, pending);
    if (c.stopped_at_check) {
      EXPECT_FALSE(found && *found) << "the check accepted the release";
    } else {
      ASSERT_TRUE(found && *found) << (found ? "no update found" : found.error());
      updater::InstallOptions install;
      install.http.ca_file = service.ca_file();
      install.executable = exe;
      install.stop_all_terminals = [] {};
      install.restart = [&](const fs::path&) {
        restarted = true;
        return Status{};
      };
      auto installed = updater::update_install(pending, sink, install);
      ASSERT_FALSE(installed) << "an update without the maker's signature installed";
      EXPECT_TRUE(installed.error().starts_with(c.reason)) << installed.error();
    }
    EXPECT_FALSE(restarted);
    EXPECT_EQ(testing::read_text(exe), old_program);
    EXPECT_EQ(testing::read_tree(exe.parent_path()).size(), 1u) << "a download stayed beside the program";
  }
}

TEST(Security, EveryDownloadIsCheckedByDigestOrSignature) {
  FakeService service;
  {
    SCOPED_TRACE("Node.js");
    node_archive_is_checked(service);
  }
  {
    SCOPED_TRACE("the Dawn theme");
    dawn_archive_is_checked(service);
  }
  {
    SCOPED_TRACE("the Shopify CLI");
    cli_packages_are_pinned_by_integrity();
  }
  {
    SCOPED_TRACE("the updater");
    updates_need_the_makers_signature(service);
  }
}

}  // namespace
}  // namespace quillmere::security
