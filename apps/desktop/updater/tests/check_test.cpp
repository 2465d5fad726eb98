/*
 * Runs update_check against a fake HTTPS service and looks at three things: the answer, the
 * requests that arrived and what is left in the PendingUpdate slot. The fixture supplies working
 * options and a way to put an update into the slot beforehand, so tests can tell a slot that was
 * emptied from one that was left alone. Most cases come from tables whose names appear in the
 * failure messages. The last two tests cover reading the settings and detecting a package, and
 * need no service.
 */
#include <gtest/gtest.h>

#include "quillmere/fake_service/fake_service.h"
#include "quillmere/http/url.h"
#include "quillmere/updater/updater.h"

namespace quillmere::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Reply;

// Where the filled endpoint lands for the fixture's options. The version and arch have to match
// options(); the target isn't set there, so "linux" is the default of CheckOptions.
constexpr const char* kCheckPath = "/updates/check/linux/x86_64/0.1.34";

// A complete record with its download at the top level; tests remove or change single members of
// it. The signature is only carried along by a check, never verified, so any string will do.
nlohmann::json release(const std::string& version) {
  return {{"version", version},
          {"notes", "Faster previews."},
          {"pub_date", "2025-06-01T09:30:00Z"},
          {"url", "https://downloads.example/quillmere-" + version},
          {"signature", "c2lnbmF0dXJl"}};
}

// GoogleTest builds a new fixture for each test, so each starts with an empty slot and its own
// service.
class UpdateCheckTest : public ::testing::Test {
 protected:
  CheckOptions options() const {
    CheckOptions o;
    o.base_url = service.base_url();
    o.current_version = "0.1.34";
    o.settings.pubkey = "cHVia2V5";
    o.arch = "x86_64";
    o.timeout = 5s;
    o.http.ca_file = service.ca_file();
    // Fixed to false so that the tests also reach the service when they run inside a package
    // sandbox.
    o.packaged = [] { return false; };
    return o;
  }
  Result<std::optional<UpdateInfo>> check() { return update_check(options(), pending); }
  // Leaves an update of 0.2.0 in the slot, as an earlier check would.
  void hold_earlier_update() {
    service.reply(kCheckPath, Reply::json(200, release("0.2.0")));
    auto found = check();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    // Forgets this helper's own request, so that a test sees only the ones it causes itself.
    service.clear_requests();
  }
  // Takes the update out, so the slot is empty afterwards and a second call would give
  // "(nothing)".
  std::string held_version() {
    auto update = pending.take();
    return update ? update->version : "(nothing)";
  }

  FakeService service;
  PendingUpdate pending;
};

TEST_F(UpdateCheckTest, ANewerReleaseIsAnsweredAndKeptForTheInstall) {
  service.reply(kCheckPath, Reply::json(200, release("0.2.0")));
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  // Compares the dumped text, not the JSON value, so the order of the members is checked too.
  EXPECT_EQ(to_json(*found).dump(),
            R"({"version":"0.2.0","currentVersion":"0.1.34","notes":"Faster previews.",)"
            R"("date":"2025-06-01 9:30:00.0 +00:00:00"})");
  auto kept = pending.take();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->download_url, "https://downloads.example/quillmere-0.2.0");
  EXPECT_EQ(kept->signature, "c2lnbmF0dXJl");
  EXPECT_EQ(kept->settings.pubkey, "cHVia2V5");
  // options() doesn't set this, so the test also holds the default to true.
  EXPECT_TRUE(kept->settings.require_signed_version);
  EXPECT_EQ(kept->timeout, 5s);

  const auto seen = service.requests_to(kCheckPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  // The check carries no credentials to the update service.
  EXPECT_FALSE(seen[0].header("Authorization"));
}

TEST_F(UpdateCheckTest, NoNewerReleaseAnswersNullAndEmptiesTheSlot) {
  // Each reply is a success that offers nothing newer. 0.1.9 catches a comparison as text, which
  // would put it above 0.1.34, and "+linux.2" catches one that counts build metadata.
  const std::vector<std::pair<const char*, Reply>> cases = {
      {"204", Reply::text(204, "")},
      {"the same version", Reply::json(200, release("0.1.34"))},
      {"the same version with build metadata", Reply::json(200, release("0.1.34+linux.2"))},
      {"an older version", Reply::json(200, release("0.1.9"))},
      {"a pre-release of the running version", Reply::json(200, release("0.1.34-rc.1"))},
  };
  for (const auto& [name, reply] : cases) {
    // The slot is refilled for each case; otherwise it would be empty from the case before and the
    // last expectation would prove nothing.
    hold_earlier_update();
    service.reply(kCheckPath, reply);
    auto found = check();
    ASSERT_TRUE(found) << name << ": " << found.error();
    EXPECT_EQ(to_json(*found), nullptr) << name;
    EXPECT_TRUE(pending.empty()) << name;
  }
}

TEST_F(UpdateCheckTest, NotesAndDatesAreShownAsTheInterfaceExpects) {
  struct Case {
    const char* name;
    nlohmann::json changes;  // merged into the release record; null removes a member
    nlohmann::json notes;
    nlohmann::json date;
  };
  // The blank notes include a no-break space and an ideographic space, so trimming ASCII blanks
  // alone wouldn't pass. Notes with text keep their blank lines, and the date with an offset stays
  // in local time instead of moving to UTC.
  const std::vector<Case> cases = {
      {"blank notes", {{"notes", " \n\t\r\n \u00a0\u3000 "}}, nullptr, "2025-06-01 9:30:00.0 +00:00:00"},
      {"empty notes", {{"notes", ""}}, nullptr, "2025-06-01 9:30:00.0 +00:00:00"},
      {"no notes", {{"notes", nullptr}}, nullptr, "2025-06-01 9:30:00.0 +00:00:00"},
      {"notes with blank lines", {{"notes", "\n\n  Faster previews.\n\nFixes.\n\n"}}, "\n\n  Faster previews.\n\nFixes.\n\n",
       "2025-06-01 9:30:00.0 +00:00:00"},
      {"no date", {{"pub_date", nullptr}}, "Faster previews.", nullptr},
      {"half a second", {{"pub_date", "2025-06-01T09:30:00.5Z"}}, "Faster previews.", "2025-06-01 9:30:00.5 +00:00:00"},
      {"nanoseconds", {{"pub_date", "2025-06-01T09:30:00.123456789Z"}}, "Faster previews.",
       "2025-06-01 9:30:00.123456789 +00:00:00"},
      {"an offset", {{"pub_date", "2025-06-01T09:30:00-05:30"}}, "Faster previews.", "2025-06-01 9:30:00.0 -05:30:00"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so changes don't add up.
    nlohmann::json record = release("0.2.0");
    for (const auto& [key, value] : c.changes.items()) {
      // A null in the table takes the member out, so these cases test a missing member, not one
      // sent as null.
      if (value.is_null()) {
        record.erase(key);
      } else {
        record[key] = value;
      }
    }
    service.reply(kCheckPath, Reply::json(200, record));
    auto found = check();
    ASSERT_TRUE(found && *found) << c.name << ": " << (found ? "no update" : found.error());
    const auto answer = to_json(*found);
    EXPECT_EQ(answer["notes"], c.notes) << c.name;
    EXPECT_EQ(answer["date"], c.date) << c.name;
  }
}

TEST_F(UpdateCheckTest, APerPlatformRecordGivesThisPlatformsDownload) {
  nlohmann::json record = release("0.2.0");
  // With the top-level download gone, the url and signature expected below can come only from the
  // platform's entry.
  record.erase("url");
  record.erase("signature");
  record["platforms"] = {
      {"windows-x86_64", {{"url", "https://downloads.example/win"}, {"signature", "d2lu"}}},
      {"linux-x86_64", {{"url", "https://downloads.example/linux"}, {"signature", "bGludXg="}}},
  };
  service.reply(kCheckPath, Reply::json(200, record));
  ASSERT_TRUE(check());
  auto kept = pending.take();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->download_url, "https://downloads.example/linux");
  EXPECT_EQ(kept->signature, "bGludXg=");

  // Other platforms are still listed, so this shows that a missing entry is an error and not "no
  // update".
  record["platforms"].erase("linux-x86_64");
  service.reply(kCheckPath, Reply::json(200, record));
  auto missing = check();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the platform `linux-x86_64` was not found on the updater response");
}

TEST_F(UpdateCheckTest, TheEndpointIsTheBaseUrlWithOneSlashAndTheFilledPlaceholders) {
  service.reply(kCheckPath, Reply::text(204, ""));
  // All three forms of the base must reach the same path, which is why the count below is 3.
  for (const std::string suffix : {"", "/", "///"}) {
    CheckOptions o = options();
    o.base_url += suffix;
    ASSERT_TRUE(update_check(o, pending)) << suffix;
  }
  EXPECT_EQ(service.count(kCheckPath), 3u);

  // The endpoint before filling: the parser has encoded the braces, and update_check has to find
  // the placeholders in that form.
  EXPECT_EQ(*update_endpoint("https://svc.example/"),
            "https://svc.example/updates/check/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D");
  CheckOptions o = options();
  // A base with a path of its own keeps it in front of the endpoint's path. The version has a plus
  // sign, which must come through the encoding unchanged.
  o.base_url = service.base_url() + "/api/";
  o.current_version = "1.0.0-rc.1+build.5";
  o.arch = "aarch64";
  // The fake service records the path percent-decoded.
  service.reply("/api/updates/check/linux/aarch64/1.0.0-rc.1+build.5", Reply::text(204, ""));
  auto found = update_check(o, pending);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(service.count("/api/updates/check/linux/aarch64/1.0.0-rc.1+build.5"), 1u);
}

TEST_F(UpdateCheckTest, FailuresKeepTheEarlierUpdate) {
  // The broken records mostly offer 0.3.0, newer than the 0.2.0 being held, so they fail for the
  // named defect and not for being old.
  nlohmann::json no_url = release("0.3.0");
  no_url.erase("url");
  nlohmann::json no_signature = release("0.3.0");
  no_signature.erase("signature");
  nlohmann::json plain_url = release("0.3.0");
  plain_url["url"] = "http://downloads.example/q";
  nlohmann::json bad_version = release("0.3");
  nlohmann::json bad_date = release("0.3.0");
  bad_date["pub_date"] = "yesterday";
  Reply slow = Reply::text(204, "");
  // Ten times the 300 ms time-out that the loop sets, so the reply can't arrive in time.
  slow.delay = 3s;

  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // the whole text, or its start when it ends in "…"
  };
  const std::vector<Case> cases = {
      {"no url", Reply::json(200, no_url), "the `url` field was not set on the updater response"},
      {"no signature", Reply::json(200, no_signature), "the `signature` field was not set on the updater response"},
      {"a plain http download", Reply::json(200, plain_url),
       "the `url` field of the updater response isn't an https address"},
      {"no version", Reply::json(200, {{"url", "https://x.example/"}, {"signature", "x"}}),
       "the `version` field was not set on the updater response"},
      {"a bad version", Reply::json(200, bad_version),
       "the `version` field of the updater response: \"0.3\" isn't a semantic version"},
      {"a bad date", Reply::json(200, bad_date),
       "the `pub_date` field of the updater response: \"yesterday\" isn't an RFC 3339 date"},
      {"not JSON", Reply::text(200, "<html>"), "the updater response isn't valid JSON: …"},
      {"not an object", Reply::json(200, {1, 2}), "the updater response isn't a JSON object"},
      {"an error status", Reply::error(500, "internal", "boom"),
       "Update check request failed with status: 500 Internal Server Error"},
      {"not found", Reply::error(404, "not_found", "no"), "Update check request failed with status: 404 Not Found"},
      {"a time-out", slow, "Update check request failed: …"},
  };
  for (const auto& c : cases) {
    // Runs with the fixture's own 5 s time-out; the short one applies only to the check under
    // test.
    hold_earlier_update();
    service.reply(kCheckPath, c.reply);
    CheckOptions o = options();
    o.timeout = 300ms;
    auto found = update_check(o, pending);
    ASSERT_FALSE(found) << c.name;
    if (c.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting 3 leaves the start that the error must
      // have.
      EXPECT_TRUE(found.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << found.error();
    } else {
      EXPECT_EQ(found.error(), c.error) << c.name;
    }
    // The old version must still be there, not just some update: a slot overwritten by the failed
    // check would show here.
    EXPECT_EQ(held_version(), "0.2.0") << c.name;
  }
}

TEST_F(UpdateCheckTest, UnreachableOrUnusableEndpointsFailWithoutTouchingTheSlot) {
  // Once is enough for all cases, because empty() in the loop doesn't take the update out;
  // held_version() does so at the end.
  hold_earlier_update();
  struct Case {
    std::string base;
    std::string error;
  };
  // Errors about malformed URLs are built from the parser's own message, so the test doesn't
  // depend on its wording. The slash after "bad host" is missing from the expected URL because
  // update_endpoint cuts it.
  const std::vector<Case> cases = {
      {FakeService::refused_base_url(), "Update check request failed: "},
      {"not a url", "bad update endpoint: " + http::parse_url("not a url" + std::string(UPDATE_ENDPOINT_PATH)).error()},
      {"https://bad host/",
       "bad update endpoint: " + http::parse_url("https://bad host" + std::string(UPDATE_ENDPOINT_PATH)).error()},
      {"http://127.0.0.1:9", "the update endpoint must use https: http://127.0.0.1:9/updates/check/"},
  };
  for (const auto& c : cases) {
    CheckOptions o = options();
    o.base_url = c.base;
    auto found = update_check(o, pending);
    ASSERT_FALSE(found) << c.base;
    EXPECT_TRUE(found.error().starts_with(c.error)) << c.base << ": " << found.error();
    EXPECT_FALSE(pending.empty()) << c.base;
  }
  EXPECT_EQ(held_version(), "0.2.0");
}

TEST_F(UpdateCheckTest, APackagedProgramAsksNothingAndEmptiesTheSlot) {
  hold_earlier_update();
  CheckOptions o = options();
  o.packaged = [] { return true; };
  auto found = update_check(o, pending);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(to_json(*found), nullptr);
  EXPECT_TRUE(pending.empty());
  // hold_earlier_update cleared the list, so an empty one proves that the packaged check sent
  // nothing.
  EXPECT_TRUE(service.requests().empty());
}

TEST(UpdaterSettingsTest, ReadsTheConfigurationEntry) {
  auto s = read_updater_settings(
      {{"pubkey", "  a2V5\n"}, {"requireSignedVersion", false}, {"windows", {{"installMode", "quiet"}}}});
  EXPECT_EQ(s.pubkey, "a2V5");
  EXPECT_FALSE(s.require_signed_version);
  EXPECT_EQ(s.install_mode, "quiet");
  // A key of the wrong type reads like a missing one, and the other fields show the defaults.
  auto defaults = read_updater_settings({{"pubkey", 5}});
  EXPECT_EQ(defaults.pubkey, "");
  EXPECT_TRUE(defaults.require_signed_version);
  EXPECT_EQ(defaults.install_mode, "passive");
  // A missing configuration entry arrives as null and must give defaults instead of throwing.
  EXPECT_EQ(read_updater_settings(nullptr).pubkey, "");
}

TEST(PackageIdentityTest, FlatpakOrSnapSandboxesUpdateThemselves) {
  EXPECT_FALSE(package_identity_from(false, nullptr));
  EXPECT_FALSE(package_identity_from(false, ""));
  EXPECT_TRUE(package_identity_from(false, "/snap/quillmere/12"));
  EXPECT_TRUE(package_identity_from(true, nullptr));
  // The real answer depends on the machine running the test, so only the agreement of two calls
  // can be checked.
  EXPECT_EQ(has_package_identity(), has_package_identity());
}

}  // namespace
}  // namespace quillmere::updater
