// Objects read and found without libgit2's object database: loose objects
// read back byte for byte, the packs' indexes asked whether an object is
// stored already, and the helper threads shared by several callers at once.
#include <git2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "git_pack_index.h"
#include "git_repo.h"
#include "parallel.h"
#include "quillmere/testing/git_sandbox.h"

namespace quillmere::workspace::detail {
namespace {

namespace fs = std::filesystem;

// Reads exactly 40 hex digits, so whatever follows them in a command's output is ignored. A
// shorter string runs into its terminating NUL, which is no hex digit, and fails the expectation.
git_oid parse_id(const std::string& hex) {
  git_oid id{};
  EXPECT_EQ(git_oid_fromstrn(&id, hex.data(), GIT_OID_HEXSZ), 0) << hex;
  return id;
}

// Each test gets a fresh repository and a `LooseObjects` whose folder and pack indexes point at
// the same object store. The git command creates the objects, so the code under test is measured
// against git's own files.
class GitObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_libgit2();
    sandbox.git_ok({"init", "-q", sandbox.project().string()}, sandbox.root());
    // `git commit` needs an identity, and the tests that pack objects commit first.
    sandbox.set_global("user.name", "Test");
    sandbox.set_global("user.email", "test@localhost");
    loose.objects_dir = (sandbox.project() / ".git/objects/").string();
    loose.packs = std::make_shared<PackIndexes>(loose.objects_dir);
  }

  // Stores `content` with the git command; gives its id.
  git_oid git_blob(const std::string& name, const std::string& content) {
    sandbox.write(name, content);
    return parse_id(sandbox.git_ok({"hash-object", "-w", name}));
  }

  // Git files a loose object under the first two hex digits of its id, with the other 38 as the
  // file name. This only builds the path; the tests use it to check whether the object exists
  // loose.
  fs::path loose_file(const git_oid& id) const {
    const auto hex = full_id(&id);
    return sandbox.project() / ".git/objects" / hex.substr(0, 2) / hex.substr(2);
  }

  quillmere::testing::GitSandbox sandbox;
  LooseObjects loose;
};

TEST_F(GitObjects, LooseObjectsReadBackAsGitWroteThem) {
  std::string binary;
  // 131 is odd, so the low byte runs through all 256 values, NUL included, before it repeats: 0,
  // 131, 6, 137 and so on. A reader that treated content as text would stop early.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 131) & 0xff));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"one line", "hello\n"},
      {"past the first read and the header's buffer", binary},
  };
  for (const auto& [name, content] : cases) {
    const auto id = git_blob("file", content);
    auto read = read_loose(loose, id, GIT_OBJECT_BLOB);
    ASSERT_TRUE(read) << name << ": " << read.error();
    // The result has two layers: the outer one tells of an error, the inner one whether the object
    // was found loose. An empty blob is found and has empty content, so it must not look like an
    // absent one.
    ASSERT_TRUE(*read) << name;
    EXPECT_EQ(**read, content) << name;
  }

  // No such object loose: libgit2 is to be asked.
  auto absent = read_loose(loose, parse_id(std::string(40, 'a')), GIT_OBJECT_BLOB);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);

  // Another kind of object, or a file that is no object, is an error.
  sandbox.git_ok({"add", "file"});
  // `write-tree` stores a tree object for the staged file. The object is intact, so the read can
  // fail only because a blob was asked for.
  const auto tree = parse_id(sandbox.git_ok({"write-tree"}));
  EXPECT_FALSE(read_loose(loose, tree, GIT_OBJECT_BLOB));
  const auto damaged = git_blob("other", "to be damaged\n");
  // Git makes its object files read-only, so the write permission has to be added before the
  // contents can be replaced.
  fs::permissions(loose_file(damaged), fs::perms::owner_write, fs::perm_options::add);
  quillmere::testing::write_text(loose_file(damaged), "not zlib at all");
  EXPECT_FALSE(read_loose(loose, damaged, GIT_OBJECT_BLOB));
}

TEST_F(GitObjects, ObjectsThePacksHoldAreNotWrittenAgain) {
  const auto packed = git_blob("a.liquid", "packed\n");
  sandbox.git_ok({"add", "a.liquid"});
  sandbox.git_ok({"commit", "-q", "-m", "one"});
  sandbox.git_ok({"gc", "-q", "--prune=now"});
  // The rest of the test depends on `gc` having moved the blob into a pack and removed the loose
  // copy. If that copy were still there, the later check that none was written would say nothing.
  ASSERT_FALSE(fs::exists(loose_file(packed)));

  // `contains` has three answers: true, false, and no value when the packs can't be judged here.
  // Comparing with `true` matters, since a bare truth test would also pass for an optional holding
  // false.
  EXPECT_EQ(loose.packs->contains(packed), true);
  const std::string fresh = "not stored anywhere\n";
  auto fresh_id = object_id(GIT_OBJECT_BLOB, fresh.data(), fresh.size());
  ASSERT_TRUE(fresh_id);
  EXPECT_EQ(loose.packs->contains(*fresh_id), false);

  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, sandbox.project().c_str()), 0) << git_message();
  Repository repo(raw);
  git_odb* raw_odb = nullptr;
  ASSERT_EQ(git_repository_odb(&raw_odb, repo.get()), 0);
  // Declared after `repo`, so it is released before the repository it came from.
  GitPtr<git_odb, git_odb_free> odb(raw_odb);
  const std::string again = "packed\n";
  // The content equals that of the packed blob, so the call must return the existing id without
  // creating a loose file.
  auto stored = store_loose(odb.get(), loose, GIT_OBJECT_BLOB, again.data(), again.size());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(git_oid_equal(&*stored, &packed));
  EXPECT_FALSE(fs::exists(loose_file(packed))) << "a packed object was written loose again";
  // The counterpart to the call above: content that no pack holds does get written, and git itself
  // can read the result.
  stored = store_loose(odb.get(), loose, GIT_OBJECT_BLOB, fresh.data(), fresh.size());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(fs::exists(loose_file(*fresh_id)));
  EXPECT_EQ(sandbox.git_ok({"cat-file", "-p", full_id(&*fresh_id)}), fresh);
}

TEST_F(GitObjects, PacksThatCantBeReadHereAreLeftToLibgit2) {
  const auto packed = git_blob("a.liquid", "packed\n");
  sandbox.git_ok({"add", "a.liquid"});
  sandbox.git_ok({"commit", "-q", "-m", "one"});
  sandbox.git_ok({"gc", "-q", "--prune=now"});
  const fs::path pack_folder = sandbox.project() / ".git/objects/pack";

  // An index whose pack is gone holds nothing.
  {
    // Each block builds its own `PackIndexes`, so no answer can carry over from an earlier state
    // of the folder.
    PackIndexes packs(loose.objects_dir);
    for (const auto& entry : fs::directory_iterator(pack_folder)) {
      if (entry.path().extension() == ".pack") fs::rename(entry.path(), entry.path().string() + ".away");
    }
    // The answer here is a definite false, not an empty one: the folder can be judged, but the
    // index left in it has no pack to read from.
    EXPECT_EQ(packs.contains(packed), false);
    for (const auto& entry : fs::directory_iterator(pack_folder)) {
      const auto name = entry.path().string();
      // Cuts the five characters of ".away" to put the packs back, because the next blocks need a
      // complete pack folder.
      if (name.ends_with(".away")) fs::rename(name, name.substr(0, name.size() - 5));
    }
  }
  // Objects of other folders named as alternates, and indexes of another
  // version, are libgit2's to find.
  {
    quillmere::testing::write_text(sandbox.project() / ".git/objects/info/alternates", "/nowhere/objects\n");
    PackIndexes packs(loose.objects_dir);
    // The object does lie in a local pack, yet the alternates file alone is enough to withhold an
    // answer.
    EXPECT_EQ(packs.contains(packed), std::nullopt);
    // Were it left in place, the next block would get its empty answer from the alternates and not
    // from the index version.
    fs::remove(sandbox.project() / ".git/objects/info/alternates");
  }
  {
    for (const auto& entry : fs::directory_iterator(pack_folder)) {
      if (entry.path().extension() != ".idx") continue;
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
      // The length 8 keeps the NULs inside the literal; without it the string would end after four
      // bytes and lose the version number.
      quillmere::testing::write_text(entry.path(), std::string("\xff" "tOc\0\0\0\x03", 8) + std::string(1100, '\0'));
    }
    PackIndexes packs(loose.objects_dir);
    EXPECT_EQ(packs.contains(packed), std::nullopt);
  }
}

// Callers on several threads share the helpers; every job still runs each
// of its items once, whoever runs them.
TEST(Parallel, JobsOfSeveralCallersEachRunEveryItemOnce) {
  constexpr int kCallers = 4;
  constexpr std::size_t kItems = 300;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    // Atomics can be neither copied nor moved, so each row is built at full size and assigned as a
    // whole vector, which hands over its storage without touching the elements.
    for (auto& one : runs) one = std::vector<std::atomic<int>>(kItems);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      // `c` is captured by value because the loop goes on changing it while the thread runs. The
      // counters are shared by reference, and each caller increments only its own row.
      callers.emplace_back([&, c] { parallel_for(kItems, 2, [&](std::size_t i) { ++runs[c][i]; }); });
    }
    // The joins must come before the counters are read and before `runs` goes out of scope at the
    // end of the round.
    for (auto& caller : callers) caller.join();
    for (int c = 0; c < kCallers; ++c) {
      // Exactly 1 is required: 0 would mean a skipped item, 2 an item run twice. Twenty rounds
      // give the threads many chances to interleave differently.
      for (std::size_t i = 0; i < kItems; ++i) ASSERT_EQ(runs[c][i].load(), 1) << "caller " << c << " item " << i;
    }
  }
}

}  // namespace
}  // namespace quillmere::workspace::detail
