// The folder fingerprint and the SipHash-1-3 under it.
#include "quillmere/shopify/fingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

// The bytes 0 to n - 1, so 3 gives 00 01 02 and 0 gives an empty string.
std::string bytes_up_to(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
  return out;
}

// The reference implementation's SipHash-1-3 with a zero key over the bytes
// 00 01 02 ... of each length.
TEST(SipHash13, MatchesTheReferenceVectorsWithAZeroKey) {
  // SipHash takes its input in words of 8 bytes, so 7, 8, 15 and 16 lie on both sides of a word's
  // end, and 20 leaves 4 bytes over after two full words.
  const std::pair<std::size_t, std::uint64_t> vectors[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},
      {3, 0x4d4c9a4a8ef6e0adULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
      {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL}, {20, 0x639e355ae68c0100ULL},
  };
  for (const auto& [length, expected] : vectors) {
    EXPECT_EQ(siphash13(bytes_up_to(length)), expected) << "length " << length;
  }
}

// Sets the access time along with the modification time, and for a link the link's own times. The
// function returns void because ASSERT_EQ requires it; a failure here ends only this helper, and
// the calling test runs on with the failure recorded.
void set_mtime(const fs::path& file, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Writes the lowest byte first and fills up with zeros: le(5, 8) is 05 followed by seven zero
// bytes.
std::string le(unsigned __int128 value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xff));
  return out;
}

// The byte stream: record count, then per record the path, 0xFF, the size (8
// bytes) and the time in nanoseconds (16 bytes), little-endian, sorted by path.
TEST(FingerprintDir, HashesCountPathsSizesAndNanosecondTimesInPathOrder) {
  TempDir dir;
  // Written in the opposite of path order, while the expected stream has a/x.json first.
  write_tree(dir.path(), {{"b.liquid", "12345"}, {"a/x.json", ""}});
  set_mtime(dir / "b.liquid", 1'700'000'000, 123'456'789);
  set_mtime(dir / "a/x.json", 5, 1);
  std::string stream = le(2, 8);
  // 5 seconds and 1 nanosecond make 5'000'000'001. The literal ends right after \xff because a hex
  // escape would take in any hex digits that follow it.
  stream += "a/x.json\xff" + le(0, 8) + le(5'000'000'001ULL, 16);
  // Both factors are int literals whose product would overflow an int, so the cast widens the
  // first one before the multiplication.
  stream +=
      "b.liquid\xff" + le(5, 8) + le(static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 123'456'789, 16);
  EXPECT_EQ(fingerprint_dir(dir.path()), siphash13(stream));

  TempDir empty;
  // A folder without files is a record count of 0 and nothing more. A missing folder gives the
  // same value instead of an error, so the fingerprint can't tell the two apart.
  EXPECT_EQ(fingerprint_dir(empty.path()), siphash13(le(0, 8)));
  EXPECT_EQ(fingerprint_dir(empty / "missing"), siphash13(le(0, 8)));
}

// A small theme whose fingerprint each case changes (or must not change).
class FingerprintChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tree(theme.path(), {{"sections/hero.liquid", "<div>hero</div>"},
                              {"assets/base.css", "body{}"},
                              {"assets/node_modules/lib.js", "x"},
                              {".git/HEAD", "ref: refs/heads/main"},
                              {".quillmere/notes.json", "[]"},
                              {"node_modules/pkg/index.js", "x"}});
    // Modification times are part of the fingerprint, so they are fixed here to let a copy made
    // later match. The value to compare with is taken only after that.
    for (const auto& entry : fs::recursive_directory_iterator(theme.path())) {
      if (entry.is_regular_file()) set_mtime(entry.path(), 1'600'000'000, 0);
    }
    before = fingerprint_dir(theme.path());
  }
  TempDir theme;
  std::uint64_t before = 0;
};

TEST_F(FingerprintChanges, SeesEveryChangeOfTheFileListOutsideTheTopLevelTools) {
  const struct {
    const char* name;
    // Receives the root of the case's own copy, never the shared theme.
    std::function<void(const fs::path&)> change;
    // Whether the fingerprint must differ afterwards. Top-level .git, .quillmere and node_modules
    // are left out by exact name, so .Git and assets/node_modules count. An empty folder adds no
    // record. The emptied file gets its old time back after the write, so only its size, from 6
    // bytes to 0, can make the difference.
    bool changes;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, false},
      {"same content, new time", [](const fs::path& t) { set_mtime(t / "sections/hero.liquid", 1'600'000'000, 1); },
       true},
      {"emptied file, time kept",
       [](const fs::path& t) {
         write_text(t / "assets/base.css", "");
         set_mtime(t / "assets/base.css", 1'600'000'000, 0);
       },
       true},
      {"new empty file", [](const fs::path& t) { write_text(t / "snippets/new.liquid", ""); }, true},
      {"renamed file", [](const fs::path& t) { fs::rename(t / "assets/base.css", t / "assets/main.css"); }, true},
      {"inside top .git", [](const fs::path& t) { write_text(t / ".git/index", "changed"); }, false},
      {"inside top .quillmere", [](const fs::path& t) { write_text(t / ".quillmere/plan.json", "[]"); }, false},
      {"inside top node_modules", [](const fs::path& t) { write_text(t / "node_modules/pkg/more.js", "y"); }, false},
      {"inside a deeper node_modules", [](const fs::path& t) { write_text(t / "assets/node_modules/more.js", "y"); },
       true},
      {"a top folder only differing in case", [](const fs::path& t) { write_text(t / ".Git/HEAD", "x"); }, true},
      {"an empty folder", [](const fs::path& t) { fs::create_directories(t / "blocks"); }, false},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps one change from showing up in the next case.
    TempDir copy;
    fs::copy(theme.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Copying doesn't promise to keep modification times, so they are set again.
    for (const auto& entry : fs::recursive_directory_iterator(copy.path())) {
      if (entry.is_regular_file()) set_mtime(entry.path(), 1'600'000'000, 0);
    }
    // The copy lies under another root and still has to match, so the paths in the fingerprint are
    // relative to the folder. It also ensures that a difference below comes from the change alone.
    ASSERT_EQ(fingerprint_dir(copy.path()), before) << c.name;
    c.change(copy.path());
    EXPECT_EQ(fingerprint_dir(copy.path()) != before, c.changes) << c.name;
  }
}

TEST_F(FingerprintChanges, RecordsLinksWithoutFollowingThem) {
  TempDir outside;
  write_text(outside / "big.txt", "x");
  fs::create_directory_symlink(outside.path(), theme / "snippets-link");
  fs::create_symlink(outside / "big.txt", theme / "assets/file-link");
  const auto linked = fingerprint_dir(theme.path());
  // The two links count as entries of their own.
  EXPECT_NE(linked, before);
  // The file behind one link grows from 1 to 1000 bytes and the folder behind the other gains a
  // file. Had either link been followed, the new size or the extra path would alter the
  // fingerprint.
  write_text(outside / "big.txt", std::string(1000, 'y'));
  write_text(outside / "another.txt", "z");
  EXPECT_EQ(fingerprint_dir(theme.path()), linked);
}

}  // namespace
}  // namespace quillmere::shopify
