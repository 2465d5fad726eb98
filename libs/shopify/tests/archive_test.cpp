/*
 * Checks how archive entry names become relative paths, then what extraction really leaves on
 * disk. Most extraction tests build an archive in memory, extract it into the fixture's target
 * folder, and compare the result or error, the files in the target and a sentinel file beside it.
 * Tar.gz and zip run through the same tables where their rules agree and have rows of their own
 * where they differ. Loops reuse one target folder, so they clear it before each round.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "archive_builder.h"
#include "quillmere/shopify/archive.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

using test::ArchiveFormat;
using test::file;
using test::folder;
using test::hardlink;
using test::symlink;
using test::TestEntry;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr auto kTar = ArchiveFormat::TarGz;
constexpr auto kZip = ArchiveFormat::Zip;

TEST(SafeArchivePath, DropsTheTopFolderAndRefusesParentSteps) {
  // When unsafe is set, the test looks only at the error and ignores relative, which is why those
  // rows leave it as {}.
  struct Case {
    std::string name;
    std::optional<std::string> relative;  // nothing: skipped
    bool unsafe = false;
  };
  // The first component is dropped before parent steps are judged. "../x" loses its ".." and
  // becomes "x", while "top/../x" still has ".." after losing "top" and is refused. In "/../x" the
  // root is what gets dropped, so the ".." remains and the name is refused too.
  const std::vector<Case> cases = {
      {"top/a/b.txt", "a/b.txt"},    {"top/", std::nullopt}, {"top", std::nullopt},
      {"README.md", std::nullopt},   {"", std::nullopt},     {".", std::nullopt},
      {"top//a/./b/", "a/b"},        {"./top/a", "top/a"},  // the leading "." is the dropped component
      {"/top/a", "top/a"},                                  // so is the root
      {"/etc/passwd", "etc/passwd"}, {"//x", "x"},           {"../x", "x"},
      {"top\\a\\b", "a/b"},          {"top/C:/x", "C:/x"},  // no drive prefixes on Linux
      {"top/../x", {}, true},        {"top/a/..", {}, true}, {"top/a/../../x", {}, true},
      {"top\\..\\x", {}, true},      {"/../x", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = safe_archive_path(c.name);
    if (c.unsafe) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "unsafe path in archive: " + c.name);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // The result has two layers: the outer one fails for a refused name, the inner one is empty
    // for a name that is skipped. "top" has nothing left after its first component, so it is a
    // success without a path.
    if (!c.relative) {
      EXPECT_FALSE(*got) << **got;
    } else {
      ASSERT_TRUE(*got);
      EXPECT_EQ(got->value().generic_string(), *c.relative);
    }
  }
}

// A working folder with the target inside it and a file beside the target
// that no archive may reach.
class ExtractTest : public ::testing::Test {
 protected:
  // The sentinel sits where a parent step would land. Without its top folder,
  // "top/a/../../secret.txt" leads from work/out to work/secret.txt, which is this very file.
  void SetUp() override { write_text(sentinel(), "keep"); }

  fs::path work() const { return dir_ / "work"; }
  fs::path target() const { return work() / "out"; }
  fs::path sentinel() const { return work() / "secret.txt"; }

  // Anything but kTar goes to the zip reader, even ArchiveFormat::Tar. A test with an uncompressed
  // tar must gzip it and call extract_tar_gz() itself.
  static Status extract(ArchiveFormat format, const std::string& bytes, const fs::path& target) {
    return format == kTar ? extract_tar_gz(bytes, target) : extract_zip(bytes, target);
  }

  // Every regular file under the target with its content; links fail the test.
  std::map<std::string, std::string> files_in_target() const {
    std::map<std::string, std::string> out;
    // The iterator would throw on a folder that doesn't exist, and an extraction may fail before
    // the target is made.
    if (!fs::exists(target())) return out;
    for (const auto& e : fs::recursive_directory_iterator(target())) {
      EXPECT_FALSE(e.is_symlink()) << e.path();
      // Keys are relative to the target with forward slashes, as in the tables. Folders don't
      // enter the map, so a test that cares about them has to check them separately.
      if (e.is_regular_file()) out[fs::relative(e.path(), target()).generic_string()] = read_text(e.path());
    }
    return out;
  }

  // Nothing but the target and the untouched sentinel in the working folder.
  void expect_nothing_outside() const {
    // Looks one level deep, which is enough to notice a new file or folder beside the target. The
    // target's own content is left to files_in_target().
    for (const auto& e : fs::directory_iterator(work())) {
      EXPECT_TRUE(e.path() == target() || e.path() == sentinel()) << e.path();
    }
    EXPECT_EQ(read_text(sentinel()), "keep");
  }

  // GoogleTest builds a new fixture for each test, but the rounds of a loop inside one test share
  // this folder.
  TempDir dir_;
};

// An expected error doesn't imply an empty files map, because entries written before the refused
// one stay in the target.
struct ExtractCase {
  std::string label;
  // The formats the row applies to. A backslash, for example, separates folders in a tar name but
  // makes a zip name refused, so it needs one row per format.
  std::vector<ArchiveFormat> formats;
  std::vector<TestEntry> entries;
  std::string error;                         // empty: succeeds
  std::map<std::string, std::string> files;  // every file in the target afterwards
  std::vector<std::string> folders = {};     // folders that exist afterwards
};

TEST_F(ExtractTest, WritesOnlyWhatTheRulesAllow) {
  // In the first parent step row, "top/a" is written as "a", "top/../x" ends the extraction, and
  // "top/b" is never reached, so the map holds just "a". "README.md" in the node layout has a
  // single component and is skipped without an error.
  const std::vector<ExtractCase> cases = {
      {"node layout",
       {kTar, kZip},
       {folder("node-v22.23.3-linux-x64/"), file("node-v22.23.3-linux-x64/bin/node", "ELF", 0755),
        folder("node-v22.23.3-linux-x64/lib/node_modules/npm/"),
        file("node-v22.23.3-linux-x64/lib/node_modules/npm/bin/npm-cli.js", "cli"), file("README.md", "top level")},
       "",
       {{"bin/node", "ELF"}, {"lib/node_modules/npm/bin/npm-cli.js", "cli"}},
       {"lib/node_modules/npm"}},
      {"parent step stops after earlier entries",
       {kTar, kZip},
       {file("top/a", "1"), file("top/../x", "2"), file("top/b", "3")},
       "unsafe path in archive: top/../x",
       {{"a", "1"}}},
      {"parent step deeper",
       {kTar, kZip},
       {file("top/a/../../secret.txt", "evil")},
       "unsafe path in archive: top/a/../../secret.txt",
       {}},
      {"absolute names lose their root",
       {kTar, kZip},
       {file("/etc/passwd", "x"), file("/top/a", "y")},
       "",
       {{"etc/passwd", "x"}, {"top/a", "y"}}},
      {"leading parent step is the dropped component", {kTar, kZip}, {file("../escape", "z")}, "", {{"escape", "z"}}},
      {"dot prefix keeps the top folder", {kTar, kZip}, {file("./top/a", "k")}, "", {{"top/a", "k"}}},
      {"backslash separates in tar", {kTar}, {file("top/a\\b", "bs")}, "", {{"a/b", "bs"}}},
      {"backslash is refused in zip",
       {kZip},
       {file("top/ok", "1"), file("top/a\\b", "bs")},
       "unsafe path in archive: top/a\\b",
       {{"ok", "1"}}},
      {"colon is refused in zip", {kZip}, {file("top/c:d", "x")}, "unsafe path in archive: top/c:d", {}},
      {"colon is a plain name in tar", {kTar}, {file("top/c:d", "x")}, "", {{"c:d", "x"}}},
      {"links are skipped",
       {kTar, kZip},
       {file("top/a", "1"), symlink("top/link", "/etc"), symlink("top/up", "../../secret.txt")},
       "",
       {{"a", "1"}}},
      {"hard links are skipped", {kTar}, {file("top/a", "1"), hardlink("top/hard", "top/a")}, "", {{"a", "1"}}},
      {"several top folders each lose their first component",
       {kTar, kZip},
       {file("one/x", "1"), file("two/y", "2"), file("three/sub/z", "3")},
       "",
       {{"x", "1"}, {"y", "2"}, {"sub/z", "3"}}},
      {"an empty archive makes the target", {kTar, kZip}, {}, "", {}, {"."}},
      {"non-ascii names", {kTar, kZip}, {file("top/caf\xc3\xa9.txt", "u")}, "", {{"caf\xc3\xa9.txt", "u"}}},
  };
  for (const auto& c : cases) {
    for (ArchiveFormat format : c.formats) {
      SCOPED_TRACE(c.label + (format == kTar ? " (tar.gz)" : " (zip)"));
      // Files left by the previous format or case would otherwise show up in this round's
      // comparison.
      fs::remove_all(target());
      const auto result = extract(format, test::make_archive(format, c.entries), target());
      if (c.error.empty()) {
        EXPECT_TRUE(result) << result.error();
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
      }
      // Compared after a failure as well, so the rows also pin down how far extraction got before
      // it stopped.
      EXPECT_EQ(files_in_target(), c.files);
      for (const auto& f : c.folders) EXPECT_TRUE(fs::is_directory(target() / f)) << f;
      expect_nothing_outside();
    }
  }
}

TEST_F(ExtractTest, KeepsTheExecuteBitAndReplacesFiles) {
  for (ArchiveFormat format : {kTar, kZip}) {
    fs::remove_all(target());
    // The old text is longer on purpose. Writing "new" over it without truncating would leave "new
    // content that is longer".
    write_text(target() / "a.txt", "old content that is longer");
    const auto bytes = test::make_archive(format, {file("top/a.txt", "new"), file("top/run", "#!/bin/sh\n", 0700)});
    ASSERT_TRUE(extract(format, bytes, target()));
    EXPECT_EQ(read_text(target() / "a.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((target() / "run").c_str(), &st), 0);
    // Only the owner's execute bit is checked for the entry stored as 0700. The other permission
    // bits are left open.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    ASSERT_EQ(::stat((target() / "a.txt").c_str(), &st), 0);
    // The mask 0111 covers the execute bits of owner, group and others. The entry was stored as
    // 0644, so none may appear.
    EXPECT_EQ(st.st_mode & 0111, 0u);
  }
}

TEST_F(ExtractTest, NeverWritesThroughALinkAlreadyInTheTarget) {
  for (ArchiveFormat format : {kTar, kZip}) {
    fs::remove_all(target());
    fs::create_directories(target());
    // "top/evil" loses its first component and becomes "evil", exactly the name of this link.
    // Following it would overwrite the sentinel.
    fs::create_symlink(sentinel(), target() / "evil");
    const auto result = extract(format, test::make_archive(format, {file("top/evil", "overwritten")}), target());
    ASSERT_FALSE(result);
    // This is the system's text for ELOOP, the error open() gives when O_NOFOLLOW meets a link.
    EXPECT_EQ(result.error(), "Too many levels of symbolic links");
    EXPECT_EQ(read_text(sentinel()), "keep");
  }
}

TEST_F(ExtractTest, DamagedArchivesFailWithTheReadersText) {
  // Content that doesn't compress, so that a cut lands inside it.
  std::string noise(200000, '\0');
  std::uint32_t x = 12345;
  // A linear congruential generator with a fixed seed, so the bytes are the same in each run.
  // Unsigned arithmetic wraps at 32 bits by definition. The top byte is taken because the low bits
  // of such a generator repeat quickly: the lowest byte has a period of at most 256.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const auto tar = test::make_archive(kTar, {file("top/a", noise), file("top/b", "b")});
  const auto zip = test::make_archive(kZip, {file("top/a", noise)});
  std::string words;
  // Text that does compress, so the archive's data consists of deflate codes. The factor scatters
  // the numbers: i = 1 gives 919 and i = 2 gives 838. The largest product, 4999 * 7919, still fits
  // in an int.
  for (int i = 0; i < 5000; ++i) words += "entry " + std::to_string(i * 7919 % 1000) + "\n";
  const auto words_tar = test::make_archive(kTar, {file("top/words", words)});
  struct Case {
    std::string label;
    ArchiveFormat format;
    std::string bytes;
  };
  // Cutting 30 bytes off the zip removes its 22-byte end record and the last 8 bytes of the
  // central directory. Inverting a byte with ~ guarantees that it changes, whatever it was. The
  // third byte of a gzip header names the compression method, which is 8 for deflate, so 7 makes
  // the header invalid.
  const std::vector<Case> cases = {
      {"truncated tar.gz", kTar, tar.substr(0, tar.size() / 2)},
      {"truncated zip", kZip, zip.substr(0, zip.size() - 30)},
      {"garbage zip", kZip, "not an archive at all"},
      {"damaged zip data", kZip,
       zip.substr(0, 2000) + std::string(1, static_cast<char>(~zip[2000])) + zip.substr(2001)},
      // libarchive doesn't check gzip's CRC-32, so the damage goes into the deflate codes.
      {"damaged gzip data", kTar,
       words_tar.substr(0, 200) + std::string(1, static_cast<char>(~words_tar[200])) + words_tar.substr(201)},
      {"damaged gzip header", kTar, tar.substr(0, 2) + "\x07" + tar.substr(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    const auto result = extract(c.format, c.bytes, target());
    ASSERT_FALSE(result);
    // The table asks only for some message. The exact texts are pinned by the separate checks on
    // damaged input.
    EXPECT_FALSE(result.error().empty());
    expect_nothing_outside();
  }
  EXPECT_EQ(extract_tar_gz("plain bytes", target()).error(), "invalid gzip header");
}

// A damaged header stops the loop with the reader's own text; the entries
// before it stay written, nothing after it is.
TEST_F(ExtractTest, ADamagedTarHeaderIsTheReadersError) {
  std::string tar =
      test::make_archive(ArchiveFormat::Tar, {file("top/a", "1"), file("top/b", "2"), file("top/c", "3")});
  // Headers and contents take 512 bytes each: the second header starts at 1024.
  ASSERT_EQ(tar.substr(1024, 5), "top/b");
  // A tar header begins with a 100-byte name field, so this offset is the first byte after it. The
  // checksum is a sum over the header's bytes, so one changed byte is enough to break it.
  tar[1024 + 100] = 'x';  // its mode field, so the header's checksum no longer holds
  const auto result = extract_tar_gz(test::gzip(tar), target());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Damaged tar archive");
  EXPECT_EQ(files_in_target(), (std::map<std::string, std::string>{{"a", "1"}}));
  expect_nothing_outside();
}

// Unlike the table of damaged archives, this pins the exact message for broken compressed data
// behind an intact gzip header.
TEST_F(ExtractTest, DamagedGzipDataIsTheReadersError) {
  std::string words;
  for (int i = 0; i < 5000; ++i) words += "entry " + std::to_string(i * 7919 % 1000) + "\n";
  const auto tar_gz = test::make_archive(kTar, {file("top/words", words)});
  // libarchive doesn't check gzip's CRC-32, so the damage goes into the deflate codes.
  const auto damaged = tar_gz.substr(0, 200) + std::string(1, static_cast<char>(~tar_gz[200])) + tar_gz.substr(201);
  const auto result = extract_tar_gz(damaged, target());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "gzip decompression failed");
  expect_nothing_outside();
}

TEST_F(ExtractTest, AnEmptyZipWithACommentMakesTheTarget) {
  // Only the end record: no entries, and an archive comment after it.
  std::string zip("PK\x05\x06", 4);
  // The 16 zero bytes fill the record's disk numbers, entry counts, directory size and directory
  // offset. The comment length follows as two little-endian bytes, 7 for "comment". The explicit
  // lengths on the literals keep the zero byte in the string.
  zip += std::string(16, '\0');
  zip += std::string("\x07\x00", 2) + "comment";
  // The second call sits in the failure message and runs only if the first one failed.
  ASSERT_TRUE(extract_zip(zip, target())) << extract_zip(zip, target()).error();
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_TRUE(files_in_target().empty());
  // A comment length that doesn't match what follows is no empty zip.
  fs::remove_all(target());
  // Eight bytes now follow a stated comment length of 7.
  EXPECT_FALSE(extract_zip(zip + "x", target()));
}

// Sets the "names are UTF-8" flag (bit 11) in every local and central header,
// as zip tools do for a name outside ASCII.
std::string with_utf8_names_flag(std::string zip) {
  // The 16-bit flag field starts 6 bytes into a local header and 8 bytes into a central one. It is
  // little-endian, so bit 11 is bit 3 of the second byte, hence the + 1 and 0x08. The search looks
  // at the raw bytes, so it suits only archives whose names and contents don't contain a signature
  // themselves.
  for (const auto& [signature, flags_at] : {std::pair<std::string_view, std::size_t>{"PK\x03\x04", 6},
                                            std::pair<std::string_view, std::size_t>{"PK\x01\x02", 8}}) {
    for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
      zip[at + flags_at + 1] = static_cast<char>(zip[at + flags_at + 1] | 0x08);
    }
  }
  return zip;
}

TEST_F(ExtractTest, ZipNamesMarkedUtf8AreWrittenWhateverTheLocale) {
  const auto zip = with_utf8_names_flag(
      test::make_archive(kZip, {file("top/caf\xc3\xa9.txt", "u"), file("top/\xe6\x97\xa5.txt", "j")}));
  ASSERT_TRUE(extract_zip(zip, target()));
  EXPECT_EQ(files_in_target(),
            (std::map<std::string, std::string>{{"caf\xc3\xa9.txt", "u"}, {"\xe6\x97\xa5.txt", "j"}}));
}

TEST_F(ExtractTest, RefusesTarNamesThatAreNotUtf8) {
  // The byte 0xFF can't occur in UTF-8. The valid entry comes first to show that it stays written
  // when the next one is refused.
  const auto bytes = test::make_archive(kTar, {file("top/ok", "1"), file("top/bad\xff", "2")});
  const auto result = extract_tar_gz(bytes, target());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "an archive path isn't valid UTF-8");
  EXPECT_EQ(files_in_target(), (std::map<std::string, std::string>{{"ok", "1"}}));
}

TEST_F(ExtractTest, RunsOnTheBlockingPool) {
  auto job = spawn_extract_tar_gz(test::make_archive(kTar, {file("top/a", "1")}), target());
  // get() returns two layers: the outer one tells whether the job itself ran, the inner one is the
  // extraction's own status.
  auto outcome = job.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(read_text(target() / "a"), "1");
  auto failed = spawn_extract_tar_gz(test::make_archive(kTar, {file("top/../a", "1")}), target()).get();
  // A refused path is still a completed job, so the outer layer holds a value and the error sits
  // in the inner one.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error(), "unsafe path in archive: top/../a");
}

}  // namespace
}  // namespace quillmere::shopify
