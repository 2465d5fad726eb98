// The project commands through the dispatcher: the list, setting a project's
// store, opening a project file, and the checkpoint history with undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/workspace/git.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// Missing parent folders are made first, so tests can name nested paths directly. Binary mode
// keeps "\n" as one byte on Windows too. The stream is a temporary that closes at the end of its
// statement, so the whole text is in the file when this returns, and an existing file is replaced.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Binary mode returns the bytes as they are on disk, so two reads can be compared for an exact
// match. A file that can't be opened gives an empty string rather than an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes the expected text from the normalizer's own refusal of a bad address, so these tests don't
// fix its wording. It needs "not a store" to stay an address that is refused, because error() is
// read without a check.
std::string invalid_store_message() {
  return shopify::shopify_error_message(shopify::normalize_store_domain("not a store").error());
}

TEST(ProjectsList, IsEmptyForAMissingOrMalformedFile) {
  DispatchApp app;
  app.within([&] {
    auto answer = app.call("projects_list");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, Json::array());
    // Four ways to be malformed: an object instead of an array, a record whose id is a number and
    // whose other keys are absent, a valid array followed by more text, and no JSON at all. Each
    // one replaces the file that the round before wrote.
    for (const std::string text : {"{}", "[{\"id\": 1}]", "[] trailing", "not json"}) {
      write_file(app.data / "projects.json", text);
      answer = app.call("projects_list");
      ASSERT_TRUE(answer.ok) << text;
      EXPECT_EQ(answer.value, Json::array()) << text;
      // The history command finds its project through the same list, so a malformed file shows up
      // there as an unknown project and not as a parse error.
      EXPECT_EQ(app.call("history_list", {{"projectId", "p-1"}}).value, "unknown project") << text;
    }
  });
}

TEST(ProjectsList, AnswersTheRecordsInFileOrderWithTheirKeys) {
  DispatchApp app;
  app.add_project("shop-2", app.sandbox.path() / "b");
  // The fields are given by position: id, name, path, store domain, creation time. Saving it
  // second puts it after shop-2, although its id sorts first, which is how the test tells file
  // order from sorted order.
  workspace::Project stored{"shop-1", "Shop", (app.sandbox.path() / "a").string(), "a.myshopify.com", 1700000000};
  ASSERT_TRUE(workspace::save_project(app.data / "projects.json", stored));
  app.within([&] {
    const auto answer = app.call("projects_list");
    ASSERT_TRUE(answer.ok) << answer.value;
    ASSERT_EQ(answer.value.size(), 2u);
    // Comparing the dumped text checks the order of the keys as well as their values. A project
    // without a store must carry storeDomain as null, not leave the key out.
    EXPECT_EQ(answer.value[0].dump(), Json({{"id", "shop-2"},
                                            {"name", "shop-2"},
                                            {"path", (app.sandbox.path() / "b").string()},
                                            {"storeDomain", nullptr},
                                            {"createdAt", 1}})
                                          .dump());
    EXPECT_EQ(answer.value[1].dump(), Json({{"id", "shop-1"},
                                            {"name", "Shop"},
                                            {"path", stored.path},
                                            {"storeDomain", "a.myshopify.com"},
                                            {"createdAt", 1700000000}})
                                          .dump());
  });
}

TEST(ProjectSetStore, RefusedAddressesLeaveTheListByteForByte) {
  DispatchApp app;
  app.add_project("shop-1", app.sandbox.path() / "a");
  const auto before = read_file(app.data / "projects.json");
  app.within([&] {
    // The third pair has both an unknown project and a bad address, and still gets the address
    // message: the address is checked before the project is looked up.
    for (const auto& [id, store] : std::vector<std::pair<std::string, std::string>>{
             {"shop-1", ""}, {"shop-1", "not a store"}, {"nobody", "bad store!"}}) {
      const auto answer = app.call("project_set_store", {{"projectId", id}, {"store", store}});
      EXPECT_FALSE(answer.ok) << store;
      EXPECT_EQ(answer.value, invalid_store_message()) << store;
    }
    // With an address that normalizes, the lookup is reached and the unknown project is what gets
    // reported.
    const auto unknown = app.call("project_set_store", {{"projectId", "nobody"}, {"store", "a.myshopify.com"}});
    EXPECT_EQ(unknown.value, "unknown project");
  });
  // The bytes are compared rather than the parsed records, so a refusal that rewrote the file with
  // other spacing or key order would fail here too.
  EXPECT_EQ(read_file(app.data / "projects.json"), before);
}

TEST(ProjectSetStore, SetsTheNormalizedDomainAndMovesTheProjectLast) {
  DispatchApp app;
  app.add_project("one", app.sandbox.path() / "1");
  app.add_project("two", app.sandbox.path() / "2");
  app.add_project("three", app.sandbox.path() / "3");
  // A second record with the first's id: lookups find the first in file order.
  app.add_project("one", app.sandbox.path() / "4");
  app.within([&] {
    const auto answer = app.call("project_set_store", {{"projectId", "one"}, {"store", "https://Cool-Shop.myshopify.com/"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // Two records share the id "one"; path 1 shows that the earlier of them was changed.
    EXPECT_EQ(answer.value["path"], (app.sandbox.path() / "1").string());
    EXPECT_EQ(answer.value["storeDomain"], "cool-shop.myshopify.com");
    const auto list = app.call("projects_list").value;
    // The order was one(1), two, three, one(4) and is now two, three, one(4), one(1). The count
    // stays at four, so the record moved and its namesake was not dropped.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["id"], "two");
    EXPECT_EQ(list[3], answer.value);
    // The same domain again rewrites the list all the same.
    ASSERT_TRUE(app.call("project_set_store", {{"projectId", "two"}, {"store", "b.myshopify.com"}}).ok);
    // Moving two gives three, one(4), one(1), two, and moving three then gives one(4), one(1),
    // two, three. That is why path 4 is expected at the front below.
    ASSERT_TRUE(app.call("project_set_store", {{"projectId", "three"}, {"store", "b.myshopify.com"}}).ok);
    EXPECT_EQ(app.call("projects_list").value[0]["path"], (app.sandbox.path() / "4").string());
  });
}

// What the replaced services were asked to do, in call order: "text" or "show", with the file they
// were given.
struct Opened {
  std::vector<std::pair<std::string, fs::path>> calls;
};

// A project folder with files of many kinds and two links, and services that note a request to
// open a file instead of starting a program.
class ProjectOpenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = app.sandbox.path() / "project";
    app.add_project("shop-1", folder);
    // The names cover capitals in the extension, several dots, no extension at all, and a leading
    // dot with nothing after it that counts as an extension.
    for (const char* name : {"templates/INDEX.JSON", "layout/Theme.Liquid", "assets/app.min.js", "README",
                             ".hidden", "assets/logo.png", "assets/bundle.tar.gz", "config/settings_data.json"}) {
      write_file(folder / name, "x");
    }
    write_file(app.sandbox.path() / "outside.json", "{}");
    // One link leads out of the project and the other to a file inside it, so the tests can tell a
    // check on the resolved target from a check on the path as written.
    fs::create_symlink(app.sandbox.path() / "outside.json", folder / "escape.json");
    fs::create_symlink(folder / "config/settings_data.json", folder / "inside.json");
    auto services = app.app->state<CommandServices>();
    // Both replacements return an empty Status, which stands for success. They capture the
    // fixture, so they may be called only while it lives.
    services->open_as_text = [this](const fs::path& file) -> Status {
      opened.calls.emplace_back("text", file);
      return {};
    };
    services->show_in_file_manager = [this](const fs::path& file) -> Status {
      opened.calls.emplace_back("show", file);
      return {};
    };
  }

  // Sends the path exactly as given, so tests can pass malformed ones. It must be called inside
  // app.within, as the tests here do.
  shell::FakeDelivery open(const std::string& path, const std::string& id = "shop-1") {
    return app.call("project_open_file", {{"projectId", id}, {"path", path}});
  }

  DispatchApp app;
  fs::path folder;
  Opened opened;
};

TEST_F(ProjectOpenFile, RefusesPathsThatCouldLeaveTheFolder) {
  app.within([&] {
    // Checked before the lookup: an unknown project gives the same answer.
    for (const std::string path : {"..", "a/../b", "/etc/passwd", "\\x", "-x", "C:x", "./x", ""}) {
      EXPECT_EQ(open(path, "nobody").value, "invalid path") << path;
    }
    // This path passes the check on its form, so the lookup is reached and the answer changes.
    EXPECT_EQ(open("x.json", "nobody").value, "unknown project");
    // A folder inside the project is refused with the same words as a path that leads out.
    EXPECT_EQ(open("templates").value, "invalid path");
    // The text of this path is harmless; it is refused because the link's target lies outside the
    // folder.
    EXPECT_EQ(open("escape.json").value, "invalid path");
    // A missing file gets its own message, which repeats the path as the page sent it and not the
    // absolute one.
    EXPECT_EQ(open("missing/file.json").value, "missing/file.json doesn't exist");
  });
  // None of the refusals above may have reached either service.
  EXPECT_TRUE(opened.calls.empty());
}

TEST_F(ProjectOpenFile, OpensTextByTheLastExtensionAndShowsTheRest) {
  // The services receive resolved paths. The sandbox may itself lie behind a link, so the expected
  // paths are built from the resolved folder; for inside.json that means the target,
  // config/settings_data.json.
  const auto canonical = fs::canonical(folder);
  const std::vector<std::tuple<std::string, std::string, fs::path>> cases = {
      {"templates/INDEX.JSON", "text", canonical / "templates/INDEX.JSON"},
      {"layout/Theme.Liquid", "text", canonical / "layout/Theme.Liquid"},
      {"assets/app.min.js", "text", canonical / "assets/app.min.js"},
      {"inside.json", "text", canonical / "config/settings_data.json"},
      {"README", "show", canonical / "README"},
      {".hidden", "show", canonical / ".hidden"},
      {"assets/logo.png", "show", canonical / "assets/logo.png"},
      {"assets/bundle.tar.gz", "show", canonical / "assets/bundle.tar.gz"},
  };
  app.within([&] {
    for (const auto& [path, how, file] : cases) {
      // Cleared each round, so that a size of one below means this request opened exactly one
      // thing in exactly one way.
      opened.calls.clear();
      const auto answer = open(path);
      ASSERT_TRUE(answer.ok) << path << ": " << answer.value;
      EXPECT_EQ(answer.value, nullptr);
      ASSERT_EQ(opened.calls.size(), 1u) << path;
      EXPECT_EQ(opened.calls[0].first, how) << path;
      EXPECT_EQ(opened.calls[0].second, file) << path;
    }
    // The service is replaced after the loop because the cases above need the noting one. Its
    // error text must reach the page unchanged.
    app.app->state<CommandServices>()->open_as_text = [](const fs::path&) -> Status { return fail("no editor"); };
    EXPECT_EQ(open("assets/app.min.js").value, "no editor");
  });
}

// A project folder with a checkpoint repository and helpers to change it.
class History : public ::testing::Test {
 protected:
  // The repository is made here but nothing is committed, so a test starts with an empty history.
  void SetUp() override {
    folder = app.sandbox.path() / "project";
    app.add_project("shop-1", folder);
    ASSERT_TRUE(workspace::open_or_init_blocking(folder));
  }

  // Writes one file and commits everything in the folder, so other pending changes would go into
  // the same checkpoint. The result can fail, or succeed without an id; either one fails the test
  // and gives an empty string, and the id is read only when both layers are there.
  std::string commit(const std::string& file, const std::string& text, const std::string& message) {
    write_file(folder / file, text);
    auto id = workspace::commit_all_blocking(folder, message);
    EXPECT_TRUE(id && *id);
    return id && *id ? **id : std::string();
  }

  // Asks through the dispatcher, so it has to run inside app.within. A refusal is reported as a
  // test failure but its value is still returned.
  Json history() {
    auto answer = app.call("history_list", {{"projectId", "shop-1"}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }

  // The id is passed on untouched, which lets tests send shortened and invalid ones.
  shell::FakeDelivery undo(const std::string& sha) {
    return app.call("checkpoint_undo", {{"projectId", "shop-1"}, {"sha", sha}});
  }

  DispatchApp app;
  fs::path folder;
};

TEST_F(History, ListsTheNewestTwoHundredCheckpoints) {
  app.within([&] {
    EXPECT_EQ(history(), Json::array());
    // Fifty more than the list holds. With subjects numbered 0 to 249 and the newest first, entry
    // 199 is 249 - 199 = 50.
    for (int i = 0; i < 250; ++i) commit("a.txt", std::to_string(i), "Change " + std::to_string(i));
    const auto list = history();
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list[0]["subject"], "Change 249");
    EXPECT_EQ(list[199]["subject"], "Change 50");
    EXPECT_EQ(list[0]["files"], 1);
    EXPECT_EQ(list[0]["undone"], false);
    // The keys are collected in the order they are stored, because the page's payload has a fixed
    // key order and not just a fixed set of keys.
    std::vector<std::string> keys;
    for (const auto& item : list[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sha", "subject", "at", "files", "undone"}));
  });
}

TEST_F(History, UndoRevertsAfterCommittingOutsideChanges) {
  const auto first = commit("a.txt", "one\n", "Add a");
  commit("b.txt", "two\n", "Add b");
  app.within([&] {
    // Left uncommitted on purpose: the undo must first save it as a checkpoint of its own, so that
    // the revert holds nothing but the reverted change.
    write_file(folder / "c.txt", "outside\n");
    // Seven digits are enough to name a checkpoint; the full id isn't required.
    const auto answer = undo(first.substr(0, 7));
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    const auto list = history();
    // From newest to oldest: the revert, the outside changes, "Add b" and "Add a". Only "Add a"
    // was reverted, so entry 3 is marked undone and entry 2 is not.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["sha"], answer.value);
    EXPECT_EQ(list[0]["subject"], "Revert \"Add a\"");
    EXPECT_EQ(list[1]["subject"], "Changes made outside Quillmere");
    EXPECT_EQ(list[3]["subject"], "Add a");
    EXPECT_EQ(list[3]["undone"], true);
    EXPECT_EQ(list[2]["undone"], false);
  });
}

TEST_F(History, UndoRefusesIdsThatAreNotHexDigitsAfterTheOutsideCheckpoint) {
  commit("a.txt", "one\n", "Add a");
  app.within([&] {
    const std::string digits41(41, 'a');
    // Names that git itself could resolve, an id that is too short, one digit more than the 40 of
    // a full SHA-1 id, and a seven-character id with a "g" in it.
    for (const std::string& sha : std::vector<std::string>{"HEAD", "abc", digits41, "12345g7", "main"}) {
      // The text differs in each round, so there is a fresh change to save each time.
      write_file(folder / "outside.txt", sha);
      EXPECT_EQ(undo(sha).value, "invalid checkpoint") << sha;
      // The id is checked after the outside changes are saved, so even a refused undo leaves that
      // new checkpoint at the top.
      EXPECT_EQ(history()[0]["subject"], "Changes made outside Quillmere") << sha;
    }
  });
}

TEST_F(History, AConflictLeavesTheFolderAndTheHistory) {
  const auto first = commit("a.txt", "one\n", "Add a");
  commit("a.txt", "two\n", "Change a");
  app.within([&] {
    const auto before = history();
    // The first checkpoint added the line "one" and the second turned it into "two", so taking the
    // first one back has no clean result.
    const auto answer = undo(first);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "This change can't be undone on its own: later changes edited the same lines.");
    EXPECT_EQ(read_file(folder / "a.txt"), "two\n");
    // The folder had no pending changes, so no outside checkpoint is made either and the whole
    // list must be equal, undone flags included.
    EXPECT_EQ(history(), before);
  });
}

TEST_F(History, ARunningTurnRefusesTheUndoButNotTheList) {
  const auto first = commit("a.txt", "one\n", "Add a");
  app.app->state<RunningTurns>()->insert("shop-1");
  app.within([&] {
    // This pending change shows when the refusal comes. An undo that got as far as saving outside
    // changes would leave a second checkpoint, so the single entry below proves that the running
    // turn is checked first.
    write_file(folder / "outside.txt", "x");
    const auto answer = undo(first);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Wait for the agent to finish this turn.");
    const auto list = history();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["subject"], "Add a");
  });
}

// The undo holds the project like the other writers: a deploy's hold refuses
// it in the deploy's words, and its own hold is gone with its answer.
TEST_F(History, UndoHoldsTheProjectOnlyWhileItRuns) {
  const auto first = commit("a.txt", "one\n", "Add a");
  commit("b.txt", "two\n", "Add b");
  auto running = app.app->state<RunningTurns>();
  // A false result means the claim was granted. It has to be in place before the undo, which then
  // finds the project held.
  ASSERT_FALSE(running->claim("shop-1", ProjectClaim::Deploy));
  app.within([&] { EXPECT_EQ(undo(first).value, "Wait for the deploy to finish."); });
  running->remove("shop-1");
  app.within([&] {
    const auto answer = undo(first);
    ASSERT_TRUE(answer.ok) << answer.value;
  });
  // The set is looked at after the loop has answered, when the undo's own hold must be gone; a
  // leftover would block later work on the project.
  EXPECT_TRUE(running->empty()) << "the undo kept the project held";
}

}  // namespace
}  // namespace quillmere::desktop
