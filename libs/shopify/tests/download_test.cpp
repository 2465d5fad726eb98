// The verified download on its own: what the Dawn archive and the Node.js
// release share (the toolchain tests cover its failures through the install).
#include <gtest/gtest.h>

#include "quillmere/fake_service/fake_service.h"
#include "quillmere/shopify/digest.h"
#include "quillmere/shopify/download.h"
#include "quillmere/shopify/startup.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Reply;

class Download : public ::testing::Test {
 protected:
  void SetUp() override { server.reply("/theme.tar.gz", Reply::text(200, body, "application/gzip")); }

  DownloadOptions options() const {
    DownloadOptions o;
    o.ca_file = server.ca_file();
    o.limit = 10s;
    return o;
  }
  std::string url() const { return server.base_url() + "/theme.tar.gz"; }

  FakeService server;
  const std::string body = std::string(70'000, 'd') + "end";
  const std::string digest = hex_encode(sha256(body));
};

TEST_F(Download, AnswersTheBodyWhoseDigestIsExactlyTheExpectedOne) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  DownloadOptions o = options();
  o.on_progress = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
  auto bytes = download_verified(url(), digest, o);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, body);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, body.size());
  EXPECT_EQ(progress.back().second, body.size());

  // Without a user agent of its own, the one recorded at start-up (none here).
  const auto requests = server.requests_to("/theme.tar.gz");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), download_user_agent());

  // The comparison is of the exact text: another case, a prefix or nothing is another digest.
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& expected : {upper, digest.substr(0, 63), std::string()}) {
    EXPECT_EQ(download_verified(url(), expected, options()).error(), DOWNLOAD_MISMATCH) << expected;
  }
}

TEST_F(Download, RefusesWhatIsNotAVerifiedHttpsBody) {
  server.reply("/missing", Reply::text(404, "no"));
  auto cut = Reply::text(200, body, "application/gzip");
  cut.cut_after = 100;
  server.reply("/cut", cut);
  DownloadOptions small = options();
  small.max_bytes = 1000;
  const std::string http_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/theme.tar.gz";
  struct Case {
    std::string url;
    DownloadOptions options;
    std::string error_start;
    std::string logged;  // a part of the "[download]" line, when one is expected
  };
  const std::vector<Case> cases = {
      {server.base_url() + "/missing", options(), "Couldn't download (404 Not Found)", ""},
      {server.base_url() + "/cut", options(), std::string(DOWNLOAD_INTERRUPTED), "[download] https://127.0.0.1"},
      {url(), small, "The download was interrupted: the file is larger than the limit of 1000 bytes", ""},
      {http_url, options(), std::string(DOWNLOAD_UNREACHABLE), "only https addresses are allowed"},
      {FakeService::refused_base_url() + "/x", options(), std::string(DOWNLOAD_UNREACHABLE), "[download] "},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto result = download_verified(c.url, digest, c.options);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result) << c.url;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    // No address and no transfer message reaches the merchant; the log keeps them.
    EXPECT_EQ(result.error().find("127.0.0.1"), std::string::npos) << result.error();
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace quillmere::shopify
