// The shared cache of theme files: answers equal fresh reads through every kind
// of change, fresh files aren't trusted, memory stays in its budget, and
// concurrent readers each see one whole version of a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "quillmere/files/files.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/file_cache.h"

namespace quillmere::theme {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// Long enough for a file's times to fall clearly behind the clock.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

// The reference answer to compare the cache with. It leaves the cache switched on whatever the
// state before, and the switch isn't local to one thread, so call it only when no other thread is
// reading.
std::shared_ptr<const ThemeFile> fresh(const fs::path& path, ThemeFileView view) {
  set_theme_file_cache_enabled(false);
  auto file = read_theme_file(path, view);
  set_theme_file_cache_enabled(true);
  return file;
}

// Compares contents and not pointers, because a fresh read makes its own object. Two nulls count
// as the same answer: no file.
void expect_same(const std::shared_ptr<const ThemeFile>& got, const std::shared_ptr<const ThemeFile>& want) {
  ASSERT_EQ(got == nullptr, want == nullptr);
  if (!got) return;
  EXPECT_EQ(got->bytes, want->bytes);
  EXPECT_EQ(got->utf8, want->utf8);
  EXPECT_EQ(got->value, want->value);
}

// The cache is shared by the whole process, so it is reset both before and after a test. A small
// budget or a disabled cache left by one test would otherwise change the next one.
class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    set_theme_file_cache_enabled(true);
    set_theme_file_cache_budget(kThemeFileCacheBudget);
    clear_theme_file_cache();
  }
  TempDir dir_;
};

// One way a file can change behind the cache. The name doubles as the name of the folder the case
// runs in, so names must differ.
struct Change {
  const char* name;
  std::function<void(const fs::path& file, const fs::path& folder)> apply;
};

// Sets only the modification time; UTIME_OMIT leaves the access time as it is. The system still
// moves the file's status change time, which can't be set this way.
void set_mtime(const fs::path& file, const timespec& mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

timespec mtime_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mtim;
}

// Each case warms the cache, changes the file and reads again with no pause, which is when a stale
// answer would show.
TEST_F(FileCacheTest, EveryKindOfChangeIsSeenRightAfterAHit) {
  const std::vector<Change> changes = {
      {"same size", [](const fs::path& f, const fs::path&) { write_text(f, R"({"a": 2})"); }},
      {"same size, time put back",
       [](const fs::path& f, const fs::path&) {
         // Taken before the write and put back after it, so size and modification time both equal
         // the cached ones. A cache that compared only these two would answer with the old text.
         const auto before = mtime_of(f);
         write_text(f, R"({"a": 3})");
         set_mtime(f, before);
       }},
      {"same size in place, no truncation",
       [](const fs::path& f, const fs::path&) {
         // "r+b" opens without cutting the file to zero, and the new text has the same 8 bytes, so
         // it stays the same file at the same length throughout.
         FILE* out = std::fopen(f.c_str(), "r+b");
         std::fputs(R"({"a": 4})", out);
         std::fclose(out);
       }},
      {"renamed over",
       [](const fs::path& f, const fs::path& d) {
         // The path now leads to another file on disk, which was written before it got this name.
         write_text(d / "other.json", R"({"b": 1})");
         fs::rename(d / "other.json", f);
       }},
      {"deleted", [](const fs::path& f, const fs::path&) { fs::remove(f); }},
      {"a folder in its place",
       [](const fs::path& f, const fs::path&) {
         fs::remove(f);
         fs::create_directory(f);
       }},
      {"a link in its place",
       [](const fs::path& f, const fs::path& d) {
         // The path itself becomes a link, so the answer must come from the file it points to.
         write_text(d / "target.json", R"([1, 2, 3])");
         fs::remove(f);
         fs::create_symlink(d / "target.json", f);
       }},
      // Read as no file at once: waiting on it would hold the request for good.
      {"a FIFO in its place",
       [](const fs::path& f, const fs::path&) {
         fs::remove(f);
         ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
       }},
      {"invalid UTF-8", [](const fs::path& f, const fs::path&) { write_text(f, "{\"a\": \"\xFF\"}"); }},
      {"grown", [](const fs::path& f, const fs::path&) { write_text(f, R"({"a": 10})"); }},
      {"emptied", [](const fs::path& f, const fs::path&) { write_text(f, ""); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    const auto folder = dir_ / change.name;
    const auto file = folder / "data.json";
    fs::create_directories(folder);
    write_text(file, R"({"a": 1})");
    let_settle();
    const auto first = read_theme_file(file, ThemeFileView::theme_json);
    // Compares the pointers: getting the very same object back shows that the second read came
    // from the cache. The wait before it matters, as a file just written isn't kept.
    EXPECT_EQ(read_theme_file(file, ThemeFileView::theme_json), first) << "a settled file is answered from the cache";
    change.apply(file, folder);
    // Only the theme_json view was warmed, but the other views of the changed file must be right
    // as well.
    for (const auto view : {ThemeFileView::theme_json, ThemeFileView::text, ThemeFileView::schema}) {
      expect_same(read_theme_file(file, view), fresh(file, view));
    }
    // Settled again, the new version is what the cache keeps and answers.
    let_settle();
    (void)read_theme_file(file, ThemeFileView::theme_json);
    // The read before this one gave the cache its chance to keep the new version, so this one
    // checks a cached answer where the file is one that can be kept.
    expect_same(read_theme_file(file, ThemeFileView::theme_json), fresh(file, ThemeFileView::theme_json));
  }
}

TEST_F(FileCacheTest, AFileTooFreshToTrustIsNotKept) {
  const auto file = dir_ / "fresh.json";
  write_text(file, "{}");
  (void)read_theme_file(file, ThemeFileView::theme_json);
  // Read straight after the write: a second write could still land within the same clock step and
  // leave no trace in the file's times, so nothing may be kept yet.
  EXPECT_EQ(theme_file_cache_stats().entries, 0u);

  // A time in the future never settles.
  write_text(dir_ / "future.json", "{}");
  // An hour ahead, so the short wait can't bring the clock past it.
  set_mtime(dir_ / "future.json", {std::time(nullptr) + 3600, 0});
  let_settle();
  (void)read_theme_file(dir_ / "future.json", ThemeFileView::theme_json);
  EXPECT_EQ(theme_file_cache_stats().entries, 0u);

  (void)read_theme_file(file, ThemeFileView::theme_json);
  // The first file has settled during the wait above, so the same read now leaves an entry. This
  // shows that its age was the reason before, not the file itself.
  EXPECT_EQ(theme_file_cache_stats().entries, 1u);
}

// Reads are bounded: a file over the bound (here a sparse one) is no theme file.
TEST_F(FileCacheTest, AFileOverTheBoundReadsAsNone) {
  const auto file = dir_ / "huge.json";
  write_text(file, "{}");
  // One byte over the limit. Growing the file this way writes no data, so the test stays quick and
  // needs little disk space.
  fs::resize_file(file, MAX_THEME_FILE_BYTES + 1);
  EXPECT_EQ(read_theme_file(file, ThemeFileView::text), nullptr);
  // Cut back to its two bytes it reads again, so the refusal wasn't remembered.
  fs::resize_file(file, 2);
  EXPECT_NE(read_theme_file(file, ThemeFileView::text), nullptr);
}

TEST_F(FileCacheTest, ViewsOfOneFile) {
  // A schema outside the text's only invalid byte: the schema view still reads
  // it, while the flag tells the text readers to pass the file over.
  write_text(dir_ / "s.liquid", "<p>Caf\xE9</p>{% schema %}{\"name\": \"S\"}{% endschema %}");
  write_text(dir_ / "t.json", "// comment\n{\"b\": 1, \"a\": [true]}");
  write_text(dir_ / "broken.json", "{\"a\": }");
  let_settle();

  // The stray byte lies in the markup before the schema tag, so the schema's own JSON can be
  // parsed.
  const auto schema = read_theme_file(dir_ / "s.liquid", ThemeFileView::schema);
  ASSERT_TRUE(schema && schema->value);
  EXPECT_FALSE(schema->utf8);
  EXPECT_EQ(*schema->value, nlohmann::json({{"name", "S"}}));
  EXPECT_EQ(*schema_file(dir_ / "s.liquid"), nlohmann::json({{"name", "S"}}));

  ASSERT_TRUE(theme_json_file(dir_ / "t.json"));
  // The leading comment is accepted, and the order of keys makes no difference to equality.
  EXPECT_EQ(*theme_json_file(dir_ / "t.json"), nlohmann::json::parse(R"({"a": [true], "b": 1})"));
  // The text view carries the bytes without parsing them, even where they are valid JSON.
  EXPECT_EQ(read_theme_file(dir_ / "t.json", ThemeFileView::text)->value, std::nullopt);
  EXPECT_EQ(schema_file(dir_ / "t.json"), nullptr);
  EXPECT_EQ(theme_json_file(dir_ / "broken.json"), nullptr);
  // Broken JSON is still a file that was read: the full reader returns it, while the shorthand
  // above answers null as there is no value.
  EXPECT_NE(read_theme_file(dir_ / "broken.json", ThemeFileView::theme_json), nullptr);
  EXPECT_EQ(theme_json_file(dir_ / "missing.json"), nullptr);
  // A folder counts as no file.
  EXPECT_EQ(read_theme_file(dir_.path(), ThemeFileView::text), nullptr);
}

TEST_F(FileCacheTest, LeastRecentlyUsedGoPastTheBudget) {
  const std::string body(10000, 'x');
  for (const char* name : {"a", "b", "c", "d"}) write_text(dir_ / name, body);
  let_settle();
  (void)read_theme_file(dir_ / "a", ThemeFileView::text);
  // The cost of one entry is measured and not assumed, because it includes more than the file's
  // bytes, as the next check shows. The four names are equally long and the bodies are equal, so
  // the budget of three times this holds exactly three.
  const auto one = theme_file_cache_stats().bytes;
  ASSERT_GT(one, body.size());
  set_theme_file_cache_budget(3 * one);
  (void)read_theme_file(dir_ / "b", ThemeFileView::text);
  (void)read_theme_file(dir_ / "c", ThemeFileView::text);
  (void)read_theme_file(dir_ / "a", ThemeFileView::text);  // a is now the most recent
  (void)read_theme_file(dir_ / "d", ThemeFileView::text);  // b, the least recent, goes
  auto stats = theme_file_cache_stats();
  EXPECT_EQ(stats.entries, 3u);
  EXPECT_LE(stats.bytes, 3 * one);

  const auto hits = stats.hits;
  (void)read_theme_file(dir_ / "a", ThemeFileView::text);
  // Reading a again must be a hit, which shows that its second read above saved it from being
  // dropped.
  EXPECT_EQ(theme_file_cache_stats().hits, hits + 1);
  (void)read_theme_file(dir_ / "b", ThemeFileView::text);
  // The hit count hasn't moved since, so b had to be read from disk: it was the one dropped.
  EXPECT_EQ(theme_file_cache_stats().hits, hits + 1);

  // A file larger than the whole budget is read but never kept.
  set_theme_file_cache_budget(one / 2);
  // Lowering the budget drops entries at once, without waiting for the next read.
  EXPECT_EQ(theme_file_cache_stats().entries, 0u);
  EXPECT_EQ(read_theme_file(dir_ / "c", ThemeFileView::text)->bytes, body);
  EXPECT_EQ(theme_file_cache_stats().entries, 0u);
}

TEST_F(FileCacheTest, OffMeansFreshReadsAndNoChange) {
  write_text(dir_ / "a.json", "[1]");
  let_settle();
  (void)read_theme_file(dir_ / "a.json", ThemeFileView::theme_json);
  // Taken after one file is in the cache, so the comparison below would notice both added and lost
  // entries.
  const auto before = theme_file_cache_stats();
  set_theme_file_cache_enabled(false);
  EXPECT_EQ(*theme_json_file(dir_ / "a.json"), nlohmann::json::array({1}));
  write_text(dir_ / "b.json", "[2]");
  // Lets b.json settle, so only the switch can be the reason it isn't kept. Without the wait it
  // would be left out as too fresh and the test would prove nothing.
  let_settle();
  (void)read_theme_file(dir_ / "b.json", ThemeFileView::theme_json);
  set_theme_file_cache_enabled(true);
  const auto after = theme_file_cache_stats();
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(after.hits, before.hits);
  // Reads made while the cache is off count neither as hits nor as misses.
  EXPECT_EQ(after.misses, before.misses);
}

TEST_F(FileCacheTest, ConcurrentReadersEachSeeOneWholeVersion) {
  // Versions of different sizes replaced whole, as the editor saves them,
  // under a budget small enough that entries keep coming and going.
  std::vector<std::string> versions;
  // The sizes run from 2 to 1502 bytes in steps of 300, and every version parses to an empty
  // array. A mix of two versions would therefore show up in the bytes or fail to parse.
  for (int v = 0; v < 6; ++v) versions.push_back("[" + std::string(static_cast<std::size_t>(v) * 300, ' ') + "]");
  const std::set<std::string> known(versions.begin(), versions.end());
  std::vector<fs::path> paths;
  for (int f = 0; f < 8; ++f) {
    paths.push_back(dir_ / ("f" + std::to_string(f) + ".json"));
    write_text(paths.back(), versions[0]);
  }
  let_settle();
  // Set after the files are written and before the threads start, so the limit applies to
  // everything the readers load.
  set_theme_file_cache_budget(6000);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // Takes `r` by value because the loop variable changes while the thread is starting. The rest
    // is shared by reference and outlives the threads, which are joined below.
    readers.emplace_back([&, r] {
      // Each reader starts at another file, so that they don't all move through the list in step.
      for (std::size_t i = static_cast<std::size_t>(r); !stop; ++i) {
        const auto file = read_theme_file(paths[i % paths.size()], ThemeFileView::theme_json);
        // Any of three faults counts: no file at all, bytes that match no written version, or a
        // value that doesn't belong to those bytes.
        if (!file || !known.contains(file->bytes) || file->value != nlohmann::json::array()) ++bad;
      }
    });
  }
  // With 8 files and 6 versions the pairs keep shifting: round 13 writes version 1 to file 5, and
  // round 21 writes version 3 to the same file.
  for (int round = 0; round < 60; ++round) {
    const auto& path = paths[static_cast<std::size_t>(round) % paths.size()];
    ASSERT_TRUE(files::write_file_atomic(path, versions[static_cast<std::size_t>(round) % versions.size()]));
    // Pauses after rounds 19, 39 and 59. Files rewritten without a break would stay too fresh to
    // be kept, and the readers would hardly test cached answers.
    if (round % 20 == 19) let_settle();
  }
  stop = true;
  // Joined before the counter and the statistics are read, and before fresh() below switches the
  // cache off and on.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(theme_file_cache_stats().bytes, 6000u);
  // With the writers done, what the cache answers for each file must match its last version on
  // disk.
  for (const auto& path : paths) {
    expect_same(read_theme_file(path, ThemeFileView::theme_json), fresh(path, ThemeFileView::theme_json));
  }
}

}  // namespace
}  // namespace quillmere::theme
