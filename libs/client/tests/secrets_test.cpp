/*
 * Checks the file-backed secret store against a real temporary folder, then the naming and
 * deletion rules it shares with the in-memory store. The fixture builds fresh stores over one
 * folder and one hooked protection, so a test can look past the store at the raw file, its mode
 * bits, its unprotected text and the number of protected writes. A hook on the protection step
 * lets a test change the disk in the middle of a save. The parameterized suite at the end runs one
 * sequence of sets, reads and deletions against both stores.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>

#include "quillmere/client/secrets.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/base64.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// The value, or (after a failure is reported) nothing.
std::optional<std::string> got(const SecretResult<std::optional<std::string>>& result) {
  // Two layers are folded into one here: an error means the store failed, while an empty optional
  // inside a good result means the name is absent. Both return nothing, but only the first fails
  // the test.
  if (!result) {
    ADD_FAILURE() << result.error().text;
    return std::nullopt;
  }
  return *result;
}

unsigned mode_of(const fs::path& p) {
  // lstat reports on a link itself instead of its target. The struct starts zeroed, so a path that
  // can't be read gives mode 0, which matches none of the modes expected here.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Drops the file type bits: a regular file's 0100600 becomes 0600.
  return st.st_mode & 0777;
}

class FileSecretsTest : public ::testing::Test {
 protected:
  // Each call makes a new store with no memory of the last one, while the protection and its write
  // count are shared. The folder callback captures the fixture, so a store must not outlive it.
  FileSecretStore store() {
    return FileSecretStore({[this] { return std::optional(folder()); }, protection});
  }
  fs::path folder() const { return dir / "data" / "app.quillmere.desktop"; }
  fs::path file() const { return folder() / "secrets.json"; }
  // The names of the folder's temporary files, whatever their form.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    // With an error code, a missing folder gives an empty listing instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) {
      if (entry.path().filename().string().ends_with(".tmp")) names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file of `name` in the folder, last changed `age` ago.
  void leave(const std::string& name, std::chrono::seconds age) {
    fs::create_directories(folder());
    write_text(folder() / name, "copy");
    // The time is set after the write, because writing would make the file new again.
    fs::last_write_time(folder() / name, fs::file_time_type::clock::now() - age);
  }
  std::string opened() { return *protection->unprotect(read_text(file())); }

  TempDir dir;
  // `writes` counts over all the fixture's stores, and `on_protect` runs while a save is under
  // way.
  std::shared_ptr<test::HookedProtection> protection = std::make_shared<test::HookedProtection>();
};

// A missing file counts as an empty set of secrets: the read finds nothing and both deletions
// succeed.
TEST_F(FileSecretsTest, ReadingOrDeletingFromAMissingFileCreatesNothing) {
  auto s = store();
  EXPECT_FALSE(got(s.get("install_id")));
  EXPECT_TRUE(s.remove("install_id"));
  EXPECT_TRUE(s.delete_prefixed({"theme-access:"}));
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(FileSecretsTest, TheFirstSetCreatesAPrivateFolderAndAProtectedFile) {
  auto s = store();
  // The quotes must come back escaped in the JSON, while the accented letter stays as plain UTF-8
  // bytes.
  ASSERT_TRUE(s.set("refresh_token", "rt-\"quoted\"-é"));
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  const std::string raw = read_text(file());
  EXPECT_TRUE(platform::has_protection_header(raw));
  EXPECT_EQ(raw.find("rt-"), std::string::npos);
  EXPECT_EQ(opened(), "{\n  \"refresh_token\": \"rt-\\\"quoted\\\"-é\"\n}");
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(got(s.get("refresh_token")), "rt-\"quoted\"-é");
}

TEST_F(FileSecretsTest, PlainTextIsIndentedSortedByteForByte) {
  EXPECT_EQ(secrets_plain_text({}), "{}");
  // Names sort by byte value, so "B" (0x42) comes before "a" (0x61), and the line break in a value
  // is written as an escape.
  EXPECT_EQ(secrets_plain_text({{"b", "2"}, {"B", "1"}, {"a", "x\ny"}}),
            "{\n  \"B\": \"1\",\n  \"a\": \"x\\ny\",\n  \"b\": \"2\"\n}");
}

TEST_F(FileSecretsTest, AnExistingFolderIsMadePrivate) {
  // The mode is set by hand because create_directories is subject to the umask. The next save has
  // to narrow 0755 to 0700.
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0755);
  ASSERT_TRUE(store().set("a", "b"));
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(FileSecretsTest, SecretsSurviveANewStoreAndANewProcess) {
  ASSERT_TRUE(store().set("user_id", "u-1"));
  EXPECT_EQ(got(store().get("user_id")), "u-1");
  // The tool gets its key through the environment. Each side reads what the other wrote, so this
  // key has to match the one the fixture's protection uses.
  const std::string key = text::base64_encode(std::string(platform::kDataKeyBytes, '\x2a'));
  auto written = testing::run_command({QM_SECRET_TOOL, folder().string(), "set", "refresh_token", "rt-9"}, {},
                                      {{"QM_SECRET_TOOL_KEY", key}});
  ASSERT_EQ(written.exit_code, 0) << written.out;
  auto read =
      testing::run_command({QM_SECRET_TOOL, folder().string(), "get", "user_id"}, {}, {{"QM_SECRET_TOOL_KEY", key}});
  EXPECT_EQ(read.out, "u-1\n");
  EXPECT_EQ(got(store().get("refresh_token")), "rt-9");
}

TEST_F(FileSecretsTest, APlainFileIsReadAndProtectedAtItsNextWrite) {
  // The leading blanks, the single line and the unsorted names differ from what a save writes, so
  // the comparison below would notice a rewrite even if it kept the same secrets.
  const std::string plain = " \n{\"user_id\": \"u-1\", \"refresh_token\": \"rt-1\"}";
  fs::create_directories(folder());
  write_text(file(), plain);
  auto s = store();
  EXPECT_EQ(got(s.get("user_id")), "u-1");
  EXPECT_TRUE(s.remove("absent"));
  EXPECT_EQ(read_text(file()), plain);  // reading and no-op changes leave it as it was
  ASSERT_TRUE(s.remove("user_id"));
  EXPECT_TRUE(platform::has_protection_header(read_text(file())));
  EXPECT_EQ(opened(), "{\n  \"refresh_token\": \"rt-1\"\n}");
}

TEST_F(FileSecretsTest, AFileThatCantBeReadFailsEveryOperationAndIsLeftAlone) {
  // `make` puts the bad file in place and `error_part` is a piece of the message that get must
  // return.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error_part;
  } cases[] = {
      {"empty", [&] { write_text(file(), ""); }, "unexpected end of input"},
      {"number value", [&] { write_text(file(), R"({"a": "b", "n": 5})"); }, "\"n\""},
      {"text after the object", [&] { write_text(file(), R"({"a": "b"} x)"); }, "parse error"},
      {"damaged protection", [&] { write_text(file(), "QMDP\x01garbage-garbage-garbage-garbage"); }, "damaged"},
      {"folder in its place", [&] { fs::create_directories(file() / "inside"); }, "directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.make();
    // A folder has no text to read, so a fixed word stands for it, and the later comparison then
    // shows only that a folder is still there.
    const auto before = fs::is_directory(file()) ? std::string("dir") : read_text(file());
    auto s = store();
    // This local hides the helper of the same name: the error itself is wanted, and the helper
    // would report it as a test failure.
    auto got = s.get("a");
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().text.find(c.error_part), std::string::npos) << c.name << ": " << got.error().text;
    EXPECT_FALSE(s.set("a", "c")) << c.name;
    EXPECT_FALSE(s.remove("a")) << c.name;
    // An empty prefix matches every name, yet even a request to delete everything must not replace
    // a file that couldn't be read.
    EXPECT_FALSE(s.delete_prefixed({""})) << c.name;
    EXPECT_EQ(fs::is_directory(file()) ? std::string("dir") : read_text(file()), before) << c.name;
  }
  // The count covers all the cases, as the stores share one protection: no operation got as far as
  // protecting new contents.
  EXPECT_EQ(protection->writes, 0);
}

// Three sets make three writes. Deleting by two prefixes removes two names in one write, the
// fourth; repeating it, or removing an absent name, adds none. The final set is the fifth,
// although its value is unchanged.
TEST_F(FileSecretsTest, WritesOnlyWhenSomethingChangesExceptSet) {
  auto s = store();
  ASSERT_TRUE(s.set("theme-access:shop.myshopify.com", "shpat_1"));
  ASSERT_TRUE(s.set("storefront-password:shop.myshopify.com", "pw"));
  ASSERT_TRUE(s.set("stores_owner", "u-1"));
  EXPECT_EQ(protection->writes, 3);
  ASSERT_TRUE(s.delete_prefixed({"theme-access:", "storefront-password:"}));
  EXPECT_EQ(protection->writes, 4);
  ASSERT_TRUE(s.delete_prefixed({"theme-access:", "storefront-password:"}));
  ASSERT_TRUE(s.remove("absent"));
  EXPECT_EQ(protection->writes, 4);
  ASSERT_TRUE(s.set("stores_owner", "u-1"));  // the same value is written again
  EXPECT_EQ(protection->writes, 5);
  EXPECT_EQ(opened(), "{\n  \"stores_owner\": \"u-1\"\n}");
}

TEST_F(FileSecretsTest, AFailedRenameKeepsTheOldFileAndLeavesNoCopyOfTheTokens) {
  auto s = store();
  ASSERT_TRUE(s.set("a", "old"));
  const fs::path aside = dir / "aside.json";
  // The swap has to happen inside the save. With a folder there beforehand, the store would fail
  // at reading the old file and never reach the rename.
  protection->on_protect = [&] {
    fs::rename(file(), aside);
    fs::create_directories(file() / "blocker");  // rename can't replace a folder
  };
  auto failed = s.set("a", "new");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().text.empty());
  EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "a failed save must not leave its copy of the tokens";
  // Left in place, the hook would move the file away again during the next set.
  protection->on_protect = nullptr;
  // The folder goes first, since a file can't be renamed over a directory.
  fs::remove_all(file());
  fs::rename(aside, file());
  EXPECT_EQ(got(s.get("a")), "old");
  ASSERT_TRUE(s.set("a", "new"));
  EXPECT_EQ(got(s.get("a")), "new");
}

TEST_F(FileSecretsTest, TheTemporaryFileIsCreatedAfreshNeverThroughALink) {
  fs::create_directories(folder());
  write_text(dir / "outside.txt", "keep me");
  // Links are planted under names of both temporary forms. A save that opened one of them for
  // writing would overwrite the file outside the folder.
  fs::create_symlink(dir / "outside.txt", folder() / ".secrets.json.0.tmp");
  fs::create_symlink(dir / "outside.txt", folder() / ".secrets-1.tmp");
  ASSERT_TRUE(store().set("a", "b"));
  EXPECT_EQ(read_text(dir / "outside.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(mode_of(file()), 0600u);
}

// Copies left by killed saves, in today's form and in the one earlier versions
// used, are removed by the run's first use and by signing out; a copy young
// enough to be a save still running elsewhere, and files of other forms, stay.
TEST_F(FileSecretsTest, CopiesLeftByKilledSavesAreSweptAtStartAndAtSignOut) {
  // Old enough to be swept. Of the five files below, the first two go; the third has a known form
  // but is new, and the last two only resemble the known forms: "-4242" is swept, "-x1" is not.
  const auto old = std::chrono::minutes(5);
  leave(".secrets.json.3fa9.tmp", old);
  leave(".secrets-4242.tmp", old);
  leave(".secrets.json.77.tmp", std::chrono::seconds(0));
  leave(".secrets-x1.tmp", old);
  leave(".other.json.3fa9.tmp", old);
  auto s = store();
  EXPECT_FALSE(got(s.get("refresh_token")));  // the run's first use: nothing is written
  EXPECT_EQ(temporaries(),
            (std::vector<std::string>{".other.json.3fa9.tmp", ".secrets-x1.tmp", ".secrets.json.77.tmp"}));

  leave(".secrets-77.tmp", old);
  leave(".secrets.json.abc.tmp", old);
  EXPECT_FALSE(got(s.get("refresh_token")));  // later reads leave the folder alone
  // Three survivors of the first sweep and the two files just left.
  EXPECT_EQ(temporaries().size(), 5u);
  ASSERT_TRUE(s.remove("refresh_token"));  // signing out, with nothing to remove from the file
  EXPECT_EQ(temporaries(),
            (std::vector<std::string>{".other.json.3fa9.tmp", ".secrets-x1.tmp", ".secrets.json.77.tmp"}));
}

TEST_F(FileSecretsTest, EveryOperationWaitsForTheDataFolderToBeRecorded) {
  // The callback returns no folder, which is an error for reads too, unlike a known folder without
  // a file.
  FileSecretStore s({[] { return std::optional<fs::path>(); }, protection});
  EXPECT_EQ(s.get("a").error().text, "the app's data folder isn't ready");
  EXPECT_EQ(s.set("a", "b").error().text, "the app's data folder isn't ready");
  EXPECT_EQ(s.remove("a").error().text, "the app's data folder isn't ready");
  EXPECT_EQ(s.delete_prefixed({"a"}).error().text, "the app's data folder isn't ready");
  EXPECT_FALSE(fs::exists(folder()));
}

// The same semantics from both stores.
class SecretStoreSemantics : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the store: false for memory, true for file. The file store uses the
  // temporary folder through the fixture, so it must not outlive the test.
  std::unique_ptr<SecretStore> make() {
    if (!GetParam()) return std::make_unique<MemorySecretStore>();
    return std::make_unique<FileSecretStore>(
        FileSecretStoreOptions{[this] { return std::optional(dir.path()); }, test::test_protection()});
  }
  TempDir dir;
};

TEST_P(SecretStoreSemantics, NamesAreExactAndPrefixesMatchByteForByte) {
  auto s = make();
  ASSERT_TRUE(s->set("Token", "upper"));
  ASSERT_TRUE(s->set("token", "lower"));
  EXPECT_EQ(got(s->get("Token")), "upper");
  EXPECT_EQ(got(s->get("token")), "lower");
  ASSERT_TRUE(s->set("token", "again"));
  EXPECT_EQ(got(s->get("token")), "again");
  ASSERT_TRUE(s->set("theme-access:a.myshopify.com", "1"));
  // An empty list of prefixes deletes nothing, whereas the list holding one empty prefix at the
  // end deletes everything.
  ASSERT_TRUE(s->delete_prefixed({}));
  EXPECT_TRUE(s->get("token").value());
  // "Theme-access:" differs from the stored name in case and matches nothing; "tok" matches
  // "token" but not "Token".
  ASSERT_TRUE(s->delete_prefixed({"Theme-access:", "tok"}));
  EXPECT_FALSE(s->get("token").value());
  EXPECT_TRUE(s->get("theme-access:a.myshopify.com").value());
  EXPECT_TRUE(s->get("Token").value());
  ASSERT_TRUE(s->remove("Token"));
  EXPECT_FALSE(s->get("Token").value());
  ASSERT_TRUE(s->delete_prefixed({""}));
  EXPECT_FALSE(s->get("theme-access:a.myshopify.com").value());
}

INSTANTIATE_TEST_SUITE_P(Stores, SecretStoreSemantics, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace
}  // namespace quillmere::client
