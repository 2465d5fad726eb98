// stores_overview and store_thumbnail_save through the dispatcher: cards and
// recent changes from real repositories with set commit times, undone marks
// after undo and redo, and thumbnails captured from a fake preview.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/report_commands.h"
#include "dispatch_fixture.h"
#include "project_repositories.h"
#include "quillmere/agent/preview.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"
#include "quillmere/workspace/git_history.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using quillmere::testing::read_text;
using quillmere::testing::write_text;

// Builds one entry as it should appear in both a card's changes and the recent list. The mark
// defaults to not undone, so a test names it just where undo or redo is the subject.
Json change(const std::string& project, const std::string& request, std::int64_t at, bool undone = false) {
  return Json{{"projectId", project}, {"request", request}, {"at", at}, {"undone", undone}};
}

// Expects success without stopping, because a fatal assertion can't be used in a function that
// returns a value. After a failure the caller therefore still goes on, with the error text in
// place of the lists.
Json overview(DispatchApp& app) {
  const auto answer = app.call("stores_overview");
  EXPECT_TRUE(answer.ok) << answer.value;
  return answer.value;
}

TEST(StoresOverview, WithoutProjectsBothListsAreEmpty) {
  DispatchApp app;
  app.within([&] {
    EXPECT_EQ(text::dump_compact(overview(app)), R"({"cards":[],"recent":[]})");
    // The folder lookup is replaced while the app is set up, so the same command now has to answer
    // with a sentence instead of two empty lists.
    app.app->state<CommandServices>()->app_data_folder = [] { return std::optional<fs::path>(); };
    // Called directly, since overview() would count the refused answer as a test failure.
    EXPECT_EQ(app.call("stores_overview").value, "the application data folder isn't known yet");
  });
}

// The checkpoints at 100 to 106 each show one wording rule. The card lists the three newest agent
// changes, 105, 104 and 103, while recent has room for all five.
TEST(StoresOverview, ACardTakesItsTimeFromAnyCheckpointAndItsWordsFromAgentOnes) {
  ProjectRepositories repos;
  DispatchApp app;
  const auto folder = repos.create("shop");
  // The spaces around the theme name are there to be trimmed: the card must say "Dawn".
  write_text(folder / "config/settings_schema.json",
             R"([{"name": "theme_info", "theme_name": "  Dawn  ", "theme_version": "16.0.0"}])");
  // Neither an agent change nor the newest checkpoint, so it shows up nowhere in the answer.
  repos.commit(folder, "Project created", 100);
  // A context message isn't shown as it is. The quoted name is lifted out of it, giving "Change
  // the Image banner section".
  repos.commit(folder, "Agent: Context: the \"Image banner\" section was picked", 101);
  // Without a quoted name, as with the empty quotes in the next commit, the wording falls back to
  // "Change a section".
  repos.commit(folder, "Agent: Context: nothing quoted", 102);
  repos.commit(folder, "Agent: Context: an empty \"\" quote", 103);
  // Nothing is left once dots and spaces are stripped, so the general "AI change" is used.
  repos.commit(folder, "Agent: . . .", 104);
  // Runs of spaces become one, the first letter is raised and the closing full stop goes: "Make
  // the header sticky".
  repos.commit(folder, "Agent:   make   the header sticky.", 105);
  // Moves editedAt to 106 but gives the card no words, so lastChange still comes from the commit
  // at 105.
  repos.commit(folder, "Changes made outside Quillmere", 106);
  app.add_project("shop", folder);
  app.within([&] {
    const auto answer = overview(app);
    // Stops here if the size is wrong, because reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(answer["cards"].size(), 1u);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(answer["cards"][0].dump(), Json({{"id", "shop"},
                                               {"theme", "Dawn"},
                                               {"editedAt", 106},
                                               {"lastChange", "Make the header sticky"},
                                               {"changes", Json::array({change("shop", "Make the header sticky", 105),
                                                                        change("shop", "AI change", 104),
                                                                        change("shop", "Change a section", 103)})},
                                               {"thumbnail", nullptr}})
                                             .dump());
    EXPECT_EQ(answer["recent"], Json::array({change("shop", "Make the header sticky", 105),
                                             change("shop", "AI change", 104), change("shop", "Change a section", 103),
                                             change("shop", "Change a section", 102),
                                             change("shop", "Change the Image banner section", 101)}));
  });
}

// Three projects with five changes each give fifteen candidates. The six places in recent go to
// the three changes at 204 and the three at 203.
TEST(StoresOverview, CardsKeepTheListOrderAndRecentTakesTheSixNewestAcrossProjects) {
  ProjectRepositories repos;
  DispatchApp app;
  for (const std::string name : {"a", "b", "c"}) {
    const auto folder = repos.create(name);
    // The times depend on i alone, so the projects tie at each step from 200 to 204 and the tie
    // rule decides their order.
    for (int i = 0; i < 5; ++i) repos.commit(folder, "Agent: change " + std::to_string(i) + " of " + name, 200 + i);
    app.add_project(name, folder);
    // A project whose folder is gone still has its card.
    if (name == "a") app.add_project("gone", app.sandbox / "gone");
  }
  app.within([&] {
    const auto answer = overview(app);
    std::vector<std::string> ids;
    for (const auto& card : answer["cards"]) ids.push_back(card["id"]);
    // The project without a folder keeps its place between "a" and "b": cards follow the order of
    // adding, not edit time or name.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "gone", "b", "c"}));
    // A missing folder gives an empty theme name, but null for the time, the last change and the
    // thumbnail.
    EXPECT_EQ(answer["cards"][1].dump(), Json({{"id", "gone"},
                                               {"theme", ""},
                                               {"editedAt", nullptr},
                                               {"lastChange", nullptr},
                                               {"changes", Json::array()},
                                               {"thumbnail", nullptr}})
                                             .dump());
    // Three changes is the limit of a card, so those at 201 and 200 are dropped.
    EXPECT_EQ(answer["cards"][2]["changes"],
              Json::array({change("b", "Change 4 of b", 204), change("b", "Change 3 of b", 203),
                           change("b", "Change 2 of b", 202)}));
    // Equal times keep the project list's order.
    EXPECT_EQ(answer["recent"], Json::array({change("a", "Change 4 of a", 204), change("b", "Change 4 of b", 204),
                                             change("c", "Change 4 of c", 204), change("a", "Change 3 of a", 203),
                                             change("b", "Change 3 of b", 203), change("c", "Change 3 of c", 203)}));
  });
}

TEST(StoresOverview, OnlyTheFortyNewestCheckpointsCount) {
  ProjectRepositories repos;
  DispatchApp app;
  const auto folder = repos.create("shop");
  repos.commit(folder, "Agent: old change", 1);
  // With the old change these make exactly forty commits, the last at 10 + 38 = 48, so the agent's
  // change is still just inside the window.
  for (int i = 0; i < 39; ++i) repos.commit(folder, "Changes made outside Quillmere", 10 + i);
  app.add_project("shop", folder);
  app.within([&] {
    auto card = overview(app)["cards"][0];
    EXPECT_EQ(card["lastChange"], "Old change");
    EXPECT_EQ(card["editedAt"], 48);
    // The forty-first commit pushes the agent's change out of the window. The time moves on to 60
    // while the words disappear, rather than staying from the earlier answer.
    repos.commit(folder, "Changes made outside Quillmere", 60);
    const auto answer = overview(app);
    card = answer["cards"][0];
    EXPECT_EQ(card["editedAt"], 60);
    EXPECT_EQ(card["lastChange"], nullptr);
    EXPECT_EQ(card["changes"], Json::array());
    EXPECT_EQ(answer["recent"], Json::array());
  });
}

// Undo and its reversal are commits of their own, yet the lists keep a single entry for the
// agent's change and just flip its mark.
TEST(StoresOverview, UndoneMarksFollowUndoAndRedo) {
  ProjectRepositories repos;
  DispatchApp app;
  const auto folder = repos.create("shop");
  write_text(folder / "sections/a.liquid", "one\n");
  repos.commit(folder, "Project created", 100);
  write_text(folder / "sections/a.liquid", "two\n");
  repos.commit(folder, "Agent: say two", 101);
  // Taken before the undo, which puts a new commit at the head. The second undo below relies on
  // that and passes the head of that moment.
  const auto agent_change = repos.head(folder);
  app.add_project("shop", folder);
  app.within([&] {
    ASSERT_TRUE(workspace::undo_blocking(folder, agent_change));
    auto answer = overview(app);
    EXPECT_EQ(answer["cards"][0]["changes"], Json::array({change("shop", "Say two", 101, true)}));
    EXPECT_EQ(answer["recent"], Json::array({change("shop", "Say two", 101, true)}));
    // Undoing the undo puts the change back: it is no longer marked.
    ASSERT_TRUE(workspace::undo_blocking(folder, repos.head(folder)));
    answer = overview(app);
    EXPECT_EQ(answer["cards"][0]["changes"], Json::array({change("shop", "Say two", 101, false)}));
    EXPECT_EQ(answer["recent"], Json::array({change("shop", "Say two", 101, false)}));
  });
}

// A preview that takes pictures (of `bytes`) or can't take any.
class FakePreview final : public agent::Preview {
 public:
  explicit FakePreview(bool pictures, std::string bytes = {}) : pictures_(pictures), bytes_(std::move(bytes)) {}

  bool can_capture() const override { return pictures_; }
  std::optional<std::string> preview_url() override { return "/"; }
  Status navigate_preview(std::string_view) override { return {}; }
  Status reload_preview() override { return {}; }
  // The width is noted before either failure is considered, so an empty widths list proves that no
  // capture was tried. The type says JPEG whatever the bytes are, which leaves it to the command
  // to judge the bytes themselves.
  Result<agent::Picture> capture_preview(double width) override {
    widths.push_back(width);
    if (!pictures_) return fail(std::string(agent::CAPTURE_UNAVAILABLE));
    if (failure) return fail(*failure);
    return agent::Picture{"image/jpeg", text::base64_encode(bytes_)};
  }
  // Returns at once, so the tests don't wait for a page to settle.
  void settle(std::chrono::milliseconds) override {}

  void set_bytes(std::string bytes) { bytes_ = std::move(bytes); }

  std::vector<double> widths;
  // When set, a preview that can take pictures fails with this text instead of answering one.
  std::optional<std::string> failure;

 private:
  bool pictures_;
  std::string bytes_;
};

// Makes filler that begins with the two bytes FF D8, the start of a JPEG. The size must be at
// least 1, and jpeg(1) has just the first of the two.
std::string jpeg(std::size_t size, char fill = 'j') {
  std::string bytes(size, fill);
  bytes[0] = '\xFF';
  if (size > 1) bytes[1] = '\xD8';
  return bytes;
}

class Thumbnails : public ::testing::Test {
 protected:
  // The fixture and the service share one fake, so a test can change its bytes or its failure
  // after this call and the next save sees it. Calling it again puts another fake in place.
  void use(std::shared_ptr<FakePreview> fake) {
    preview = fake;
    app.app->state<CommandServices>()->preview = [fake](shell::App&) { return std::shared_ptr<agent::Preview>(fake); };
  }
  shell::FakeDelivery save(const std::string& id) { return app.call("store_thumbnail_save", {{"projectId", id}}); }
  fs::path folder() const { return app.data / "thumbnails"; }
  // Lists whatever is in the folder, so a leftover temporary file would show up too. Names are
  // sorted because directory iteration has no fixed order, and a missing folder counts as empty.
  std::vector<std::string> stored() const {
    std::vector<std::string> names;
    if (fs::exists(folder())) {
      for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  DispatchApp app;
  std::shared_ptr<FakePreview> preview;
};

TEST_F(Thumbnails, AJpegIsStoredWholeAndReplacedByRename) {
  use(std::make_shared<FakePreview>(true, jpeg(5000)));
  app.add_project("shop", app.sandbox / "shop");
  app.within([&] {
    auto answer = save("shop");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    // One save asks for one picture, 1024 wide.
    EXPECT_EQ(preview->widths, std::vector<double>{1024.0});
    EXPECT_EQ(read_text(folder() / "shop.jpg"), jpeg(5000));
    struct stat before {};
    ASSERT_EQ(::stat((folder() / "shop.jpg").c_str(), &before), 0);

    // A new picture arrives as a new file renamed over the old one, never
    // written into it, so a reader sees one picture or the other.
    preview->set_bytes(jpeg(7000, 'k'));
    ASSERT_TRUE(save("shop").ok);
    struct stat after {};
    ASSERT_EQ(::stat((folder() / "shop.jpg").c_str(), &after), 0);
    // Writing into the existing file would have kept its inode number.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(read_text(folder() / "shop.jpg"), jpeg(7000, 'k'));
    EXPECT_EQ(stored(), std::vector<std::string>{"shop.jpg"});

    EXPECT_EQ(overview(app)["cards"][0]["thumbnail"], "data:image/jpeg;base64," + text::base64_encode(jpeg(7000, 'k')));
  });
}

TEST_F(Thumbnails, RefusedPicturesAndIdsWriteNothing) {
  use(std::make_shared<FakePreview>(true));
  // A PNG signature and filler, which the fake still labels as a JPEG. A refusal must therefore
  // come from looking at the bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');
  struct Case {
    std::string id;
    std::string bytes;
    Json expected;  // null: stored
  };
  // The limits are tried from both sides: 1 and 600,001 bytes are refused, 2 and 600,000 stored;
  // an id of 201 characters is refused, one of 200 stored.
  const std::vector<Case> cases = {
      {"shop", jpeg(1), "not a usable picture"},
      {"shop", jpeg(600'001), "not a usable picture"},
      {"shop", png, "not a usable picture"},
      {"shop", "", "not a usable picture"},
      {"a/b", jpeg(100), "invalid project"},
      {std::string(201, 'a'), jpeg(100), "invalid project"},
      {"", jpeg(100), "invalid project"},
      // The id is looked at before the picture.
      {"../shop", png, "invalid project"},
      // The bounds themselves are accepted; the id needn't be a known project.
      {"edge-2", jpeg(2), nullptr},
      {"edge-600000", jpeg(600'000), nullptr},
      {std::string(200, 'a'), jpeg(100), nullptr},
  };
  app.within([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id.substr(0, 20) + " with " + std::to_string(c.bytes.size()) + " bytes");
      preview->set_bytes(c.bytes);
      const auto answer = save(c.id);
      EXPECT_EQ(answer.ok, c.expected.is_null());
      // A successful save answers null, so the same comparison serves both outcomes.
      EXPECT_EQ(answer.value, c.expected);
      if (c.expected.is_null()) {
        EXPECT_EQ(read_text(folder() / (c.id + ".jpg")), c.bytes);
        // Removed so that the check below can expect an empty folder after stored and refused
        // pictures alike.
        fs::remove(folder() / (c.id + ".jpg"));
      }
      EXPECT_EQ(stored(), std::vector<std::string>{});
    }
  });
}

TEST_F(Thumbnails, WithoutPicturesTheSentenceAnswersWhateverTheId) {
  // One usable id and two that would be refused as "invalid project" if the id were looked at
  // before the preview.
  const std::vector<std::string> ids = {"shop", "a/b", std::string(201, 'a')};
  app.within([&] {
    // No preview at all, then one that can't take pictures.
    for (const auto& id : ids) EXPECT_EQ(save(id).value, agent::CAPTURE_UNAVAILABLE) << id;
    use(std::make_shared<FakePreview>(false));
    for (const auto& id : ids) {
      const auto answer = save(id);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, agent::CAPTURE_UNAVAILABLE) << id;
    }
    // The command asked can_capture first and never went on to a capture.
    EXPECT_TRUE(preview->widths.empty());
    // A capture that fails answers its own error.
    use(std::make_shared<FakePreview>(true, jpeg(100)));
    preview->failure = "The preview isn't open.";
    EXPECT_EQ(save("shop").value, "The preview isn't open.");
  });
  // A failed save doesn't even create the folder.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Thumbnails, TheOverviewAnswersAnyStoredFileAsAJpegDataUrl) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  // Written straight to disk, past the checks of a save: the overview passes on the bytes it finds
  // without judging them again.
  write_text(folder() / "shop.jpg", png);
  app.add_project("shop", app.sandbox / "shop");
  // An id that can't name a thumbnail file has none.
  app.add_project(std::string(201, 'a'), app.sandbox / "long");
  // The file does exist, so the null below comes from the overlong id and not from a missing
  // picture.
  write_text(folder() / (std::string(201, 'a') + ".jpg"), jpeg(10));
  app.within([&] {
    const auto cards = overview(app)["cards"];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["thumbnail"], "data:image/jpeg;base64," + text::base64_encode(png));
    EXPECT_EQ(cards[1]["thumbnail"], nullptr);
  });
}

}  // namespace
}  // namespace quillmere::desktop
