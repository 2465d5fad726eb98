#include <gtest/gtest.h>

#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/update_signer/signer.h"
#include "quillmere/updater/install.h"

namespace quillmere::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeService;
using testing::MinisignKey;
using testing::Reply;

// A small program checks, installs its next build over itself through the
// real path and starts again as that build.
TEST(UpdateEndToEndTest, AProgramReplacesItselfAndStartsAsItsNewVersion) {
  FakeService service;
  testing::TempDir dir;
  const MinisignKey key = MinisignKey::generate();
  const fs::path program = dir / "bin" / "standin";
  fs::create_directories(program.parent_path());
  fs::copy_file(QM_STANDIN_OLD, program);
  fs::permissions(program, fs::perms(0755));
  auto next = testing::read_text(QM_STANDIN_NEW);
  ASSERT_FALSE(next.empty());

  const std::string check_path = "/updates/check/linux/" + machine_arch();
  service.reply(check_path + "/1.0.0", Reply::json(200, {{"version", "1.1.0"},
                                                         {"notes", "Next build."},
                                                         {"pub_date", "2025-06-01T09:30:00Z"},
                                                         {"url", service.base_url() + "/download/standin-1.1.0"},
                                                         {"signature", key.sign(next, "version:1.1.0")}}));
  // The restarted program asks again under its own version. Without this empty answer the run
  // couldn't end in "up to date".
  service.reply(check_path + "/1.1.0", Reply::text(204, ""));
  service.reply("/download/standin-1.1.0", Reply::text(200, next, "application/octet-stream"));

  auto run = testing::run_command(
      {program.string(), service.base_url(), service.ca_file().string(), key.public_key_setting()}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Each search begins at the last match, so the lines must come in this order, though other
  // output may stand between them.
  std::size_t at = 0;
  for (const char* line : {"running 1.0.0\n", "found 1.1.0\n", "progress {\"type\":\"started\"",
                           "progress {\"type\":\"installing\"}\n", "stopping terminals\n", "running 1.1.0\n",
                           "up to date 1.1.0\n"}) {
    const auto found = run.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.out;
    at = found;
  }
  EXPECT_EQ(testing::read_text(program), next);
  // A second download would mean that the new build had installed itself again.
  EXPECT_EQ(service.count("/download/standin-1.1.0"), 1u);
}

}  // namespace
}  // namespace quillmere::updater
