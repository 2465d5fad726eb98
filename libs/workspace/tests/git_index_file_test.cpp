// The index file as checkpoints write it: libgit2's bytes for the same
// entries, and a stamp that tells whether the file is still the one written.
#include "git_index_file.h"

#include <git2.h>
#include <git2/sys/index.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "git_repo.h"
#include "git_retire.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::workspace::detail {
namespace {

namespace fs = std::filesystem;

// The defaults describe a plain blob at stage 0, so `{"a.txt"}` is a complete spec. Stages 1 to 3
// mark the sides of a conflict, and several specs may share a path as long as their stages differ.
struct EntrySpec {
  std::string path;
  int stage = 0;
  std::uint16_t extended = 0;  // GIT_INDEX_ENTRY_INTENT_TO_ADD, GIT_INDEX_ENTRY_SKIP_WORKTREE
  std::uint32_t mode = GIT_FILEMODE_BLOB;
};

// `name` labels the failure trace and also forms the two file names of the case. It must be unique
// and hold no slash, since a repeated name would open the index file an earlier case left behind.
struct Case {
  const char* name;
  std::vector<EntrySpec> entries;
};

// An index file at `path` holding `entries`, opened with no repository.
Index index_with(const fs::path& path, const std::vector<EntrySpec>& entries) {
  // Opening a path where no file exists gives an empty index, and opening an existing file loads
  // its entries. The tests rely on both: with specs this builds an index in memory, and with `{}`
  // it reads back what was written.
  git_index* raw = nullptr;
  EXPECT_EQ(git_index_open(&raw, path.c_str()), 0) << git_message();
  Index index(raw);
  // `n` makes the entries differ from one another yet come out the same on every call, which the
  // byte comparison needs. The second entry gets ctime 1'700'000'002 s and 14 ns, inode 1002 and
  // size 20.
  std::uint32_t n = 1;
  for (const auto& spec : entries) {
    git_index_entry entry{};
    entry.ctime = {static_cast<std::int32_t>(1'700'000'000 + n), n * 7};
    entry.mtime = {static_cast<std::int32_t>(1'700'000'100 + n), n * 11};
    entry.dev = 64769;
    entry.ino = 1000 + n;
    entry.mode = spec.mode;
    entry.uid = 1000;
    entry.gid = 1000;
    entry.file_size = 10 * n;
    // The cast wraps modulo 256. The first entry's id runs from 31 to 50, while the eighth starts
    // at 248 and passes through 0 at i = 8.
    for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i) entry.id.id[i] = static_cast<unsigned char>(n * 31 + i);
    // The pointer is only borrowed from the spec. `git_index_add` copies the entry together with
    // its path, so the index doesn't depend on `entries` afterwards.
    entry.path = spec.path.c_str();
    // The stage lives in bits of `entry.flags` and is part of the entry's key. Without it the
    // three `c.txt` entries of a conflict would replace one another.
    GIT_INDEX_ENTRY_STAGE_SET(&entry, spec.stage);
    entry.flags_extended = spec.extended;
    EXPECT_EQ(git_index_add(index.get(), &entry), 0) << spec.path << ": " << git_message();
    ++n;
  }
  return index;
}

TEST(IndexFile, TheSameBytesAsLibgit2) {
  ensure_libgit2();
  quillmere::testing::TempDir dir;
  // Two cases rest on the file format. An entry has 62 fixed bytes before its path and ends with
  // one to eight NULs on a multiple of eight: "a" gives 63 bytes and one NUL, "ab" gives 64 and
  // needs eight. The length field has 12 bits, so a path of 5000 characters can't state its length
  // there and has to be ended by its NUL.
  const std::vector<Case> cases = {
      {"empty", {}},
      // Paths of every length modulo eight: the padding differs for each.
      {"padding",
       {{"a"}, {"ab"}, {"abc"}, {"abcd"}, {"abcde"}, {"abcdef"}, {"abcdefg"}, {"abcdefgh"}, {"dir/abcdefghi"}}},
      {"modes and folders",
       {{"bin/run.sh", 0, 0, GIT_FILEMODE_BLOB_EXECUTABLE},
        {"link", 0, 0, GIT_FILEMODE_LINK},
        {"sections/x.liquid"},
        {"sub", 0, 0, GIT_FILEMODE_COMMIT}}},
      {"a path past the length field", {{std::string(5000, 'p')}, {"short"}}},
      {"extended flags make version 3",
       {{"added-later.txt", 0, GIT_INDEX_ENTRY_INTENT_TO_ADD},
        {"plain.txt"},
        {"sparse.txt", 0, GIT_INDEX_ENTRY_SKIP_WORKTREE}}},
      {"a conflict's three stages", {{"c.txt", 1}, {"c.txt", 2}, {"c.txt", 3}, {"d.txt"}}},
      {"non-ASCII names", {{"sections/caf\xc3\xa9.liquid"}, {"snippets/\xe6\x97\xa5\xe6\x9c\xac.liquid"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ours_path = dir.path() / (std::string(c.name) + ".ours");
    const auto theirs_path = dir.path() / (std::string(c.name) + ".libgit2");
    // Both indexes are built from the same specs but opened on different paths, because each
    // writer stores to its own file. Any difference in bytes then comes from the writers and not
    // from the entries.
    auto ours = index_with(ours_path, c.entries);
    auto theirs = index_with(theirs_path, c.entries);
    auto written = write_index(ours.get(), ours_path.string(), nullptr);
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(git_index_write(theirs.get()), 0) << git_message();
    const auto bytes = quillmere::testing::read_text(ours_path);
    EXPECT_EQ(bytes, quillmere::testing::read_text(theirs_path));
    // A lock left behind would make the next write to this path fail, as the last test of the file
    // shows.
    EXPECT_FALSE(fs::exists(ours_path.string() + ".lock"));
    // The checksum handed back ends the file, and libgit2 reads the file back.
    ASSERT_GE(bytes.size(), std::size_t{GIT_OID_RAWSZ});
    EXPECT_EQ(bytes.substr(bytes.size() - GIT_OID_RAWSZ),
              std::string(reinterpret_cast<const char*>(written->checksum.id), GIT_OID_RAWSZ));
    // Each stage counts as an entry of its own, so the conflict case must come back with four
    // entries, not two.
    auto read_back = index_with(ours_path, {});
    EXPECT_EQ(git_index_entrycount(read_back.get()), c.entries.size());
  }
}

TEST(IndexFile, TheStampTellsWhetherTheFileIsStillTheOneWritten) {
  ensure_libgit2();
  quillmere::testing::TempDir dir;
  const auto path = dir.path() / "index";
  auto index = index_with(path, {{"a.txt"}, {"b.txt"}});
  auto written = write_index(index.get(), path.string(), nullptr);
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(written->stamp);
  // A matching stamp yields the checksum that `write_index` returned.
  auto same = unchanged_checksum(path.string(), *written->stamp);
  ASSERT_TRUE(same);
  EXPECT_TRUE(git_oid_equal(&*same, &written->checksum));

  // Another writer's file, even of the same bytes, is another file.
  const auto bytes = quillmere::testing::read_text(path);
  // Removing the file first puts a new file at the path instead of rewriting the old one. The
  // contents are equal, so a check that compared only bytes would take it for the one written.
  fs::remove(path);
  quillmere::testing::write_text(path, bytes);
  EXPECT_FALSE(unchanged_checksum(path.string(), *written->stamp));
  fs::remove(path);
  // A missing file gives the same empty result as a replaced one.
  EXPECT_FALSE(unchanged_checksum(path.string(), *written->stamp));
}

TEST(IndexFile, SmudgedEntriesAreWrittenWithSizeZeroAndNoStamp) {
  ensure_libgit2();
  quillmere::testing::TempDir dir;
  const auto path = dir.path() / "index";
  auto index = index_with(path, {{"a.txt"}, {"b.txt"}, {"c.txt", 1}, {"c.txt", 2}});
  // The callback answers true for an entry to be smudged. It does so here for everything but
  // `a.txt`, the two conflict stages included, so their kept sizes show that the writer itself
  // passes them over.
  auto written = write_index(index.get(), path.string(), [](const git_index_entry& entry) {
    return std::string(entry.path) != "a.txt";
  });
  ASSERT_TRUE(written) << written.error();
  // With a smudged entry in the file there is no stamp, so a caller has nothing to hand to
  // `unchanged_checksum` and must cope with its absence.
  EXPECT_FALSE(written->stamp);
  auto read_back = index_with(path, {});
  std::vector<std::pair<std::string, std::uint32_t>> sizes;
  // Entries come back sorted by path and then by stage, and `index_with` gave them sizes 10, 20,
  // 30 and 40. Only the 20 of `b.txt` should have turned into 0.
  for (std::size_t i = 0; i < git_index_entrycount(read_back.get()); ++i) {
    const auto* entry = git_index_get_byindex(read_back.get(), i);
    sizes.emplace_back(entry->path, entry->file_size);
  }
  // Conflict stages are never smudged: nothing compares them with a file.
  EXPECT_EQ(sizes, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"a.txt", 10}, {"b.txt", 0}, {"c.txt", 30}, {"c.txt", 40}}));
}

std::vector<std::string> retired_in(const fs::path& git_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overload a folder that doesn't exist gives an empty list instead of an
  // exception, so callers can't tell it from an emptied one.
  for (const auto& entry : fs::directory_iterator(git_dir / "quillmere-retired", ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(IndexFile, TheReplacedFileGoesAndLeftoversOfEndedProcessesAreSwept) {
  ensure_libgit2();
  quillmere::testing::TempDir dir;
  const auto path = dir.path() / "index";
  auto index = index_with(path, {{"a.txt"}});
  // The first write finds no file to replace. The second and third each do, and those replaced
  // files are what must disappear.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_index(index.get(), path.string(), nullptr));
  // Removed on a helper thread, after the write.
  for (int i = 0; i < 500 && !retired_in(dir.path()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(retired_in(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(git_index_entrycount(index_with(path, {}).get()), 1u);

  // Retired files carry the id of the process that made them before the dash. This name belongs to
  // the running test, so the sweep has to keep it, while 999999999 lies above the process ids
  // Linux hands out and counts as ended.
  const std::string own = std::to_string(::getpid()) + "-99";
  quillmere::testing::write_text(dir.path() / "quillmere-retired/999999999-0", "old");
  quillmere::testing::write_text(dir.path() / "quillmere-retired" / own, "old");
  sweep_retired_files(dir.path().string());
  EXPECT_EQ(retired_in(dir.path()), std::vector<std::string>{own});
}

TEST(IndexFile, ALockHeldByAnotherWriterIsRefusedAndKept) {
  ensure_libgit2();
  quillmere::testing::TempDir dir;
  const auto path = dir.path() / "index";
  auto index = index_with(path, {{"a.txt"}});
  // The text identifies the other writer's lock, so the check below notices a lock that was
  // overwritten as well as one that was deleted.
  quillmere::testing::write_text(path.string() + ".lock", "theirs");
  auto written = write_index(index.get(), path.string(), nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "failed to lock file '" + path.string() + ".lock' for writing: File exists");
  EXPECT_EQ(quillmere::testing::read_text(path.string() + ".lock"), "theirs");
  // `index_with` only fills memory. The index file would first appear through a successful write,
  // so its absence shows that the refused write left nothing at the path.
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quillmere::workspace::detail
