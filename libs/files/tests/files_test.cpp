#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quillmere/files/files.h"

using namespace quillmere::files;

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qm-files-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto p = dir.path / "projects.json";
  ASSERT_TRUE(write_file_atomic(p, "old"));
  ASSERT_TRUE(write_file_atomic(p, "new content", fs::perms(0600)));
  EXPECT_EQ(read_file(p).value(), "new content");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Files, OverlappingSavesNeverMixContent) {
  TempDir dir;
  const auto p = dir.path / "chat.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      const std::string body(200000, static_cast<char>('a' + w));
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(write_file_atomic(p, body));
    });
  for (auto& t : writers) t.join();
  const auto got = read_file(p).value();
  ASSERT_EQ(got.size(), 200000u);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
}

TEST(Files, ErrorsAreSystemMessages) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path / "missing").error(), "No such file or directory");
  EXPECT_EQ(read_file(dir.path).error(), "Is a directory");
  EXPECT_FALSE(write_file_atomic(dir.path / "no" / "such" / "x", "y"));
}

TEST(Files, KeepAsideNeverOverwritesAnEarlierCopy) {
  TempDir dir;
  const auto p = dir.path / "notes.json";
  ASSERT_TRUE(write_file(p, "one"));
  EXPECT_EQ(keep_aside(p).value().filename(), "notes.json.unreadable-1");
  ASSERT_TRUE(write_file(p, "two"));
  EXPECT_EQ(keep_aside(p).value().filename(), "notes.json.unreadable-2");
  EXPECT_EQ(read_file(dir.path / "notes.json.unreadable-1").value(), "one");
  EXPECT_FALSE(fs::exists(p));
}

TEST(Files, PathLockIsSharedBySpellingsOfOnePath) {
  TempDir dir;
  std::atomic<bool> released{false};
  auto a = lock_path(dir.path / "x.json");
  std::thread other([&] {
    auto b = lock_path(dir.path / "." / "x.json");
    EXPECT_TRUE(released.load());  // it waited for the first holder
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  released = true;
  a.unlock();
  other.join();
}

// A save killed between creating its temporary file and renaming it leaves
// that file behind; the next save of the same file removes it once it is
// clearly no other save's work in progress.
TEST(Files, ASaveRemovesStaleTemporaryFilesOfItsOwnFileOnly) {
  TempDir dir;
  const auto old = fs::file_time_type::clock::now() - STALE_TEMPORARY_AGE - std::chrono::seconds(5);
  const auto fresh = fs::file_time_type::clock::now() - STALE_TEMPORARY_AGE + std::chrono::seconds(20);
  const struct {
    const char* name;
    bool old;
    bool removed;
  } leftovers[] = {
      {".notes.json.3f9a0c2d41b7e5f6.tmp", true, true},
      {".notes.json.0.tmp", true, true},
      {".notes.json.77e1.tmp", false, false},           // perhaps another process's save, still running
      {".chats.json.3f9a0c2d41b7e5f6.tmp", true, false},  // another file's
      {".notes.json.tmp", true, false},
      {".notes.json.3F9A.tmp", true, false},
      {".notes.json.3f9a0c2d41b7e5f60.tmp", true, false},  // longer than a random suffix
      {".notes.json.bak.3f9a.tmp", true, false},  // the temporary file of "notes.json.bak"
      {"notes.json.3f9a.tmp", true, false},
      {".notes.json.3f9a.tmp.keep", true, false},
  };
  for (const auto& leftover : leftovers) {
    ASSERT_TRUE(write_file(dir.path / leftover.name, "half a save"));
    fs::last_write_time(dir.path / leftover.name, leftover.old ? old : fresh);
  }
  // Neither a folder nor a link of the form is a save's own file.
  fs::create_directory(dir.path / ".notes.json.ab.tmp");
  fs::last_write_time(dir.path / ".notes.json.ab.tmp", old);
  ASSERT_TRUE(write_file(dir.path / "target", "kept"));
  fs::create_symlink(dir.path / "target", dir.path / ".notes.json.cd.tmp");
  ::timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  times[1].tv_sec = ::time(nullptr) - 3600;
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / ".notes.json.cd.tmp").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  ASSERT_TRUE(write_file_atomic(dir.path / "notes.json", "{}"));
  EXPECT_EQ(read_file(dir.path / "notes.json").value(), "{}");
  for (const auto& leftover : leftovers)
    EXPECT_EQ(fs::exists(dir.path / leftover.name), !leftover.removed) << leftover.name;
  EXPECT_TRUE(fs::is_directory(dir.path / ".notes.json.ab.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir.path / ".notes.json.cd.tmp"));
  EXPECT_EQ(read_file(dir.path / "target").value(), "kept");
}

// Whose save a temporary file is: the readers of a folder (a chat folder,
// say) sweep the leftovers of files that may never be saved again.
TEST(Files, TemporaryTargetNamesTheFileASaveWasFor) {
  const struct {
    const char* entry;
    std::optional<std::string_view> target;
  } cases[] = {
      {".notes.json.3f9a0c2d41b7e5f6.tmp", "notes.json"},
      {".notes.json.bak.3f9a.tmp", "notes.json.bak"},
      {".abc-def.json.0.tmp", "abc-def.json"},
      {".notes.json.tmp", std::nullopt},
      {".notes.json.3F9A.tmp", std::nullopt},
      {".notes.json.3f9a0c2d41b7e5f60.tmp", std::nullopt},
      {"notes.json.3f9a.tmp", std::nullopt},
      {"..1.tmp", std::nullopt},
      {".secrets-4242.tmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_target(c.entry), c.target) << c.entry;
}

// A project's files are read and written only as regular files of their own:
// a link, a FIFO (answered at once, never waited on) or a folder is refused,
// and a read stops at its size bound.
TEST(Files, RegularFileAccessRefusesLinksFifosAndOversizedReads) {
  TempDir dir;
  const auto target = dir.path / "target";
  ASSERT_TRUE(write_file_atomic(target, "kept"));
  fs::create_symlink(target, dir.path / "link");
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir.path / "folder");

  EXPECT_EQ(read_regular_file(dir.path / "link", 100).error(), "link is a link; links aren't followed.");
  EXPECT_EQ(read_regular_file(dir.path / "fifo", 100).error(), "fifo isn't a regular file.");
  EXPECT_EQ(read_regular_file(dir.path / "folder", 100).error(), "Is a directory");
  EXPECT_EQ(read_regular_file(target, 3).error(), "target is too large to read (4 bytes)");
  EXPECT_EQ(read_regular_file(target, 4).value(), "kept");

  for (const auto* name : {"link", "fifo", "folder"}) {
    EXPECT_FALSE(replace_regular_file(dir.path / name, "new")) << name;
    EXPECT_FALSE(append_regular_file(dir.path / name, "new")) << name;
  }
  EXPECT_EQ(read_file(target).value(), "kept");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "link")));

  // A replacement keeps the file's mode; an append adds to the end.
  fs::permissions(target, fs::perms(0600));
  ASSERT_TRUE(replace_regular_file(target, "new"));
  ASSERT_TRUE(append_regular_file(target, "er"));
  EXPECT_EQ(read_file(target).value(), "newer");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
}
