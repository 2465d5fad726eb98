// What checkpoints see of a project folder: the same trees as the git command
// line, links as entries of their own, nested repositories left out, and no
// change missed because the index trusted a file's stat data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <git2.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "git_fixture.h"
#include "quillmere/workspace/git_paths.h"

namespace quillmere::workspace {
namespace detail {
// Drop the indexes and repositories kept between operations, so that the
// next one reads afresh.
void clear_index_cache();
void clear_kept_repositories();
}  // namespace detail

namespace {

using quillmere::testing::write_text;

class GitFolderTest : public GitFixture {
 protected:
  void SetUp() override { init(); }

  // The blob id git gives `bytes`, with no filters.
  std::string blob_id(const std::string& bytes) {
    const auto file = sandbox.root() / "hash-input";
    write_text(file, bytes);
    auto out = sandbox.git_ok({"hash-object", "--no-filters", file.string()}, sandbox.root());
    return out.substr(0, out.size() - 1);
  }
  bool stored(const std::string& id) { return sandbox.git({"cat-file", "-e", id}).exit_code == 0; }
  std::string tree_listing() { return sandbox.git_ok({"ls-tree", "-r", "HEAD"}); }
  void link(const std::string& path, const std::string& target) {
    fs::create_directories((project() / path).parent_path());
    fs::create_symlink(target, project() / path);
  }
};

using Edit = std::function<void(const fs::path&)>;

void put(const fs::path& root, const std::string& path, const std::string& bytes) { write_text(root / path, bytes); }
void make_link(const fs::path& root, const std::string& path, const std::string& target) {
  fs::create_directories((root / path).parent_path());
  fs::remove(root / path);
  fs::create_symlink(target, root / path);
}
void set_executable(const fs::path& root, const std::string& path, bool on) {
  ::chmod((root / path).c_str(), on ? 0755 : 0644);
}

TEST_F(GitFolderTest, TreesMatchTheGitCommandLineStepByStep) {
  const auto cli = sandbox.root() / "cli";
  fs::create_directories(cli);
  sandbox.git_ok({"init", "-q", "-b", "main"}, cli);
  sandbox.git_ok({"config", "core.autocrlf", "false"}, cli);
  const std::vector<std::pair<const char*, Edit>> steps = {
      {"first checkpoint",
       [](const fs::path& f) {
         put(f, "layout/theme.liquid", "<html>\n</html>\n");
         put(f, "crlf.liquid", "a\r\nb\r\n");
         put(f, "assets/app.js", "run();\n");
         put(f, ".gitignore", "*.log\nignored/\n");
         put(f, "debug.log", "noise\n");
         put(f, "ignored/x.txt", "x\n");
         put(f, "bin/run.sh", "#!/bin/sh\n");
         set_executable(f, "bin/run.sh", true);
         put(f, ".gitattributes", "*.txt text eol=lf\n");
         put(f, "notes.txt", "x\r\ny\r\n");
         put(f, "same.txt", "AAAA");
         make_link(f, "sections/alias.liquid", "../layout/theme.liquid");
         make_link(f, "snippets/gone.liquid", "missing.liquid");
       }},
      {"edits, deletions, modes, a file becoming a folder",
       [](const fs::path& f) {
         put(f, "layout/theme.liquid", "<html>\n<body></body>\n</html>\n");
         fs::remove(f / "assets/app.js");
         set_executable(f, "bin/run.sh", false);
         set_executable(f, "crlf.liquid", true);
         put(f, "notes.txt", "changed\r\n");
         make_link(f, "sections/alias.liquid", "../crlf.liquid");
         fs::remove(f / "same.txt");
         put(f, "same.txt/inner", "inner\n");
         fs::create_directories(f / "empty/folder");
         put(f, "ignored/y.txt", "y\n");
       }},
      {"a folder becoming a file, bytes changed back",
       [](const fs::path& f) {
         fs::remove_all(f / "same.txt");
         put(f, "same.txt", "AAAA");
         put(f, "layout/theme.liquid", "<html>\n</html>\n");
         put(f, "notes.txt", "x\r\ny\r\n");
         fs::remove(f / "snippets/gone.liquid");
       }},
      {"names that sort around a folder's name",
       [](const fs::path& f) {
         put(f, "sections/a-b.liquid", "1\n");
         put(f, "sections/a.liquid", "2\n");
         put(f, "sections/a/x.liquid", "3\n");
         put(f, "sections/a0.liquid", "4\n");
         put(f, "sections/A.liquid", "5\n");
         put(f, "sections/a/b/c/d.liquid", "6\n");
       }},
      {"one file deep down changed", [](const fs::path& f) { put(f, "sections/a/b/c/d.liquid", "7\n"); }},
      {"a same-size edit right after the checkpoint", [](const fs::path& f) { put(f, "same.txt", "BBBB"); }},
      {"and another", [](const fs::path& f) { put(f, "same.txt", "CCCC"); }},
      {"three hundred files at once (a pack's worth), some alike, some already stored",
       [](const fs::path& f) {
         for (int i = 0; i < 300; ++i) {
           put(f, "blocks/b" + std::to_string(i) + ".liquid", i % 4 ? "block " + std::to_string(i) + "\n" : "alike\n");
         }
         put(f, "blocks/old.liquid", "<html>\n</html>\n");
         put(f, "blocks/image.png", std::string("\x89PNG\0\0", 7));
       }},
      {"and all changed again", [](const fs::path& f) {
         for (int i = 0; i < 300; ++i) put(f, "blocks/b" + std::to_string(i) + ".liquid", std::to_string(i * i) + "\n");
       }},
  };
  for (const auto& [name, edit] : steps) {
    edit(project());
    edit(cli);
    ASSERT_TRUE(commit_all(project(), name).get()) << name;
    sandbox.git_ok({"add", "-A"}, cli);
    EXPECT_EQ(sandbox.git_ok({"rev-parse", "HEAD^{tree}"}), sandbox.git_ok({"write-tree"}, cli)) << name;
    EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "") << name;
  }
  // Every object written is whole and stored under its own id, many new
  // files at once in a pack.
  const auto fsck = sandbox.git({"fsck", "--full", "--strict", "--no-dangling"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.out;
  EXPECT_NE(sandbox.git_ok({"count-objects", "-v"}).find("packs: 2\n"), std::string::npos);
}

// Gives the index entry of `path` the file's current stat data while keeping
// its old content id, as if git had recorded it in the clock tick of a later
// same-size edit, and stamps the index file `index_after` past the file's change.
void record_stale_entry(const fs::path& project, const char* path, std::chrono::nanoseconds index_after) {
  git_repository* repo = nullptr;
  ASSERT_EQ(git_repository_open(&repo, project.c_str()), 0);
  git_index* index = nullptr;
  ASSERT_EQ(git_repository_index(&index, repo), 0);
  git_index_entry entry = *git_index_get_bypath(index, path, 0);
  struct stat st {};
  ASSERT_EQ(::lstat((project / path).c_str(), &st), 0);
  entry.mtime = {static_cast<std::int32_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  entry.ctime = {static_cast<std::int32_t>(st.st_ctim.tv_sec), static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
  entry.ino = static_cast<std::uint32_t>(st.st_ino);
  entry.file_size = static_cast<std::uint32_t>(st.st_size);
  ASSERT_EQ(git_index_add(index, &entry), 0);
  ASSERT_EQ(git_index_write(index), 0);
  git_index_free(index);
  git_repository_free(repo);
  const auto stamp = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec) + index_after;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(stamp);
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(secs.count()), static_cast<long>((stamp - secs).count())}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project / ".git/index").c_str(), times, 0), 0);
}

// Where libgit2 looks for the attributes file of `level` (the sandbox's folders).
fs::path search_path(git_config_level_t level) {
  git_buf buf{};
  EXPECT_EQ(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf), 0);
  fs::path path(std::string(buf.ptr, buf.size));
  git_buf_dispose(&buf);
  return path;
}

TEST_F(GitFolderTest, LineEndingsAreConvertedWhereverTheAttributesOrSettingsComeFrom) {
  const std::string rule = "*.txt text eol=lf\n";
  const std::vector<std::pair<const char*, std::function<void()>>> sources = {
      {"the folder's own file", [&] { sandbox.write("sections/.gitattributes", rule); }},
      {"the repository's info/attributes", [&] { write_text(project() / ".git/info/attributes", rule); }},
      {"the user's attributes file", [&] { write_text(search_path(GIT_CONFIG_LEVEL_XDG) / "attributes", rule); }},
      {"the system's attributes file",
       [&] { write_text(search_path(GIT_CONFIG_LEVEL_SYSTEM) / "gitattributes", rule); }},
      {"core.attributesFile",
       [&] {
         write_text(sandbox.root() / "rules", rule);
         sandbox.set_global("core.attributesFile", (sandbox.root() / "rules").string());
       }},
      {"a .gitattributes only the index still holds",
       [&] {
         sandbox.write(".gitattributes", rule);
         sandbox.git_ok({"add", ".gitattributes"});
         fs::remove(project() / ".gitattributes");
       }},
      {"the repository's own core.autocrlf", [&] { sandbox.git_ok({"config", "core.autocrlf", "true"}); }},
  };
  for (const auto& [name, add_source] : sources) {
    fs::remove_all(project());
    fs::remove(search_path(GIT_CONFIG_LEVEL_XDG) / "attributes");
    fs::remove(search_path(GIT_CONFIG_LEVEL_SYSTEM) / "gitattributes");
    sandbox.git({"config", "--global", "--unset", "core.attributesFile"}, sandbox.root());
    init();
    checkpoint("Project created", {{"sections/notes.txt", "old\n"}, {"a.liquid", "a\n"}});
    add_source();
    // The same bytes in a new file and in a tracked one.
    sandbox.write("sections/new.txt", "x\r\ny\r\n");
    sandbox.write("sections/notes.txt", "x\r\ny\r\n");
    EXPECT_EQ(working_state(project()).get().value().at("sections/notes.txt"), blob_id("x\r\ny\r\n")) << name;
    ASSERT_TRUE(commit("Changes made outside Quillmere")) << name;
    EXPECT_EQ(sandbox.git_ok({"cat-file", "blob", "HEAD:sections/new.txt"}), "x\ny\n") << name;
    EXPECT_EQ(sandbox.git_ok({"cat-file", "blob", "HEAD:sections/notes.txt"}), "x\ny\n") << name;
    // And an edit a request makes afterwards, staged by its path after the
    // folder's walk (the checkpoint above committed the removal of an
    // index-only .gitattributes, so there the bytes stay).
    sandbox.write("sections/notes.txt", "z\r\n");
    auto summary = commit_changed_paths_blocking(
        project(),
        [&](const WorkingState& state) {
          EXPECT_TRUE(state.contains("sections/notes.txt")) << name;
          return std::vector<std::string>{"sections/notes.txt"};
        },
        "Agent: z");
    ASSERT_TRUE(summary && *summary) << name;
    const bool rule_kept = std::string_view(name).find("index") == std::string_view::npos;
    EXPECT_EQ(sandbox.git_ok({"cat-file", "blob", "HEAD:sections/notes.txt"}), rule_kept ? "z\n" : "z\r\n") << name;
  }
  // With none of them the bytes are kept as they are.
  fs::remove_all(project());
  fs::remove(search_path(GIT_CONFIG_LEVEL_XDG) / "attributes");
  fs::remove(search_path(GIT_CONFIG_LEVEL_SYSTEM) / "gitattributes");
  sandbox.git({"config", "--global", "--unset", "core.attributesFile"}, sandbox.root());
  init();
  sandbox.write("sections/notes.txt", "x\r\ny\r\n");
  ASSERT_TRUE(commit("Project created"));
  EXPECT_EQ(sandbox.git_ok({"cat-file", "blob", "HEAD:sections/notes.txt"}), "x\r\ny\r\n");
}

TEST_F(GitFolderTest, AFolderTreeNoLongerStoredIsWrittenAgain) {
  checkpoint("Project created", {{"kept/a.txt", "a\n"}, {"kept/deeper/b.txt", "b\n"}, {"edited/c.txt", "c\n"}});
  ASSERT_TRUE(working_state(project()).get().value().empty());
  // Pruned, say, while the process kept its id: the next checkpoint must not
  // point at a tree that isn't there.
  for (const auto& id : {full("HEAD:kept/deeper"), full("HEAD:kept")}) {
    fs::remove(project() / ".git/objects" / id.substr(0, 2) / id.substr(2));
    ASSERT_FALSE(stored(id)) << id;
  }
  sandbox.write("edited/c.txt", "c changed\n");
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  EXPECT_EQ(sandbox.git({"fsck", "--no-dangling"}).exit_code, 0);
  EXPECT_EQ(sandbox.git_ok({"ls-tree", "-r", "--name-only", "HEAD"}), "edited/c.txt\nkept/a.txt\nkept/deeper/b.txt\n");
}

TEST_F(GitFolderTest, TheStatCacheIsTrustedUnlessTheEntryIsRacy) {
  checkpoint("Project created", {{"a.txt", "old1"}});
  sandbox.write("a.txt", "new1");
  // Written long after the file changed: the matching entry is trusted and
  // the file is not read (the stale id shows that it wasn't).
  record_stale_entry(project(), "a.txt", std::chrono::seconds(10));
  EXPECT_TRUE(working_state(project()).get().value().empty());
  // Written in the same tick as the change: the entry can't be trusted.
  record_stale_entry(project(), "a.txt", std::chrono::nanoseconds(0));
  EXPECT_EQ(working_state(project()).get().value(), (WorkingState{{"a.txt", blob_id("new1")}}));
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  EXPECT_EQ(sandbox.git_ok({"show", "HEAD:a.txt"}), "new1");
}

// Sets a file's modification time `ahead` from now.
void set_mtime_ahead(const fs::path& file, std::chrono::seconds ahead) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {}};
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  times[1].tv_sec += ahead.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::string index_size_of(quillmere::testing::GitSandbox& sandbox, const std::string& path) {
  const auto debug = sandbox.git_ok({"ls-files", "--debug", path});
  const auto at = debug.find("size: ");
  return at == std::string::npos ? debug : debug.substr(at + 6, debug.find('\t', at) - at - 6);
}

TEST_F(GitFolderTest, AnEntryNotComparedSinceItsFileChangedIsSmudgedWhenTheIndexIsWrittenAnew) {
  checkpoint("Project created", {{"a.txt", "a\n"}, {"b.txt", "bb\n"}});
  // b.txt's entry gets a time after the index write: it can't be trusted
  // until its file is compared again. A walk of the whole folder compares it.
  set_mtime_ahead(project() / "b.txt", std::chrono::hours(1));
  ASSERT_FALSE(commit("Touched"));
  EXPECT_EQ(index_size_of(sandbox, "b.txt"), "3");
  // A request stages only its own paths: b.txt's entry keeps its stat data,
  // which the new index file's later time would make look settled.
  sandbox.write("a.txt", "a changed\n");
  auto summary = commit_paths(project(), {"a.txt"}, "Agent: change a").get();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(index_size_of(sandbox, "b.txt"), "0");
  EXPECT_EQ(index_size_of(sandbox, "a.txt"), "10");
  // Every reader hashes it again and finds it unchanged.
  EXPECT_TRUE(working_state(project()).get().value().empty());
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
}

TEST_F(GitFolderTest, FolderListingsKeptFromAnEarlierWalkNeverHideAChange) {
  struct Edit {
    const char* name;
    std::function<void()> edit;
    bool changes = true;
  };
  const std::vector<Edit> edits = {
      {"a file added", [this] { sandbox.write("sections/new.liquid", "new\n"); }},
      {"a file removed", [this] { fs::remove(project() / "sections/a.liquid"); }},
      {"a file renamed", [this] { fs::rename(project() / "sections/b.liquid", project() / "sections/c.liquid"); }},
      {"a file replaced by a folder",
       [this] {
         fs::remove(project() / "sections/c.liquid");
         sandbox.write("sections/c.liquid/inner.liquid", "inner\n");
       }},
      {"a folder added", [this] { sandbox.write("sections/deeper/d.liquid", "d\n"); }},
      // Its checkpointed files stay as they are; nothing new comes in from it.
      {"a nested repository made",
       [this] {
         sandbox.write("sections/deeper/.git/HEAD", "ref: refs/heads/main\n");
         sandbox.write("sections/deeper/e.liquid", "e\n");
       },
       false},
      {"a folder removed", [this] { fs::remove_all(project() / "sections/deeper"); }},
      {"a link added", [this] { fs::create_symlink("new.liquid", project() / "sections/alias.liquid"); }},
  };
  checkpoint("Project created", {{"sections/a.liquid", "a\n"}, {"sections/b.liquid", "b\n"}});
  for (const auto& [name, edit, changes] : edits) {
    // Long enough after the folders last changed that this walk's listings are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(working_state(project()).get().value().empty()) << name;
    edit();
    EXPECT_EQ(working_state(project()).get().value().empty(), !changes) << name;
    commit(name);
    EXPECT_EQ(sandbox.git_ok({"ls-files", "--others", "--exclude-standard", "--", ":!sections/deeper"}), "") << name;
    EXPECT_EQ(sandbox.git_ok({"diff", "--stat", "HEAD"}), "") << name;
  }
  EXPECT_EQ(sandbox.git_ok({"ls-tree", "-r", "--name-only", "HEAD"}),
            "sections/alias.liquid\nsections/c.liquid/inner.liquid\nsections/new.liquid\n");
}

TEST_F(GitFolderTest, AnIndexTheMerchantsGitKeepsInAnotherFormStaysInIt) {
  checkpoint("Project created", {{"a.txt", "a\n"}, {"sections/b.liquid", "b\n"}});
  // Version 4 compresses paths; libgit2 writes it as it read it.
  sandbox.git_ok({"update-index", "--index-version", "4"});
  sandbox.write("a.txt", "a changed\n");
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  auto summary = commit_paths(project(), {"sections/b.liquid"}, "Agent: nothing new").get();
  ASSERT_TRUE(summary) << summary.error();
  sandbox.write("sections/c.liquid", "c\n");
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  const auto index = quillmere::testing::read_text(project() / ".git/index");
  ASSERT_GE(index.size(), 8u);
  EXPECT_EQ(index.substr(0, 8), std::string("DIRC\0\0\0\4", 8));
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
  EXPECT_EQ(sandbox.git_ok({"ls-files"}), "a.txt\nsections/b.liquid\nsections/c.liquid\n");
}

TEST_F(GitFolderTest, AThemeOfThousandsOfFilesGivesTheSameAnswer) {
  // Large enough that the files are compared with the index on several threads.
  for (int i = 0; i < 2400; ++i) {
    sandbox.write("sections/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".liquid", std::to_string(i));
  }
  ASSERT_TRUE(commit("Project created"));
  sandbox.write("sections/s0/f0.liquid", "changed");
  fs::remove(project() / "sections/s1/f1.liquid");
  sandbox.write("sections/s2/new.liquid", "new");
  EXPECT_EQ(working_state(project()).get().value(), (WorkingState{{"sections/s0/f0.liquid", blob_id("changed")},
                                                                  {"sections/s1/f1.liquid", std::nullopt},
                                                                  {"sections/s2/new.liquid", blob_id("new")}}));
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
  EXPECT_EQ(sandbox.git_ok({"show", "--name-status", "--format=", "HEAD"}),
            "M\tsections/s0/f0.liquid\nD\tsections/s1/f1.liquid\nA\tsections/s2/new.liquid\n");
}

// Puts `bytes` into the index file in place: the same inode, and the
// modification time of `changed`, as a writer within the same clock tick as
// that file's change would leave it. (The time the index had before would
// do only while the checkpoint that wrote it took less than a tick, which a
// busy machine doesn't promise.)
void rewrite_index_in_place(const fs::path& project, const std::string& bytes, const fs::path& changed) {
  const auto index = project / ".git/index";
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);
  struct stat file {};
  ASSERT_EQ(::stat(changed.c_str(), &file), 0);
  before.st_mtim = file.st_mtim;
  const int fd = ::open(index.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

TEST_F(GitFolderTest, AnIndexChangedOutsideBetweenCheckpointsIsReadAgain) {
  sandbox.set_global("user.name", "Merchant");
  sandbox.set_global("user.email", "merchant@example.com");
  const std::vector<std::pair<const char*, std::function<void()>>> outside = {
      {"git add and commit",
       [this] {
         sandbox.write("c.txt", "c\n");
         sandbox.git_ok({"add", "c.txt"});
         sandbox.git_ok({"commit", "-q", "-m", "outside"});
         sandbox.write("b.txt", "b changed\n");
         sandbox.git_ok({"add", "b.txt"});
       }},
      {"git rm --cached", [this] { sandbox.git_ok({"rm", "-q", "--cached", "a.txt"}); }},
      {"index file deleted", [this] { fs::remove(project() / ".git/index"); }},
      {"same size, inode and time, other bytes",
       [this] {
         // What another process wrote within the same tick: only the
         // content (and its checksum) tells the two indexes apart. Here
         // a.txt's entry (the first) names another blob.
         const auto index = project() / ".git/index";
         const auto before = quillmere::testing::read_text(index);
         const auto other = sandbox.git_ok({"hash-object", "-w", "--stdin"}, project());
         git_oid other_id;
         ASSERT_EQ(git_oid_fromstr(&other_id, other.substr(0, 40).c_str()), 0);
         constexpr std::size_t kFirstEntry = 12;
         constexpr std::size_t kIdAt = kFirstEntry + 40;
         constexpr std::size_t kPathAt = kFirstEntry + 62;
         ASSERT_EQ(before.compare(kPathAt, 6, std::string("a.txt\0", 6)), 0);
         auto after = before;
         after.replace(kIdAt, GIT_OID_RAWSZ, reinterpret_cast<const char*>(other_id.id), GIT_OID_RAWSZ);
         unsigned char checksum[EVP_MAX_MD_SIZE];
         unsigned int length = 0;
         ASSERT_EQ(EVP_Digest(after.data(), after.size() - 20, checksum, &length, EVP_sha1(), nullptr), 1);
         after.replace(after.size() - 20, 20, reinterpret_cast<const char*>(checksum), 20);
         ASSERT_NE(after, before);
         rewrite_index_in_place(project(), after, project() / "a.txt");
         ASSERT_EQ(sandbox.git_ok({"ls-files", "-s", "a.txt"}), "100644 " + other.substr(0, 40) + " 0\ta.txt\n");
       }},
  };
  for (const auto& [name, change] : outside) {
    checkpoint(std::string("before ") + name, {{"a.txt", std::string("a ") + name + "\n"}, {"b.txt", "b\n"}});
    // The index is now kept from the checkpoint; look at the folder once more with it.
    ASSERT_TRUE(working_state(project()).get().value().empty()) << name;
    change();
    auto kept = working_state(project()).get();
    ASSERT_TRUE(kept) << kept.error();
    detail::clear_index_cache();
    detail::clear_kept_repositories();
    auto fresh = working_state(project()).get();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*kept, *fresh) << name;
    EXPECT_FALSE(fresh->empty()) << name;
    // The checkpoint stages the folder as it is, whichever index it started from.
    commit(std::string("after ") + name);
    EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "") << name;
  }
}

// git built without nanosecond times distrusts an entry whose file changed in
// the index's own second, however long before the write within it: an index
// that names another blob with the file's exact stat data is found out.
TEST_F(GitFolderTest, AnEntryChangedInTheIndexsOwnSecondIsHashedAgain) {
  checkpoint("Project created", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  const auto file = project() / "a.txt";
  const auto index = project() / ".git/index";
  // The file changed early in a second, and the index was written late in it.
  const std::int64_t second = ::time(nullptr) - 100;
  const struct timespec file_times[2] = {{second, 100'000'000}, {second, 100'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), file_times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const auto other = sandbox.git_ok({"hash-object", "-w", "--stdin"}, project());
  git_oid other_id;
  ASSERT_EQ(git_oid_fromstr(&other_id, other.substr(0, 40).c_str()), 0);
  auto bytes = quillmere::testing::read_text(index);
  constexpr std::size_t kFirstEntry = 12;
  ASSERT_EQ(bytes.compare(kFirstEntry + 62, 6, std::string("a.txt\0", 6)), 0);
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
  };
  // a.txt's entry: the file's own stat data, another blob.
  put32(kFirstEntry, static_cast<std::uint32_t>(st.st_ctim.tv_sec));
  put32(kFirstEntry + 4, static_cast<std::uint32_t>(st.st_ctim.tv_nsec));
  put32(kFirstEntry + 8, static_cast<std::uint32_t>(st.st_mtim.tv_sec));
  put32(kFirstEntry + 12, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  bytes.replace(kFirstEntry + 40, GIT_OID_RAWSZ, reinterpret_cast<const char*>(other_id.id), GIT_OID_RAWSZ);
  unsigned char checksum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size() - 20, checksum, &length, EVP_sha1(), nullptr), 1);
  bytes.replace(bytes.size() - 20, 20, reinterpret_cast<const char*>(checksum), 20);
  write_text(index, bytes);
  const struct timespec index_times[2] = {{second, 900'000'000}, {second, 900'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), index_times, 0), 0);
  detail::clear_index_cache();
  detail::clear_kept_repositories();
  auto state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, (WorkingState{{"a.txt", blob_id("a\n")}}));
  // Staged against the checkpoint, and changed against the index: git itself hashes it again.
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain"}), "MM a.txt\n");
  commit("Changes made outside Quillmere");
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");

  // An entry hashed again only for its second and found clean: the index is
  // written anew (now, a later second), as `git status` does, so the next
  // walk trusts it instead of hashing it every time.
  ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), index_times, 0), 0);
  detail::clear_index_cache();
  detail::clear_kept_repositories();
  state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->empty());
  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  EXPECT_GT(after.st_mtim.tv_sec, second) << "the index wasn't written again";
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
}

// Sleeps until `ahead` into the next whole second.
void sleep_into_next_second(std::chrono::milliseconds ahead) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec) + ahead);
}

struct timespec index_mtime(const fs::path& project) {
  struct stat st {};
  EXPECT_EQ(::stat((project / ".git/index").c_str(), &st), 0);
  return st.st_mtim;
}

// The whole-second rule is for indexes others wrote: one this process wrote
// holds stat data taken here to the nanosecond, and a file changed in its own
// second, ticks before the write, is trusted without being read again.
TEST_F(GitFolderTest, OnlyAnIndexWrittenElsewhereHasItsOwnSecondsFilesHashedAgain) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  const auto file = project() / "b.txt";
  struct timespec written {};
  bool same_second = false;
  // The file changed at the start of a second, the index written within it
  // (again when a busy machine took longer than the rest of that second).
  for (int attempt = 0; attempt < 10 && !same_second; ++attempt) {
    sleep_into_next_second(std::chrono::milliseconds(30));
    sandbox.write("b.txt", "b " + std::to_string(attempt) + "\n");
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(commit("Changes made outside Quillmere"));
    written = index_mtime(project());
    same_second = written.tv_sec == now.tv_sec;
  }
  if (!same_second) GTEST_SKIP() << "no checkpoint ended within the second its file changed in";
  // A later second, when a racy entry found clean would have the index written anew.
  sleep_into_next_second(std::chrono::milliseconds(10));
  auto state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->empty());
  const auto kept = index_mtime(project());
  EXPECT_TRUE(kept.tv_sec == written.tv_sec && kept.tv_nsec == written.tv_nsec)
      << "b.txt was hashed again in the index this process wrote";
  // Read afresh, the same file could be anyone's: b.txt is hashed again,
  // found clean, and the index written anew so that the next walk trusts it.
  detail::clear_index_cache();
  detail::clear_kept_repositories();
  state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->empty());
  EXPECT_GT(index_mtime(project()).tv_sec, written.tv_sec) << "the index wasn't written again";
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
}

TEST_F(GitFolderTest, WhatAFailedCommitStagedInMemoryIsNotKept) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  sandbox.write("a.txt", "a changed\n");
  auto failed = commit_paths(project(), {"a.txt", "-bad"}, "Agent: change").get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid path -bad");
  // a.txt was staged in memory only, so the next commit of other paths
  // leaves it out.
  sandbox.write("b.txt", "b\n");
  auto next = commit_paths(project(), {"b.txt"}, "Agent: add b").get();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->files, (std::vector<FileChange>{{"b.txt", 1, 0}}));
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), " M a.txt\n");
}

TEST_F(GitFolderTest, LinksAreCheckpointedAsLinksAndNeverReadThrough) {
  const auto outside = sandbox.root() / "outside";
  write_text(outside / "x.png", "OUTSIDE IMAGE BYTES");
  write_text(outside / "secret.liquid", "OUTSIDE SECRET");
  checkpoint("Project created", {{"assets/x.png", "theme image"}, {"layout/theme.liquid", "<html>\n"}});

  // The probe: assets/ replaced by a link to a folder outside the project.
  fs::remove_all(project() / "assets");
  link("assets", outside.string());
  link("snippets/secret.liquid", (outside / "secret.liquid").string());  // a link at the leaf, out
  link("sections/alias.liquid", "../layout/theme.liquid");                 // a link pointing inside
  link("snippets/dangling.liquid", "nowhere.liquid");

  auto state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  const WorkingState expected = {
      {"assets/x.png", std::nullopt},
      {"assets", blob_id(outside.string())},
      {"snippets/secret.liquid", blob_id((outside / "secret.liquid").string())},
      {"sections/alias.liquid", blob_id("../layout/theme.liquid")},
      {"snippets/dangling.liquid", blob_id("nowhere.liquid")},
  };
  EXPECT_EQ(*state, expected);

  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  EXPECT_EQ(tree_listing(),
            "120000 blob " + blob_id(outside.string()) + "\tassets\n" +
                "100644 blob " + blob_id("<html>\n") + "\tlayout/theme.liquid\n" +
                "120000 blob " + blob_id("../layout/theme.liquid") + "\tsections/alias.liquid\n" +
                "120000 blob " + blob_id("nowhere.liquid") + "\tsnippets/dangling.liquid\n" +
                "120000 blob " + blob_id((outside / "secret.liquid").string()) + "\tsnippets/secret.liquid\n");
  EXPECT_FALSE(stored(blob_id("OUTSIDE IMAGE BYTES")));
  EXPECT_FALSE(stored(blob_id("OUTSIDE SECRET")));
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
  EXPECT_TRUE(working_state(project()).get().value().empty());
}

TEST_F(GitFolderTest, NestedRepositoriesAreLeftOutAndEverythingElseIsCheckpointed) {
  checkpoint("Project created", {{"layout/theme.liquid", "<html>\n"}});
  // A cloned library copied in, and a linked work tree whose .git is a file.
  sandbox.git_ok({"init", "-q", "-b", "main", (project() / "vendor/lib").string()}, sandbox.root());
  sandbox.write("vendor/lib/index.js", "lib();\n");
  sandbox.write("assets/pkg/.git", "gitdir: /somewhere/else\n");
  sandbox.write("assets/pkg/pkg.js", "pkg();\n");
  sandbox.write("vendor/own.js", "own();\n");
  sandbox.write("layout/theme.liquid", "<html>\n<body>\n");

  auto state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, (WorkingState{{"vendor/own.js", blob_id("own();\n")},
                                  {"layout/theme.liquid", blob_id("<html>\n<body>\n")}}));
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  EXPECT_EQ(sandbox.git_ok({"ls-tree", "-r", "--name-only", "HEAD"}), "layout/theme.liquid\nvendor/own.js\n");
  EXPECT_EQ(commit("again"), std::nullopt);
}

TEST_F(GitFolderTest, WhatIsStagedButNotCheckpointedCountsAsChanged) {
  checkpoint("Project created", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  sandbox.write("new.txt", "new\n");
  sandbox.git_ok({"add", "new.txt"});
  sandbox.git_ok({"rm", "-q", "--cached", "b.txt"});
  auto state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, (WorkingState{{"new.txt", blob_id("new\n")}, {"b.txt", blob_id("b\n")}}));
  // The next checkpoint takes the folder as it is: b.txt stays.
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  EXPECT_EQ(sandbox.git_ok({"ls-tree", "-r", "--name-only", "HEAD"}), "a.txt\nb.txt\nnew.txt\n");
}

TEST_F(GitFolderTest, AConflictLeftByTheMerchantsOwnMergeIsSettledByTheFolder) {
  sandbox.set_global("user.name", "Merchant");
  sandbox.set_global("user.email", "merchant@example.com");
  checkpoint("Project created", {{"a.txt", "base\n"}, {"b.txt", "b\n"}});
  sandbox.git_ok({"checkout", "-q", "-b", "other"});
  checkpoint("other", {{"a.txt", "other\n"}, {"b.txt", "other b\n"}});
  sandbox.git_ok({"checkout", "-q", "main"});
  checkpoint("mine", {{"a.txt", "mine\n"}, {"b.txt", "mine b\n"}});
  ASSERT_NE(sandbox.git({"merge", "-q", "other"}).exit_code, 0);
  sandbox.write("a.txt", "settled\n");
  fs::remove(project() / "b.txt");
  ASSERT_TRUE(commit("Changes made outside Quillmere"));
  EXPECT_EQ(sandbox.git_ok({"ls-files", "--stage"}),
            "100644 " + blob_id("settled\n") + " 0\ta.txt\n");
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
}

}  // namespace
}  // namespace quillmere::workspace
