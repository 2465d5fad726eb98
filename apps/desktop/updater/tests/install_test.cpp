/*
 * Tests how a held update becomes the running program: download progress, signature and version
 * checks, limits on size and waiting, replacement of the file, and the restart. The fixture joins
 * a fake service, a signing key, a temporary program folder and a log of hook calls. A test
 * registers a reply, puts an update in `pending`, runs the install, then compares the result, the
 * file, the messages and the log. An install takes the update out of `pending` even when it fails,
 * so every further attempt needs another `replace`.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/update_signer/signer.h"
#include "quillmere/updater/install.h"
#include "quillmere/updater/minisign.h"

namespace quillmere::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Chunk;
using testing::FakeService;
using testing::MinisignKey;
using testing::Reply;
using testing::SignatureForm;

// Keeps each message as its compact JSON text. The tests compare whole strings, so the order of
// the keys counts too, which `ordered_json` preserves.
class RecordingSink : public ProgressSink {
 public:
  void send(const nlohmann::ordered_json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message.dump());
  }
  // Answers a copy made under the lock, so a caller can walk through it without holding the mutex.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Stands for an interface that has gone: every message throws, and the install has to carry on
// regardless.
class ThrowingSink : public ProgressSink {
 public:
  void send(const nlohmann::ordered_json&) override { throw std::runtime_error("the interface went away"); }
};

// `pieces` are byte counts in order of arrival, `total` is the announced length or nullopt when
// there is none, and `messages` is the exact and complete output expected.
struct ProgressCase {
  const char* name;
  std::vector<std::uint64_t> pieces;
  std::optional<std::uint64_t> total;
  std::vector<std::string> messages;
};

class DownloadProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(DownloadProgressTest, ThinsProgressToOneMessagePerStepAndOneAtTheEnd) {
  RecordingSink sink;
  DownloadProgress progress(sink);
  for (auto piece : GetParam().pieces) progress.piece(piece, GetParam().total);
  progress.finished();
  EXPECT_EQ(sink.messages(), GetParam().messages);
}

const std::string kInstalling = R"({"type":"installing"})";

// A step is 262144 bytes. With five pieces of 100000, the count passes one step at 300000 and
// reports; 500000 is only 200000 further, so it is reported when it equals the announced total and
// left out when no total is known. In "ExactlyOneStep", 262143 is one byte short, the next byte
// reports, and the last piece is again one short. In "MoreThanAnnounced", the count goes from 10
// to 20 and never equals 15, so no progress is sent. "started" comes with the first piece, so
// "NoPiece" has none.
INSTANTIATE_TEST_SUITE_P(
    Pieces, DownloadProgressTest,
    ::testing::Values(
        ProgressCase{"FivePiecesWithALength",
                     {100000, 100000, 100000, 100000, 100000},
                     500000,
                     {R"({"type":"started","total":500000})", R"({"type":"progress","downloaded":300000,"total":500000})",
                      R"({"type":"progress","downloaded":500000,"total":500000})", kInstalling}},
        ProgressCase{"FivePiecesWithoutALength",
                     {100000, 100000, 100000, 100000, 100000},
                     std::nullopt,
                     {R"({"type":"started","total":null})", R"({"type":"progress","downloaded":300000,"total":null})",
                      kInstalling}},
        ProgressCase{"OnePieceWithALength",
                     {500000},
                     500000,
                     {R"({"type":"started","total":500000})", R"({"type":"progress","downloaded":500000,"total":500000})",
                      kInstalling}},
        ProgressCase{"NoPiece", {}, 500000, {kInstalling}},
        ProgressCase{"ExactlyOneStep",
                     {262143, 1, 262143},
                     std::nullopt,
                     {R"({"type":"started","total":null})", R"({"type":"progress","downloaded":262144,"total":null})",
                      kInstalling}},
        ProgressCase{"MoreThanAnnounced",
                     {10, 10},
                     15,
                     {R"({"type":"started","total":15})", kInstalling}}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes repeatable binary content. The term `i * 31 % 251` runs through all values from 0 to 250
// before it repeats, so with seed 'n' (110) the bytes start 110, 141, 172. The sums pass 255 and
// wrap, which puts zero bytes in the data and would expose code that treats it as C text. Another
// seed gives other content of the same size.
std::string program_bytes(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 31 % 251);
  return out;
}

// GoogleTest builds a new fixture for each test, so the key, folder, service, held update and
// event log are never shared between tests.
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir / "app" / "quillmere";
    testing::write_text(exe, kOld);
    // The mode is set explicitly because the replaced file is later expected to have the same
    // 0755.
    fs::permissions(exe, fs::perms(0755));
  }

  // An update of 0.2.0 whose download serves `served`, signed over `signed_bytes`.
  Update update(const std::string& signed_bytes, const std::string& comment = "timestamp:1\tversion:0.2.0",
                SignatureForm form = SignatureForm::Prehashed) const {
    Update u;
    u.version = "0.2.0";
    u.current_version = "0.1.34";
    u.download_url = service.base_url() + "/download/quillmere-0.2.0";
    // The default comment names 0.2.0, the same as `u.version`, so the version check passes unless
    // a test hands in another comment. `signed_bytes` need not be what the service sends, which is
    // how a mismatch is set up.
    u.signature = key.sign(signed_bytes, comment, form);
    u.settings.pubkey = key.public_key_setting();
    u.timeout = 5s;
    return u;
  }
  void serve(Reply reply) { service.reply("/download/quillmere-0.2.0", std::move(reply)); }
  static Reply binary(std::string bytes) { return Reply::text(200, std::move(bytes), "application/octet-stream"); }

  // The two hooks only write to `events`. Nothing is really stopped or restarted, so the test
  // process lives on and can check which hooks ran and in what order.
  InstallOptions options() {
    InstallOptions o;
    o.http.ca_file = service.ca_file();
    o.executable = exe;
    o.stop_all_terminals = [this] { record("stop terminals"); };
    o.restart = [this](const fs::path& p) {
      record("restart " + p.string());
      return Status{};
    };
    return o;
  }
  Status install(ProgressSink& sink) { return update_install(pending, sink, options()); }

  // Takes the lock because one test runs two installs on separate threads that share this log.
  void record(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  // Sorted because a directory is listed in no particular order. A temporary file left beside the
  // program would show up as an extra name.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(exe.parent_path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // What must hold after a failed install: the old bytes are in place, no other file lies in the
  // folder, no hook has run, and the update is used up. `events` has to be empty beforehand, so a
  // test that has already installed once must clear it first.
  void expect_untouched(const std::string& context) {
    EXPECT_EQ(testing::read_text(exe), kOld) << context;
    EXPECT_EQ(folder(), std::vector<std::string>{"quillmere"}) << context;
    EXPECT_TRUE(events.empty()) << context;
    EXPECT_TRUE(pending.empty()) << context;
  }

  const std::string kOld = "#!/bin/sh\necho old program\n";
  // 500000 bytes is more than one progress step and less than two, so a transfer crosses the step
  // once and ends between steps.
  const std::string kNew = program_bytes(500000, 'n');
  FakeService service;
  testing::TempDir dir;
  fs::path exe;
  MinisignKey key = MinisignKey::generate();
  PendingUpdate pending;
  // Guards `events`. The tests read the log without it, but only once the installs have returned.
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(UpdateInstallTest, NothingHeldIsRefused) {
  RecordingSink sink;
  auto result = install(sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No update to install — check again.");
  EXPECT_TRUE(sink.messages().empty());
  expect_untouched("nothing held");
}

TEST_F(UpdateInstallTest, DownloadsVerifiesReplacesAtomicallyStopsTerminalsAndRestarts) {
  serve(binary(kNew));
  pending.replace(update(kNew));
  // This descriptor tells a swap of the name from a write into the same file. After a write in
  // place, the read below would return new bytes; after a swap it still reaches the old file.
  const int old_fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  RecordingSink sink;

  auto result = install(sink);
  ASSERT_TRUE(result) << result.error();

  // The new file took the name; whoever had the old one open still reads it whole.
  EXPECT_EQ(testing::read_text(exe), kNew);
  char buf[64] = {};
  // The old program is 27 bytes long, so a read of up to 64 must stop at 27.
  EXPECT_EQ(::pread(old_fd, buf, sizeof buf, 0), static_cast<ssize_t>(kOld.size()));
  EXPECT_EQ(std::string(buf, kOld.size()), kOld);
  ::close(old_fd);
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
  EXPECT_EQ(folder(), std::vector<std::string>{"quillmere"});
  // Terminals are stopped before the restart, and the restart gets the path of the replaced file.
  EXPECT_EQ(events, (std::vector<std::string>{"stop terminals", "restart " + exe.string()}));
  EXPECT_TRUE(pending.empty());

  const auto seen = service.requests_to("/download/quillmere-0.2.0");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept"), "application/octet-stream");

  // Progress from the real transfer: "started" first, then steps of at least
  // 256 KiB, the last at the announced size, then "installing".
  const auto messages = sink.messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), R"({"type":"started","total":500000})");
  EXPECT_EQ(messages.back(), kInstalling);
  std::uint64_t last = 0;
  // How the transfer is cut into pieces isn't fixed, so the loop checks the spacing and not exact
  // counts. Only the last step may be short: after 270000, a report at 500000 is just 230000
  // further but is allowed because it is the total.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    auto m = nlohmann::json::parse(messages[i]);
    EXPECT_EQ(m["type"], "progress");
    EXPECT_EQ(m["total"], 500000);
    const auto downloaded = m["downloaded"].get<std::uint64_t>();
    EXPECT_TRUE(downloaded - last >= PROGRESS_STEP_BYTES || downloaded == 500000) << messages[i];
    last = downloaded;
  }
  EXPECT_EQ(last, 500000u);
}

TEST_F(UpdateInstallTest, ADownloadWithoutALengthReportsNoTotal) {
  std::vector<Chunk> chunks;
  for (int i = 0; i < 5; ++i) chunks.push_back({kNew.substr(i * 100000, 100000), 0ms});
  serve(Reply::streamed(chunks, "application/octet-stream"));
  pending.replace(update(kNew));
  RecordingSink sink;
  ASSERT_TRUE(install(sink));
  const auto messages = sink.messages();
  // Three messages however the pieces fall: a second step would need 524288 bytes, more than the
  // 500000 sent, and without a total nothing marks the last piece for a report.
  ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[0], R"({"type":"started","total":null})");
  auto progress = nlohmann::json::parse(messages[1]);
  EXPECT_GE(progress["downloaded"].get<std::uint64_t>(), PROGRESS_STEP_BYTES);
  EXPECT_EQ(progress["total"], nullptr);
  EXPECT_EQ(messages[2], kInstalling);
  EXPECT_EQ(testing::read_text(exe), kNew);
}

TEST_F(UpdateInstallTest, BothSignatureFormsInstallAndASymbolicLinkLeadsToItsTarget) {
  const fs::path link = dir / "bin" / "quillmere";
  fs::create_directories(link.parent_path());
  fs::create_symlink(exe, link);
  for (auto form : {SignatureForm::Legacy, SignatureForm::Prehashed}) {
    // Each round has its own content, so the file left by the first can't pass for the result of
    // the second.
    const std::string bytes = program_bytes(1000, form == SignatureForm::Legacy ? 'l' : 'p');
    serve(binary(bytes));
    pending.replace(update(bytes, "version:0.2.0", form));
    RecordingSink sink;
    InstallOptions o = options();
    o.executable = link;
    auto result = update_install(pending, sink, o);
    ASSERT_TRUE(result) << result.error();
    // A swap at the link's own path would have turned the link into a regular file and left the
    // program behind it old.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testing::read_text(exe), bytes);
  }
  // The restart also gets the resolved target, not the link the install was started with.
  EXPECT_EQ(events.back(), "restart " + exe.string());
}

TEST_F(UpdateInstallTest, AFailureBeforeTheReplacementLeavesTheProgramAsItWas) {
  const MinisignKey other = MinisignKey::generate();
  std::string changed = kNew;
  // One flipped bit keeps the length the same, so only the signature over the content can catch
  // it.
  changed[1234] = static_cast<char>(changed[1234] ^ 0x01);
  Update by_other = update(kNew);
  // The bytes and the version are right here; the key alone is wrong.
  by_other.signature = other.sign(kNew, "version:0.2.0");
  Update unreadable = update(kNew);
  unreadable.signature = "bm90IGEgc2lnbmF0dXJl";
  Reply cut = binary(kNew);
  cut.cut_after = 1000;
  // Neither piece passes the cap of 1000, but together they make 1200. With no length announced,
  // the limit can only be found by counting what arrives.
  std::vector<Chunk> chunks = {{std::string(600, 'x'), 0ms}, {std::string(600, 'y'), 0ms}};

  struct Case {
    const char* name;
    Update update;
    Reply reply;
    std::string error;  // the whole text, or its start when it ends in "…"
    bool installing;    // whether "installing" was sent before the failure
    std::uint64_t cap = MAX_DOWNLOAD_BYTES;
  };
  // The cases fall in two groups. Where `installing` is true, the whole file arrived and its
  // signature or version was refused; where it is false, the transfer itself failed, so that
  // message was never sent. The two cases with a cap of 1000 end during the transfer, which is why
  // their content needs no matching signature.
  const std::vector<Case> cases = {
      {"another key", by_other, binary(kNew),
       "The update was signed with another key (key id " + key_id_hex(other.key_id()) + ", but the updater's key is " +
           key_id_hex(key.key_id()) + ").",
       true},
      {"a changed byte", update(kNew), binary(changed), "The update's signature doesn't match the downloaded file.",
       true},
      {"an empty download", update(kNew), binary(""), "The update's signature doesn't match the downloaded file.",
       true},
      {"no signed version", update(kNew, "timestamp:1\tfile:quillmere"), binary(kNew),
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
       "Re-sign and re-publish this release, or disable `requireSignedVersion`.",
       true},
      {"another signed version", update(kNew, "version:0.3.0"), binary(kNew),
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release.",
       true},
      {"an unreadable signature", unreadable, binary(kNew), "The update's signature can't be read: …", true},
      {"a missing file", update(kNew), Reply::error(404, "not_found", "gone"),
       "Download request failed with status: 404 Not Found", false},
      {"a server error", update(kNew), Reply::error(503, "busy", "later"),
       "Download request failed with status: 503 Service Unavailable", false},
      {"a cut download", update(kNew), cut, "Download request failed: …", false},
      {"a download over the cap with a length", update(kNew), binary(std::string(1001, 'x')),
       "The update is larger than the limit of 1000 bytes.", false, 1000},
      {"a download over the cap without a length", update(kNew), Reply::streamed(chunks, "application/octet-stream"),
       "The update is larger than the limit of 1000 bytes.", false, 1000},
  };
  for (const auto& c : cases) {
    serve(c.reply);
    pending.replace(c.update);
    RecordingSink sink;
    InstallOptions o = options();
    o.max_download_bytes = c.cap;
    auto result = update_install(pending, sink, o);
    ASSERT_FALSE(result) << c.name;
    // "…" takes three bytes in UTF-8, so cutting three from the end leaves the part that must
    // match. The rest of such a message is left open.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    const auto messages = sink.messages();
    // Looks at the last message only, since a failed download may already have sent "started" or
    // progress.
    EXPECT_EQ(!messages.empty() && messages.back() == kInstalling, c.installing) << c.name;
    expect_untouched(c.name);
    // A failed install needs a new check.
    auto again = update_install(pending, sink, o);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error(), "No update to install — check again.") << c.name;
  }
}

// The limit is on a wait without new bytes: a slow link that keeps sending
// installs however long the whole download takes, and a link that stops fails.
TEST_F(UpdateInstallTest, OnlyAWaitWithoutNewBytesEndsTheDownload) {
  std::vector<Chunk> steady;
  // Each wait is a tenth of the one-second limit, while the waits together are well over it. A
  // limit on the whole transfer would fail here.
  for (std::size_t at = 0; at < kNew.size(); at += 20000) steady.push_back({kNew.substr(at, 20000), 100ms});
  serve(Reply::streamed(steady, "application/octet-stream"));
  Update slow = update(kNew);
  slow.timeout = 1s;  // the 25 pieces take 2.5 s in all
  pending.replace(slow);
  RecordingSink sink;
  auto installed = install(sink);
  ASSERT_TRUE(installed) << "a steady slow download must install: " << installed.error();
  EXPECT_EQ(testing::read_text(exe), kNew);

  // The first install left its events and the new program behind. Both are reset so that
  // `expect_untouched` judges the second download alone.
  events.clear();
  testing::write_text(exe, kOld);
  // The first 1000 bytes arrive at once, so the stall comes in the middle of the body. The rest is
  // due after 3000 ms, ten times the limit of 300 ms.
  serve(Reply::streamed({{kNew.substr(0, 1000), 0ms}, {kNew.substr(1000), 3000ms}}, "application/octet-stream"));
  Update stalling = update(kNew);
  stalling.timeout = 300ms;
  pending.replace(stalling);
  RecordingSink stalled_sink;
  auto stalled = install(stalled_sink);
  ASSERT_FALSE(stalled) << "a download that stops sending must fail";
  EXPECT_EQ(stalled.error(),
            "Download request failed: the download stopped arriving. Check your internet connection and try again.");
  expect_untouched("a stalled download");
}

TEST_F(UpdateInstallTest, SignedVersionIsOptionalOnlyWhenTheSettingsSaySo) {
  serve(binary(kNew));
  // A comment without a version field is refused under the default settings, as the failure cases
  // above show. The setting changed below is what lets this one through.
  Update u = update(kNew, "timestamp:1");
  u.settings.require_signed_version = false;
  pending.replace(u);
  RecordingSink sink;
  auto result = install(sink);
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(testing::read_text(exe), kNew);
}

TEST_F(UpdateInstallTest, AnUnreachableProgramFileFailsAfterVerification) {
  serve(binary(kNew));
  pending.replace(update(kNew));
  RecordingSink sink;
  InstallOptions o = options();
  o.executable = dir / "app" / "missing";
  auto result = update_install(pending, sink, o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Couldn't find the program's file to update: No such file or directory.");
  // This checks the real program next to the missing path. The folder listing also shows that no
  // file called "missing" was created.
  expect_untouched("missing program file");
}

TEST_F(UpdateInstallTest, TheUpdatesOwnAcceptHeaderIsKeptAndALostInterfaceDoesNotStopIt) {
  serve(binary(kNew));
  Update u = update(kNew);
  // Without a header of its own the update is requested with "application/octet-stream"; this
  // value has to replace that default.
  u.headers = {{"Accept", "application/x-executable"}};
  pending.replace(u);
  ThrowingSink sink;
  auto result = install(sink);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(service.requests_to("/download/quillmere-0.2.0").at(0).header("Accept"), "application/x-executable");
  EXPECT_EQ(testing::read_text(exe), kNew);
}

TEST_F(UpdateInstallTest, TwoInstallsAtOnceTakeTheUpdateOnce) {
  Reply slow = binary(kNew);
  // The delay keeps the first install busy while the second starts. If the update were taken out
  // of `pending` only at the end, both would find it and download it.
  slow.delay = 300ms;
  serve(slow);
  pending.replace(update(kNew));
  Status results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      // Each thread has its own sink and its own slot in `results`; what they contend for is the
      // fixture's held update.
      RecordingSink sink;
      results[i] = install(sink);
    });
  }
  for (auto& t : threads) t.join();
  // Two unequal flags mean that exactly one install succeeded, whichever thread it was.
  ASSERT_NE(results[0].has_value(), results[1].has_value());
  const Status& refused = results[0] ? results[1] : results[0];
  EXPECT_EQ(refused.error(), "No update to install — check again.");
  EXPECT_EQ(service.count("/download/quillmere-0.2.0"), 1u);
  EXPECT_EQ(testing::read_text(exe), kNew);
}

TEST_F(UpdateInstallTest, AFailedRestartSaysTheUpdateIsInPlace) {
  serve(binary(kNew));
  pending.replace(update(kNew));
  RecordingSink sink;
  InstallOptions o = options();
  // This replaces the recording hook, so the log ends at "stop terminals" although a restart was
  // tried. By then the new file is in place, and the error has to say so.
  o.restart = [](const fs::path&) -> Status { return fail("Exec format error"); };
  auto result = update_install(pending, sink, o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The update was installed, but Quillmere couldn't restart (Exec format error). Quit and reopen Quillmere "
            "to finish.");
  EXPECT_EQ(testing::read_text(exe), kNew);
  EXPECT_EQ(events, std::vector<std::string>{"stop terminals"});
}

}  // namespace
}  // namespace quillmere::updater
