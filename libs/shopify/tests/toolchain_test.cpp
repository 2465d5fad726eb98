#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fake_node_archive.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/shopify/digest.h"
#include "quillmere/shopify/resources.h"
#include "quillmere/shopify/runtime_paths.h"
#include "quillmere/shopify/toolchain.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using testing::Chunk;
using testing::FakeService;
using testing::read_text;
using testing::Reply;
using testing::TempDir;
using testing::write_text;

// Has to equal what the installer appends to its download base, the address checked in
// DigestsAndAddresses; otherwise the served archive is never asked for.
const std::string kArchivePath = "/dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz";
// Messages are compared as serialized text, so an added field would fail the comparisons too.
const std::string kInstall = R"({"step":"install"})";
const std::string kDone = R"({"step":"done"})";

// Keeps each progress message as its JSON text. The mutex allows reading while an install is still
// sending from another thread, and `messages()` hands out a copy for the same reason.
class RecordingChannel : public InstallChannel {
 public:
  explicit RecordingChannel(bool accept = true) : accept_(accept) {}
  bool send(const InstallProgress& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message.to_json().dump());
    // The message is recorded even when the answer is false, so a test can see that an install
    // went on after its listener was gone.
    return accept_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The messages after the "download" ones, which must all come first.
  std::vector<std::string> after_download() const {
    // Held in a local, because each call of messages() returns a new vector and both iterators
    // must belong to the same one.
    auto all = messages();
    auto it = all.begin();
    while (it != all.end() && it->starts_with(R"({"step":"download")")) ++it;
    // Only the leading download messages are skipped. One sent after an install message stays in
    // the result and breaks the comparison, which is how the order is tested.
    return {it, all.end()};
  }
  std::vector<nlohmann::json> downloads() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : messages()) {
      if (m.starts_with(R"({"step":"download")")) out.push_back(nlohmann::json::parse(m));
    }
    return out;
  }

 private:
  bool accept_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Every entry under a folder with its kind, size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keyed by relative path, so two snapshots of a folder compare with ==. Contents are recorded as
  // well: stale.txt with "from before" gives its kind, 11, the text and the time.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const auto status = e.symlink_status();
    std::string line = std::to_string(static_cast<int>(status.type()));
    if (e.is_regular_file()) line += " " + std::to_string(e.file_size()) + " " + read_text(e.path());
    // With the time included, even rewriting a file with the same bytes counts as a change.
    line += " " + std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    out[fs::relative(e.path(), folder).string()] = line;
  }
  return out;
}

// Serves a working archive and the "ok" scenario from the start, so each test arranges only what
// differs. The scenario file and the npm log lie beside the runtime folder, not in it, and survive
// when a test removes that folder.
class ToolchainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_scenario("ok");
    archive_ = test::fake_node_archive(scenario_file(), npm_log());
    serve(Reply::text(200, archive_, "application/gzip"));
  }

  fs::path root() const { return dir_ / "runtime"; }
  fs::path node_dir() const { return node_folder(root()); }
  fs::path cli_dir() const { return cli_folder(root()); }
  fs::path scenario_file() const { return dir_ / "scenario"; }
  fs::path npm_log() const { return dir_ / "npm.log"; }

  void set_scenario(const std::string& name) const { write_text(scenario_file(), name + "\n"); }
  // Sets the reply for the archive's address; a later call takes the place of an earlier one.
  void serve(Reply reply) { server_.reply(kArchivePath, std::move(reply)); }

  ToolchainSettings settings() const {
    ToolchainSettings s;
    s.runtime_root = root();
    s.download_base = server_.base_url();
    // Taken from `archive_` at the time of the call. Serving other bytes afterwards gives a
    // mismatch, while a test that wants its own archive accepted assigns `archive_` first.
    s.archive_sha256 = hex_encode(sha256(archive_));
    s.user_agent = "Quillmere/0.1.34";
    s.download_limit = 10s;
    s.npm_limit = 10s;
    // The download accepts only https, so the loopback server's certificate authority has to be
    // made known to it.
    s.ca_file = server_.ca_file();
    // The PATH given here must not reach npm, while QM_MARK must; the first install test checks
    // both.
    s.environment.set("PATH", "/usr/bin:/bin");
    s.environment.set("QM_MARK", "kept");
    return s;
  }

  // The lines npm's stand-in logged, one entry per run.
  std::vector<std::vector<std::string>> npm_runs() const {
    // A line starting with "run " opens a new entry and isn't stored itself; the lines after it
    // belong to that run. Without a log file there were no runs.
    std::vector<std::vector<std::string>> runs;
    if (!fs::exists(npm_log())) return runs;
    std::istringstream in(read_text(npm_log()));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("run ")) {
        runs.push_back({});
        continue;
      }
      // Relies on the log starting with a "run " line, since back() needs an entry to exist.
      runs.back().push_back(line);
    }
    return runs;
  }

  long last_npm_pid() const {
    const auto text = read_text(npm_log());
    const auto at = text.rfind("run pid=");
    // "run pid=" is 8 characters long, and stol stops at the first character that isn't a digit.
    // At least one run must have been logged.
    return std::stol(text.substr(at + 8));
  }

  std::vector<std::string> staging_folders() const {
    // Unpacking happens in folders named ".node-…" directly under the runtime folder, so one found
    // after an install was left behind by it.
    std::vector<std::string> out;
    if (!fs::exists(root())) return out;
    for (const auto& e : fs::directory_iterator(root())) {
      const auto name = e.path().filename().string();
      if (name.starts_with(".node-")) out.push_back(name);
    }
    return out;
  }

  TempDir dir_;
  FakeService server_;
  std::string archive_;
};

TEST(ToolchainValues, DigestsAndAddresses) {
  EXPECT_EQ(hex_encode({}), "");
  // Chosen for the padding: 0x00 and 0x0f must each keep their leading zero.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa0ff");
  EXPECT_EQ(hex_encode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(node_download_url("https://nodejs.org"), "https://nodejs.org/dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz");
}

TEST(ToolchainValues, EmbedsTheNpmProjectByteForByte) {
  const fs::path resources = testing::testing_dir() / "../libs/shopify/resources";
  EXPECT_EQ(resources::cli_package_json(), read_text(resources / "package.json"));
  EXPECT_EQ(resources::cli_package_lock_json(), read_text(resources / "package-lock.json"));
  // The fixed size also catches a change made to the resource file and the embedded copy alike.
  EXPECT_EQ(resources::cli_package_json().size(), 227u);
  // The ordered variant keeps the keys in file order, which a plain json object would sort.
  const auto package = nlohmann::ordered_json::parse(resources::cli_package_json());
  EXPECT_EQ(package.dump(), R"({"name":"quillmere-shopify-cli","private":true,"description":"The Shopify CLI version )"
                            R"(Quillmere installs into its own runtime (npm ci from package-lock.json).",)"
                            R"("dependencies":{"@shopify/cli":"4.8.2"}})");
  const auto lock = nlohmann::json::parse(resources::cli_package_lock_json());
  EXPECT_EQ(lock["lockfileVersion"], 3);
  // The CLI version stands in package.json and in two places of the lock file, and all of them
  // have to move together when it is raised.
  EXPECT_EQ(lock["packages"][""]["dependencies"]["@shopify/cli"], "4.8.2");
  EXPECT_EQ(lock["packages"]["node_modules/@shopify/cli"]["version"], "4.8.2");
  // The installed Node.js 22.23.3 meets this, as 23 is above 12; a change to either version has to
  // keep it so.
  EXPECT_EQ(lock["packages"]["node_modules/@shopify/cli"]["engines"]["node"], ">=22.12.0");
}

TEST_F(ToolchainTest, InstallsFromNothing) {
  RecordingChannel channel;
  ASSERT_TRUE(runtime_install(settings(), channel)) << "install failed";

  const auto downloads = channel.downloads();
  ASSERT_FALSE(downloads.empty());
  // Starting at 0 makes the first message report at least one byte. From there each must be higher
  // than the last, up to the full size.
  std::uint64_t previous = 0;
  for (const auto& d : downloads) {
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(d["total"], archive_.size());
    EXPECT_GT(d["done"].get<std::uint64_t>(), previous);
    previous = d["done"];
  }
  EXPECT_EQ(previous, archive_.size());
  // The first install message is sent before unpacking and the second by the CLI step, which sends
  // one even when there is nothing left to do.
  EXPECT_EQ(channel.after_download(), (std::vector<std::string>{kInstall, kInstall, kDone}));

  const auto requests = server_.requests_to(kArchivePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "Quillmere/0.1.34");

  EXPECT_TRUE(fs::is_regular_file(node_exe_path(node_dir())));
  EXPECT_EQ(read_text(node_dir() / "lib/node_modules/npm/bin/npm-cli.js"), "// npm\n");
  EXPECT_EQ(read_text(node_dir() / "README.md"), "Node.js\n");
  EXPECT_EQ(read_text(cli_dir() / "package.json"), resources::cli_package_json());
  EXPECT_EQ(read_text(cli_dir() / "package-lock.json"), resources::cli_package_lock_json());
  // The marker holds the CLI version, not just an empty file.
  EXPECT_EQ(read_text(cli_dir() / ".ready"), "4.8.2");
  EXPECT_TRUE(staging_folders().empty());

  const auto runs = npm_runs();
  ASSERT_EQ(runs.size(), 1u);
  // PATH holds only the new Node.js folder, in place of the one from settings(). The cache is kept
  // under the runtime folder, away from the user's own, and --ignore-scripts keeps the packages'
  // install scripts from running.
  EXPECT_EQ(runs[0], (std::vector<std::string>{
                         "cwd=" + cli_dir().string(),
                         "arg=" + (node_dir() / "lib/node_modules/npm/bin/npm-cli.js").string(),
                         "arg=ci",
                         "arg=--ignore-scripts",
                         "arg=--no-audit",
                         "arg=--no-fund",
                         "arg=--loglevel=error",
                         "PATH=" + (node_dir() / "bin").string(),
                         "npm_config_cache=" + (root() / ".npm-cache").string(),
                         "npm_config_update_notifier=false",
                         "QM_MARK=kept",
                         "CI=unset",
                     }));

  EXPECT_EQ(runtime_status(root()).to_json().dump(),
            R"({"ready":true,"supported":true,"nodeVersion":"22.23.3","shopifyCliVersion":"4.8.2"})");
}

TEST_F(ToolchainTest, ReportsNoTotalWhenTheLengthIsUndeclared) {
  // Sent in two pieces without a declared length, 50 ms apart, so progress is reported at least
  // twice.
  const auto half = archive_.size() / 2;
  serve(
      Reply::streamed({Chunk{archive_.substr(0, half), 0ms}, Chunk{archive_.substr(half), 50ms}}, "application/gzip"));
  RecordingChannel channel;
  ASSERT_TRUE(runtime_install(settings(), channel));
  const auto downloads = channel.downloads();
  ASSERT_GE(downloads.size(), 2u);
  // 0 stands for an unknown total, so a reader of these messages must not divide by it.
  for (const auto& d : downloads) EXPECT_EQ(d["total"], 0);
  EXPECT_EQ(downloads.back()["done"], archive_.size());
  EXPECT_EQ(channel.after_download(), (std::vector<std::string>{kInstall, kInstall, kDone}));
}

// Release sites answer from mirrors: https redirects are followed, up to ten,
// and the digest still decides what is used.
TEST_F(ToolchainTest, FollowsHttpsRedirectsUpToTen) {
  // /hop/1 leads to /hop/2 and so on; /hop/<last> leads to the archive.
  auto chain = [&](int hops, const std::string& final_url) {
    // With two hops, /hop/1 leads to /hop/2 and /hop/2 to `final_url`. Longer chains from earlier
    // calls stay registered, but a shorter one never reaches their remaining hops.
    for (int i = 1; i <= hops; ++i) {
      Reply r = Reply::text(302, "");
      r.headers.push_back({"Location", i == hops ? final_url : server_.base_url() + "/hop/" + std::to_string(i + 1)});
      server_.reply("/hop/" + std::to_string(i), r);
    }
  };
  const std::string elsewhere = "/mirror/node.tar.gz";
  server_.reply(elsewhere, Reply::text(200, archive_, "application/gzip"));
  Reply first = Reply::text(302, "");
  first.headers.push_back({"Location", server_.base_url() + "/hop/1"});
  // This reply stays in place for all the cases below, so each chain has one redirect more than
  // its number of hops.
  serve(first);

  // The first reply and nine hops: ten redirects in all.
  chain(9, server_.base_url() + elsewhere);
  {
    RecordingChannel channel;
    ASSERT_TRUE(runtime_install(settings(), channel));
    EXPECT_EQ(server_.count(elsewhere), 1u);
    EXPECT_EQ(channel.downloads().back()["done"], archive_.size());
    EXPECT_TRUE(fs::is_regular_file(node_exe_path(node_dir())));
  }

  struct Case {
    std::string label;
    int hops;
    std::string final_url;
    std::string error;
  };
  // The eleventh redirect isn't followed, and its own status becomes the error. A hop to plain
  // http ends the download even though the chain began with https, and a file reached through
  // allowed hops still has to match the digest.
  const std::vector<Case> cases = {
      {"eleven redirects", 10, server_.base_url() + elsewhere, "Couldn't download (302 Found)"},
      {"a hop to plain http", 2, "http://127.0.0.1:9" + elsewhere, std::string(DOWNLOAD_UNREACHABLE)},
      {"a hop to another file", 1, server_.base_url() + "/mirror/other.tar.gz",
       "The download didn't match the expected file, so it wasn't used. Try again."},
  };
  server_.reply("/mirror/other.tar.gz", Reply::text(200, archive_ + "x", "application/gzip"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Node.js from the install above would otherwise be found in place, and nothing would be
    // downloaded.
    fs::remove_all(root());
    // The successful install already asked the mirror once, so the count has to start again from
    // zero.
    server_.clear_requests();
    chain(c.hops, c.final_url);
    RecordingChannel channel;
    const auto result = runtime_install(settings(), channel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(server_.count(elsewhere), 0u);
    EXPECT_FALSE(fs::exists(node_dir()));
  }
}

// What each failing step of the install answers and leaves behind.
TEST_F(ToolchainTest, FailingStepsAnswerTheirOwnTexts) {
  // A tar whose second header is damaged, compressed whole: the first entry is
  // written before the reader fails.
  std::string damaged_tar = test::make_archive(
      test::ArchiveFormat::Tar, {test::file("top/a", "1"), test::file("top/b", "2"), test::file("top/c", "3")});
  // Tar works in blocks of 512 bytes: header and data of the first file fill 0 to 1023, so the
  // second header starts at 1024. A changed byte inside it no longer fits the header's checksum.
  damaged_tar[1024 + 100] = 'x';
  const std::string top = "node-v22.23.3-linux-x64/";
  struct Case {
    std::string label;
    std::string archive;  // served with a matching digest
    std::function<void(ToolchainSettings&)> arrange;
    std::string error;
    std::size_t staging_left;  // ".node-" folders left in the runtime folder
  };
  // The cases follow the order of the install: unpacking, moving the folder into place, making the
  // CLI folder, starting npm. Only the failed rename leaves its unpacked folder behind; the
  // failures before and after it leave none.
  const std::vector<Case> cases = {
      {"an archive that isn't gzip", "plain bytes", nullptr, "invalid gzip header", 0},
      {"a damaged tar header", test::gzip(damaged_tar), nullptr, "Damaged tar archive", 0},
      {"a failed rename", archive_,
       [](ToolchainSettings& s) {
         // Stands in for the move of the unpacked folder. The text of the error code it sets is
         // the text the install answers.
         s.rename_folder = [](const fs::path&, const fs::path&, std::error_code& ec) {
           ec = std::make_error_code(std::errc::cross_device_link);
         };
       },
       "Invalid cross-device link", 1},
      {"a CLI folder that can't be made", archive_, [&](ToolchainSettings&) { write_text(cli_dir(), "a file"); },
       "Not a directory", 0},
      {"npm that can't start",
       test::make_archive(test::ArchiveFormat::TarGz,
                          {test::file(top + "bin/node", "#!/bin/sh\nexit 0\n", 0644),
                           test::file(top + "lib/node_modules/npm/bin/npm-cli.js", "// npm\n")}),
       nullptr, "Permission denied", 0},
      {"an archive without bin/node",
       test::make_archive(test::ArchiveFormat::TarGz,
                          {test::file(top + "lib/node_modules/npm/bin/npm-cli.js", "// npm\n")}),
       nullptr, "No such file or directory", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root());
    // Assigned before serve() and settings(), so that reply and digest agree and the failure comes
    // from the step under test instead of the download.
    archive_ = c.archive;
    serve(Reply::text(200, archive_, "application/gzip"));
    auto s = settings();
    // Runs after the runtime folder was removed, since one case puts a file where the CLI folder
    // belongs.
    if (c.arrange) c.arrange(s);
    RecordingChannel channel;
    const auto result = runtime_install(s, channel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(staging_folders().size(), c.staging_left);
    EXPECT_NE(channel.messages().back(), kDone);
    EXPECT_FALSE(fs::exists(cli_dir() / ".ready"));
    // The log lies outside the removed folder and adds up over the cases, so an empty one means
    // that no case so far started npm.
    EXPECT_TRUE(npm_runs().empty());
  }
}

TEST_F(ToolchainTest, ACompleteToolchainIsLeftAlone) {
  RecordingChannel first;
  ASSERT_TRUE(runtime_install(settings(), first));
  // Covers the whole temporary folder with the npm log, so a second npm run would show here as
  // well.
  const auto before = snapshot(dir_.path());

  // A channel whose interface went away doesn't stop anything either.
  RecordingChannel second(false);
  ASSERT_TRUE(runtime_install(settings(), second));
  // No download message and a single install message: the unpacking step is skipped when Node.js
  // is in place.
  EXPECT_EQ(second.messages(), (std::vector<std::string>{kInstall, kDone}));
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_EQ(server_.count(kArchivePath), 1u);
}

TEST_F(ToolchainTest, FailedDownloadsLeaveTheNodeFolderAsItWas) {
  struct Case {
    std::string label;
    std::function<void(ToolchainSettings&)> arrange;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  // The two digest cases change the served bytes but not the expected digest. The reply without
  // its first byte is no longer gzip, yet the mismatch is what gets reported, so the digest is
  // checked before anything is unpacked.
  const std::vector<Case> cases = {
      {"not found", [&](ToolchainSettings&) { serve(Reply::text(404, "no such file")); },
       "Couldn't download (404 Not Found)"},
      {"unknown status", [&](ToolchainSettings&) { serve(Reply::text(599, "odd")); },
       "Couldn't download (599 <unknown status code>)"},
      {"cut off body",
       [&](ToolchainSettings&) {
         Reply r = Reply::text(200, archive_, "application/gzip");
         r.cut_after = archive_.size() / 2;
         serve(r);
       },
       std::string(DOWNLOAD_INTERRUPTED)},
      {"time limit during the body",
       [&](ToolchainSettings& s) {
         // The rest of the body would come after 3 seconds, well past the limit of half a second
         // set below.
         serve(Reply::streamed({Chunk{archive_.substr(0, 100), 0ms}, Chunk{archive_.substr(100), 3000ms}}));
         s.download_limit = 500ms;
       },
       std::string(DOWNLOAD_INTERRUPTED)},
      {"no server", [&](ToolchainSettings& s) { s.download_base = FakeService::refused_base_url(); },
       std::string(DOWNLOAD_UNREACHABLE)},
      {"plain http", [&](ToolchainSettings& s) { s.download_base = "http://127.0.0.1:9"; },
       std::string(DOWNLOAD_UNREACHABLE)},
      {"one byte more", [&](ToolchainSettings&) { serve(Reply::text(200, archive_ + "x", "application/gzip")); },
       "The download didn't match the expected file, so it wasn't used. Try again."},
      {"one byte less", [&](ToolchainSettings&) { serve(Reply::text(200, archive_.substr(1), "application/gzip")); },
       "The download didn't match the expected file, so it wasn't used. Try again."},
      {"too big", [&](ToolchainSettings& s) { s.max_archive_bytes = 100; },
       "The download was interrupted: the file is larger than the limit of 100 bytes"},
  };
  // A folder without the node executable doesn't count as installed, so the download is attempted,
  // and this file shows whether the old folder was touched.
  write_text(node_dir() / "stale.txt", "from before");
  const auto before = snapshot(root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Puts the good reply back first, as the case before may have replaced it; `arrange` then
    // overrides it where needed.
    serve(Reply::text(200, archive_, "application/gzip"));
    auto s = settings();
    c.arrange(s);
    RecordingChannel channel;
    const auto result = runtime_install(s, channel);
    ASSERT_FALSE(result);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      EXPECT_GT(result.error().size(), c.error.size());
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    // No install message means the failure came before unpacking began.
    EXPECT_TRUE(channel.after_download().empty());
    EXPECT_EQ(snapshot(root()), before);
  }
}

TEST_F(ToolchainTest, AnUnsafeArchiveIsRemovedAndTheNodeFolderKept) {
  // The first entry is harmless and the second climbs out, so the refusal comes with an archive
  // whose digest matches.
  archive_ = test::make_archive(test::ArchiveFormat::TarGz, {test::file("top/ok", "1"), test::file("top/../x", "2")});
  serve(Reply::text(200, archive_, "application/gzip"));
  write_text(node_dir() / "stale.txt", "from before");
  const auto before = snapshot(root());
  RecordingChannel channel;
  const auto result = runtime_install(settings(), channel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unsafe path in archive: top/../x");
  EXPECT_EQ(channel.after_download(), (std::vector<std::string>{kInstall}));
  // Equal snapshots show that the old folder is untouched and that nothing unpacked stayed behind.
  EXPECT_EQ(snapshot(root()), before);
}

TEST_F(ToolchainTest, ANodeFolderWithoutNodeIsReplacedWhole) {
  write_text(node_dir() / "stale.txt", "from before");
  RecordingChannel channel;
  ASSERT_TRUE(runtime_install(settings(), channel));
  // The new folder takes the old one's place instead of being merged into it.
  EXPECT_FALSE(fs::exists(node_dir() / "stale.txt"));
  EXPECT_TRUE(fs::is_regular_file(node_exe_path(node_dir())));
}

TEST_F(ToolchainTest, NpmFailuresAreReportedAndTheNextInstallRunsItAgain) {
  struct Case {
    std::string scenario;
    std::string error;
  };
  // No output at all gives "unknown error", whereas blank output counts as output and leaves
  // nothing after the colon.
  const std::vector<Case> cases = {
      {"fail", "Couldn't install the Shopify tools: npm error code E404"},
      {"fail-empty", "Couldn't install the Shopify tools: unknown error"},
      {"fail-blank", "Couldn't install the Shopify tools: "},
      {"hang", "Installing the Shopify tools took too long. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    set_scenario(c.scenario);
    auto s = settings();
    // Meant for "hang" alone; the other scenarios end by themselves and must do so within this
    // time.
    s.npm_limit = 500ms;
    RecordingChannel channel;
    const auto result = runtime_install(s, channel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(cli_dir() / ".ready"));
    // The project files are written before npm starts, so they are there even when it fails.
    EXPECT_EQ(read_text(cli_dir() / "package-lock.json"), resources::cli_package_lock_json());
    EXPECT_EQ(runtime_status(root()).ready, false);
    if (c.scenario == "hang") {
      EXPECT_TRUE(testing::stops_running(last_npm_pid()));
    }
  }
  // A failed npm run keeps Node.js, so the four installs downloaded it once between them.
  EXPECT_EQ(server_.count(kArchivePath), 1u);

  set_scenario("ok");
  // Shows that the next install writes the project files again instead of relying on those left
  // there.
  fs::remove(cli_dir() / "package.json");
  RecordingChannel channel;
  ASSERT_TRUE(runtime_install(settings(), channel));
  EXPECT_EQ(channel.messages(), (std::vector<std::string>{kInstall, kDone}));
  // The log was never cleared: four failed runs and this one make five.
  EXPECT_EQ(npm_runs().size(), cases.size() + 1);
  EXPECT_EQ(read_text(cli_dir() / "package.json"), resources::cli_package_json());
  EXPECT_EQ(server_.count(kArchivePath), 1u);
  EXPECT_EQ(runtime_status(root()).ready, true);
}

TEST_F(ToolchainTest, AMarkerBesideADamagedInstallIsNotTrusted) {
  RecordingChannel first;
  ASSERT_TRUE(runtime_install(settings(), first));
  // The marker stays while the installed packages go, so a status based on the marker alone would
  // still say ready.
  fs::remove_all(cli_dir() / "node_modules");
  EXPECT_EQ(runtime_status(root()).ready, false);

  set_scenario("fail");
  RecordingChannel failing;
  EXPECT_EQ(runtime_install(settings(), failing).error(), "Couldn't install the Shopify tools: npm error code E404");
  // The first install had written this marker, so a repair that fails must have taken it away;
  // left there, it would vouch for a broken install.
  EXPECT_FALSE(fs::exists(cli_dir() / ".ready"));

  set_scenario("ok");
  RecordingChannel repair;
  ASSERT_TRUE(runtime_install(settings(), repair));
  EXPECT_EQ(repair.messages(), (std::vector<std::string>{kInstall, kDone}));
  // The first install, the failed repair and the successful one.
  EXPECT_EQ(npm_runs().size(), 3u);
  EXPECT_EQ(runtime_status(root()).ready, true);
}

TEST_F(ToolchainTest, ConcurrentInstallsRunOneAfterTheOther) {
  // Makes npm take a while, so that the second call arrives while the first is still at work.
  set_scenario("slow");
  RecordingChannel a;
  RecordingChannel b;
  // Each result is written by one thread only and read after both joins, so it needs no lock.
  Status result_a;
  Status result_b;
  std::thread first([&] { result_a = runtime_install(settings(), a); });
  std::thread second([&] { result_b = runtime_install(settings(), b); });
  first.join();
  second.join();
  ASSERT_TRUE(result_a);
  ASSERT_TRUE(result_b);
  EXPECT_EQ(server_.count(kArchivePath), 1u);
  EXPECT_EQ(npm_runs().size(), 1u);
  const std::vector<std::string> quick = {kInstall, kDone};
  // Exactly one of the two may see the short message list of an install that finds everything
  // done. Which thread gets in first is open, so the test accepts either.
  EXPECT_TRUE((a.messages() == quick) != (b.messages() == quick));
  EXPECT_EQ(runtime_status(root()).ready, true);
}

TEST_F(ToolchainTest, ARuntimeFolderThatCantBeOnASearchPathStopsBeforeNpm) {
  auto s = settings();
  // A colon separates the entries of PATH, so a folder with one in its name would be read as two.
  s.runtime_root = dir_ / "run:time";
  RecordingChannel channel;
  const auto result = runtime_install(s, channel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "path segment contains `:`");
  // The refusal comes only when npm's PATH is put together, so Node.js is already unpacked by
  // then.
  EXPECT_TRUE(fs::is_regular_file(node_exe_path(node_folder(*s.runtime_root))));
  EXPECT_TRUE(npm_runs().empty());
}

TEST(RuntimeStatus, WithoutARuntimeFolder) {
  // The versions are the ones the application would install, so they are reported even when there
  // is no folder to look in.
  EXPECT_EQ(runtime_status(std::nullopt).to_json().dump(),
            R"({"ready":false,"supported":true,"nodeVersion":"22.23.3","shopifyCliVersion":"4.8.2"})");
  TempDir empty;
  EXPECT_EQ(runtime_status(empty.path()).ready, false);

  ToolchainSettings settings;
  settings.runtime_root.reset();
  RecordingChannel channel;
  EXPECT_EQ(runtime_install(settings, channel).error(), "The app's data folder isn't available");
  // The missing folder is noticed before any step begins, so the channel hears nothing at all.
  EXPECT_TRUE(channel.messages().empty());
}

}  // namespace
}  // namespace quillmere::shopify
