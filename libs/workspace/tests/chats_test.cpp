/*
 * Exercises the chat store, which keeps one JSON file per chat at <chats>/<project>/<id>.json.
 * Tests of saving and updating go through the store and read the result back, while tests of
 * listing, damage and pruning plant raw files first, so that ids, times and contents can disagree
 * in ways a save wouldn't produce. Listing orders chats by their stored update time, and saving
 * both stamps that time and removes the oldest chats beyond 200. The threaded tests check that
 * overlapping writers neither lose each other's changes nor leave a half-written file.
 */
#include "quillmere/workspace/chats.h"

#include <gtest/gtest.h>

#include <thread>

#include "golden.h"
#include "quillmere/async/clock.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

constexpr const char* kProject = "proj_1";

// The update time starts at 0 because saving stamps it. The single item counts in later totals,
// such as the 41 items after 40 appends.
Chat chat_named(std::string id, std::uint64_t created = 1700000000) {
  return Chat{std::move(id), "A chat", created, 0, {json{{"id", "m1"}}}, {}};
}

// A chat file written directly, as another save (or another program) left it.
void put_chat(const fs::path& chats, const std::string& file_id, const std::string& inner_id, std::uint64_t updated) {
  // The title is built from the file id, not the inner id, and the values go in unescaped, so ids
  // passed here must need no JSON escaping.
  write_text(chats / kProject / (file_id + ".json"), R"({"id":")" + inner_id + R"(","title":"t )" + file_id +
                                                         R"(","createdAt":1,"updatedAt":)" + std::to_string(updated) +
                                                         "}");
}

std::vector<std::string> listed_ids(const fs::path& chats) {
  std::vector<std::string> out;
  auto heads = list_chats(chats, kProject);
  EXPECT_TRUE(heads) << heads.error();
  for (const auto& head : *heads) out.push_back(head.id);
  return out;
}

TEST(ChatIds, AreCheckedBeforeTheyBecomeAPath) {
  const fs::path chats = "/data/chats";
  const std::string p100(100, 'P'), p101(101, 'p');
  const struct {
    // An empty error means the pair is valid. The cases put the limits at 8 to 64 characters for a
    // chat id and 100 for a project. The last case has both parts wrong and expects the chat id's
    // error, so that check must come first.
    std::string project, chat, error;
  } cases[] = {
      {"proj", "abcdefgh", ""},
      {"proj", std::string(64, 'a'), ""},
      {p100, "0123-abc", ""},
      {"proj", "abcdefg", "invalid chat id"},
      {"proj", std::string(65, 'a'), "invalid chat id"},
      {"proj", "Abcdefgh", "invalid chat id"},
      {"proj", "abcd_efgh", "invalid chat id"},
      {"proj", "../../../etc/x", "invalid chat id"},
      {p101, "abcdefgh", "invalid project"},
      {"", "abcdefgh", "invalid project"},
      {"..", "abcdefgh", "invalid project"},
      {"a/b", "abcdefgh", "invalid project"},
      {"", "bad", "invalid chat id"},
  };
  for (const auto& c : cases) {
    auto path = chat_file_path(chats, c.project, c.chat);
    if (c.error.empty()) {
      ASSERT_TRUE(path) << c.chat;
      EXPECT_EQ(*path, chats / c.project / (c.chat + ".json"));
    } else {
      ASSERT_FALSE(path) << c.project << " " << c.chat;
      EXPECT_EQ(path.error(), c.error);
    }
  }
  // Joined unchecked, x/.. would lead back to the folder that holds all the projects.
  EXPECT_EQ(project_chats_dir(chats, "x/..").error(), "invalid project");
}

TEST(ChatIds, EveryOperationRefusesBadIdsWithoutTouchingTheDisk) {
  TempDir dir;
  auto chat = chat_named("../escape");
  EXPECT_EQ(save_chat(dir.path(), kProject, chat).error(), "invalid chat id");
  chat.id = "abcdefgh";
  EXPECT_EQ(save_chat(dir.path(), "../up", chat).error(), "invalid project");
  EXPECT_EQ(load_chat(dir.path(), kProject, "UPPERCASE").error(), "invalid chat id");
  EXPECT_EQ(delete_chat(dir.path(), "a.b", "abcdefgh").error(), "invalid project");
  EXPECT_EQ(list_chats(dir.path(), "").error(), "invalid project");
  // A save creates a missing project folder, so an empty directory here shows that the ids were
  // refused before that step.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ChatFile, MatchesTheGoldenFileAndReadsBack) {
  // The content is chosen to be awkward to write: non-ASCII quotes and a dash, a control
  // character, a fraction, a null, members out of alphabetical order and an item that is a plain
  // string rather than an object.
  Chat chat{"chat-0001",
            "Hero “banner” – new",
            1700000000,
            1700000500,
            {json::parse(R"({"text":"Make it bold","role":"user","id":"m1"})"),
             json::parse(R"({"z":"\u0001","a":[1,2.5,null,true]})"), "plain"},
            {json::parse(R"({"role":"user","content":"hi"})")}};
  // The golden comparison has to come before the save below, which replaces the update time
  // 1700000500 in this same object with the current time.
  EXPECT_EQ(chat_to_json(chat), testing::golden("chat.json"));
  auto back = chat_from_json(testing::golden("chat.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(chat_to_json(*back), testing::golden("chat.json"));

  TempDir dir;
  ASSERT_TRUE(save_chat(dir.path(), kProject, chat));
  // The save has updated the caller's chat, so serialising it again gives the bytes on disk, new
  // time included.
  EXPECT_EQ(read_text(dir / kProject / "chat-0001.json"), chat_to_json(chat));
}

TEST(ChatSave, KeepsTheLast1000ItemsAndStampsTheTime) {
  TempDir dir;
  auto chat = chat_named("chat-long");
  chat.items.clear();
  // Numbering the items from 1 to 1001 shows which end is cut: item 1 goes, and 2 to 1001 remain.
  for (int i = 1; i <= 1001; ++i) chat.items.push_back(i);
  const auto before = async::unix_now();
  ASSERT_TRUE(save_chat(dir.path(), kProject, chat));
  EXPECT_GE(chat.updated_at, before);
  EXPECT_LE(chat.updated_at, async::unix_now());
  EXPECT_EQ(chat.created_at, 1700000000u);

  auto loaded = load_chat(dir.path(), kProject, "chat-long");
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_EQ((*loaded)->items.size(), 1000u);
  EXPECT_EQ((*loaded)->items.front(), 2);
  EXPECT_EQ((*loaded)->items.back(), 1001);
  EXPECT_EQ((*loaded)->updated_at, chat.updated_at);

  // Exactly 1000 items is within the limit, so saving the loaded chat again must drop nothing
  // more.
  ASSERT_TRUE(save_chat(dir.path(), kProject, **loaded));
  EXPECT_EQ((*loaded)->items.size(), 1000u);
  EXPECT_EQ((*loaded)->items.front(), 2);
}

TEST(ChatLoad, MissingDamagedAndPartialFiles) {
  TempDir dir;
  auto missing = load_chat(dir.path(), kProject, "never-saved");
  // Two layers: the outer result says whether reading worked, the inner optional whether the chat
  // exists. A chat that was never saved is a success holding nothing, not an error.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  write_text(dir / kProject / "brokenjs.json", R"({"id":"brokenjs",)");
  auto broken = load_chat(dir.path(), kProject, "brokenjs");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("couldn't read this chat: ")) << broken.error();
  // Something must follow the fixed prefix, so that the message also says what was wrong.
  EXPECT_GT(broken.error().size(), std::string("couldn't read this chat: ").size());

  write_text(dir / kProject / "noupdate.json", R"({"id":"noupdate","title":"t","createdAt":1})");
  EXPECT_EQ(load_chat(dir.path(), kProject, "noupdate").error(),
            "couldn't read this chat: missing member \"updatedAt\"");

  // The update time is required, but absent items and history read as empty and the unknown x is
  // ignored. The id comes from inside the file even when the file name differs, so callers can't
  // assume the two match.
  write_text(dir / kProject / "no-items.json", R"({"id":"other-id","title":"t","createdAt":1,"updatedAt":2,"x":0})");
  auto partial = load_chat(dir.path(), kProject, "no-items");
  ASSERT_TRUE(partial && *partial);
  EXPECT_TRUE((*partial)->items.empty());
  EXPECT_TRUE((*partial)->ai_history.empty());
  EXPECT_EQ((*partial)->id, "other-id");

  // A folder at the chat's path is a read error; it mustn't pass for a chat that doesn't exist.
  fs::create_directories(dir / kProject / "a-folder.json");
  EXPECT_FALSE(load_chat(dir.path(), kProject, "a-folder"));
}

TEST(ChatList, NewestFirstWithModificationTimeBreakingTies) {
  TempDir dir;
  const auto folder = dir / kProject;
  put_chat(dir.path(), "old-chat", "old-chat", 100);
  put_chat(dir.path(), "tie-early", "tie-early", 500);
  put_chat(dir.path(), "tie-later", "tie-later", 500);
  put_chat(dir.path(), "new-chat", "new-chat", 900);
  const auto now = fs::file_time_type::clock::now();
  // The files were written moments apart, so their times are set explicitly. Both chats have
  // update time 500, and the file changed 10 seconds ago comes before the one changed 30 seconds
  // ago.
  fs::last_write_time(folder / "tie-early.json", now - std::chrono::seconds(30));
  fs::last_write_time(folder / "tie-later.json", now - std::chrono::seconds(10));
  EXPECT_EQ(listed_ids(dir.path()), (std::vector<std::string>{"new-chat", "tie-later", "tie-early", "old-chat"}));

  // Touching tie-early swaps just the tied pair, which shows that the file time decides the tie
  // and not the name.
  fs::last_write_time(folder / "tie-early.json", now);
  EXPECT_EQ(listed_ids(dir.path()), (std::vector<std::string>{"new-chat", "tie-early", "tie-later", "old-chat"}));

  auto heads = list_chats(dir.path(), kProject);
  EXPECT_EQ(heads->front().title, "t new-chat");
  EXPECT_EQ(heads->front().updated_at, 900u);
}

TEST(ChatList, LeavesOutDamagedAndForeignFiles) {
  TempDir dir;
  const auto folder = dir / kProject;
  // This is the one file that should be listed. Those below have higher update times or can't be
  // read as chats, so one let in by mistake would show up in the result.
  put_chat(dir.path(), "good-one", "good-one", 1);
  write_text(folder / "no-update.json", R"({"id":"no-update","title":"t","createdAt":1})");
  write_text(folder / "bad-json.json", "{");
  // The file name is a valid id here, but the id inside has capitals.
  put_chat(dir.path(), "upper-id", "Upper-ID", 2);
  // Five characters, below the minimum of eight for an id.
  put_chat(dir.path(), "short", "short", 2);
  write_text(folder / "shouting.JSON", R"({"id":"shouting","title":"t","createdAt":1,"updatedAt":3})");
  write_text(folder / "good-one.json.tmp", R"({"id":"good-one","title":"t","createdAt":1,"updatedAt":4})");
  write_text(folder / "not-chat.txt", "x");
  fs::create_directories(folder / "folder-x.json");
  EXPECT_EQ(listed_ids(dir.path()), std::vector<std::string>{"good-one"});
}

// A save killed before its rename leaves ".<id>.json.<hex>.tmp"; reading the
// folder removes such files once they are old enough not to be a running save's.
TEST(ChatList, ReadingTheFolderSweepsTemporariesOfKilledSaves) {
  TempDir dir;
  const auto folder = dir / kProject;
  put_chat(dir.path(), "good-one", "good-one", 1);
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // The flag says whether the file must survive the sweep.
  const std::vector<std::pair<std::string, bool>> files = {
      {".other-chat.json.1f2e.tmp", false},  // a killed save of a chat never saved again
      {".good-one.json.ab.tmp", false},     {".good-one.json.notHex.tmp", true},  // not a save's temporary name
      {".Upper.json.ab.tmp", true},                                               // nor a chat's
      {".notes.txt.ab.tmp", true},
  };
  for (const auto& [name, kept] : files) {
    write_text(folder / name, "{");
    // The time is set after the write, since writing would make the file young again. The listing
    // further down does the sweeping, so the existence checks have to follow it.
    fs::last_write_time(folder / name, old);
  }
  write_text(folder / ".running-save.json.ff.tmp", "{");  // young: another save may still rename it
  EXPECT_EQ(listed_ids(dir.path()), std::vector<std::string>{"good-one"});
  for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(folder / name), kept) << name;
  EXPECT_TRUE(fs::exists(folder / ".running-save.json.ff.tmp"));
}

TEST(ChatList, AHeadIsReadFromAWholeValidChatOnly) {
  // The head reader skips the items but still reads the whole file.
  TempDir dir;
  const auto folder = dir / kProject;
  // In listed-1 the id and update time inside an item mustn't be taken for the chat's own. In
  // listed-2 members repeat and the last one counts, even after a title of the wrong type. The
  // others each break one thing: a cut end, trailing text or a NUL, a fractional time, a title
  // that isn't a string, an array at the top, or nesting 130 deep.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"listed-1", R"({"items":[{"id":"x","updatedAt":-1}],"id":"listed-1","title":"t","updatedAt":2})"},
      {"listed-2", R"({"id":"first-id","title":["x"],"title":"t","id":"listed-2","updatedAt":1})"},
      {"cut-tail", R"({"id":"cut-tail","title":"t","createdAt":1,"updatedAt":3,"items":[{"a":)"},
      {"trailing", R"({"id":"trailing","title":"t","updatedAt":3} x)"},
      {"float-at", R"({"id":"float-at","title":"t","updatedAt":3.0})"},
      {"object-t", R"({"id":"object-t","title":{"a":"b"},"updatedAt":3})"},
      {"an-array", R"([{"id":"an-array","title":"t","updatedAt":3}])"},
      {"nul-byte", std::string(R"({"id":"nul-byte","title":"t","updatedAt":3})") + '\0'},
      {"too-deep", R"({"id":"too-deep","title":"t","updatedAt":3,"items":)" + std::string(130, '[') +
                       std::string(130, ']') + "}"},
  };
  for (const auto& [name, text] : files) write_text(folder / (name + ".json"), text);
  EXPECT_EQ(listed_ids(dir.path()), (std::vector<std::string>{"listed-1", "listed-2"}));
  // With update time 1, listed-2 comes last, so this is the title that replaced the array.
  EXPECT_EQ(list_chats(dir.path(), kProject)->back().title, "t");
}

TEST(ChatList, AMissingProjectFolderIsEmptyEverywhere) {
  TempDir dir;
  EXPECT_TRUE(listed_ids(dir.path()).empty());
  // Nothing has been saved, so loading finds no chat, and deleting what isn't there counts as
  // success.
  EXPECT_TRUE(load_chat(dir.path(), kProject, "abcdefgh").value() == std::nullopt);
  EXPECT_TRUE(delete_chat(dir.path(), kProject, "abcdefgh"));
}

TEST(ChatUpdate, InterleavedWritersKeepEachOthersMembers) {
  TempDir dir;
  const fs::path chats = dir.path() / "chats";
  const Chat initial = chat_named("chat-aaaa1");
  // A new chat: the change applies to the chat the caller made.
  ASSERT_TRUE(update_chat(chats, kProject, initial, [](Chat&) {}));
  // Many writers at once, each changing only its own member: the end of a
  // turn replaces the history, the interface stores items and renames.
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The index i is copied because the loop changes it while threads run. The rest is captured by
    // reference and outlives them, as they are joined below.
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        // Four even writers append 10 history entries each and four odd ones 10 items each, 40 of
        // both. If reading, changing and writing weren't one step, two writers could start from
        // the same version and one append would be lost.
        if (i % 2 == 0) {
          ASSERT_TRUE(update_chat(chats, kProject, initial, [&](Chat& chat) {
            chat.ai_history.push_back(json{{"role", "user"}, {"content", std::to_string(i)}});
          }));
        } else {
          ASSERT_TRUE(update_chat(chats, kProject, initial,
                                  [&](Chat& chat) { chat.items.push_back(json{{"id", std::to_string(i)}}); }));
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  auto stored = load_chat(chats, kProject, "chat-aaaa1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->ai_history.size(), 40u);
  EXPECT_EQ((*stored)->items.size(), 41u);  // the first item and 40 more
  EXPECT_EQ((*stored)->title, "A chat");
  // An existing chat keeps what is stored; the caller's copy isn't written.
  Chat stale = initial;
  stale.title = "stale";
  // The callback gets the stored chat, so the stale title passed in has no effect.
  ASSERT_TRUE(update_chat(chats, kProject, stale, [](Chat& chat) { chat.ai_history.clear(); }));
  EXPECT_EQ((*load_chat(chats, kProject, "chat-aaaa1"))->title, "A chat");
  EXPECT_EQ(update_chat(chats, kProject, chat_named("BAD"), [](Chat&) {}).error(), "invalid chat id");
}

TEST(ChatUpdate, AStoredChatOnlyWhenItExists) {
  TempDir dir;
  const fs::path chats = dir.path() / "chats";
  bool called = false;
  auto missing = update_stored_chat(chats, kProject, "chat-aaaa1", [&](Chat&) -> Status {
    called = true;
    return {};
  });
  ASSERT_TRUE(missing);
  // Here the inner value is a bool, false when there is no such chat. The callback isn't run and
  // not even the chats folder is created.
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(chats));

  Chat chat = chat_named("chat-aaaa1");
  ASSERT_TRUE(save_chat(chats, kProject, chat));
  const std::string before = quillmere::testing::read_text(chats / kProject / "chat-aaaa1.json");
  // A refusal writes nothing.
  auto refused = update_stored_chat(chats, kProject, "chat-aaaa1", [](Chat& stored) -> Status {
    // The callback changes a copy in memory, so refusing after the change must still leave the
    // file byte for byte as it was.
    stored.title = "changed";
    return fail("no");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(quillmere::testing::read_text(chats / kProject / "chat-aaaa1.json"), before);

  // Beside the end of a turn's writes, each writer keeps its own member.
  std::thread turn([&] {
    for (int round = 0; round < 20; ++round)
      ASSERT_TRUE(update_chat(chats, kProject, chat, [&](Chat& stored) {
        stored.ai_history.push_back(json{{"role", "user"}, {"content", std::to_string(round)}});
      }));
  });
  for (int round = 0; round < 20; ++round) {
    auto renamed = update_stored_chat(chats, kProject, "chat-aaaa1", [&](Chat& stored) -> Status {
      stored.title = "Title " + std::to_string(round);
      stored.items.push_back(json{{"n", round}});
      return {};
    });
    ASSERT_TRUE(renamed && *renamed);
  }
  turn.join();
  auto stored = load_chat(chats, kProject, "chat-aaaa1");
  ASSERT_TRUE(stored && *stored);
  // Only this thread sets the title, so its last round, 19, decides it however the two threads
  // interleave.
  EXPECT_EQ((*stored)->title, "Title 19");
  // The caller's chat still has its 1 item and empty history, so the totals are 21 items and 20
  // history entries.
  EXPECT_EQ((*stored)->items.size(), chat.items.size() + 20);
  EXPECT_EQ((*stored)->ai_history.size(), chat.ai_history.size() + 20);
}

TEST(ChatDelete, RemovesTheFile) {
  TempDir dir;
  auto chat = chat_named("to-delete");
  ASSERT_TRUE(save_chat(dir.path(), kProject, chat));
  ASSERT_TRUE(delete_chat(dir.path(), kProject, "to-delete"));
  EXPECT_FALSE(fs::exists(dir / kProject / "to-delete.json"));
  EXPECT_TRUE(delete_chat(dir.path(), kProject, "to-delete"));
}

// Fills one project with planted chats so that a single save reaches the pruning limit. The
// leading :: is needed, since inside quillmere a plain testing names quillmere::testing.
class ChatPruning : public ::testing::Test {
 protected:
  // `count` chats, chat-0000 the oldest.
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "chat-%04d", i);
      // Update times run from 1000 upwards, far below the current time a save stamps, so a chat
      // saved afterwards becomes the newest.
      put_chat(dir.path(), id, id, 1000 + static_cast<std::uint64_t>(i));
    }
  }
  std::size_t files() const {
    // Counts every directory entry, so a leftover temporary file would also upset the expected
    // totals.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / kProject), fs::directory_iterator()));
  }
  TempDir dir;
};

TEST_F(ChatPruning, The201stNewestChatIsDeletedOnSave) {
  fill(201);
  // This chat is already among the 201, so the save adds no file: it moves chat-0100 to the front,
  // and chat-0000, with time 1000, is the one beyond 200.
  auto chat = chat_named("chat-0100");
  ASSERT_TRUE(save_chat(dir.path(), kProject, chat));
  EXPECT_EQ(files(), 200u);
  EXPECT_FALSE(fs::exists(dir / kProject / "chat-0000.json"));
  EXPECT_EQ(listed_ids(dir.path()).front(), "chat-0100");
}

TEST_F(ChatPruning, ExactlyTwoHundredChatsAreAllKept) {
  // The 199 planted chats and the new one make exactly 200, so nothing may go.
  fill(199);
  auto chat = chat_named("brand-new");
  ASSERT_TRUE(save_chat(dir.path(), kProject, chat));
  EXPECT_EQ(files(), 200u);
  EXPECT_TRUE(fs::exists(dir / kProject / "chat-0000.json"));
}

TEST_F(ChatPruning, RemovesTheListedFileNotTheChatItsInnerIdNames) {
  fill(199);
  // The oldest file claims to be chat-0198, the newest chat of the project.
  put_chat(dir.path(), "stray-copy", "chat-0198", 1);
  auto chat = chat_named("brand-new");
  ASSERT_TRUE(save_chat(dir.path(), kProject, chat));
  EXPECT_FALSE(fs::exists(dir / kProject / "stray-copy.json"));
  EXPECT_TRUE(fs::exists(dir / kProject / "chat-0198.json"));
}

TEST(ChatSave, OverlappingSavesOfOneChatLeaveOneWholeVersion) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        auto chat = chat_named("shared-chat");
        chat.title = "writer " + std::to_string(t);
        // The item count depends on the writer, from 200 for writer 0 to 450 for writer 5, and
        // every item names its writer, so a file mixed from two saves would contradict itself.
        chat.items.assign(200 + static_cast<std::size_t>(t) * 50, json{{"writer", t}, {"pad", std::string(64, 'x')}});
        EXPECT_TRUE(save_chat(dir.path(), kProject, chat));
      }
    });
  for (auto& thread : threads) thread.join();
  auto loaded = load_chat(dir.path(), kProject, "shared-chat");
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error());
  // Skips the 7 characters of "writer " to get the number. Any writer may have saved last, so the
  // checks below follow from whichever title was stored.
  const int writer = std::stoi((*loaded)->title.substr(7));
  EXPECT_EQ((*loaded)->items.size(), 200u + static_cast<std::size_t>(writer) * 50);
  for (const auto& item : (*loaded)->items) EXPECT_EQ(item["writer"], writer);
  EXPECT_EQ(listed_ids(dir.path()), std::vector<std::string>{"shared-chat"});
  // The chat's own file must be the only one left, with no temporary from the 36 saves.
  for (const auto& entry : fs::directory_iterator(dir / kProject))
    EXPECT_EQ(entry.path().filename(), "shared-chat.json");
}

}  // namespace
}  // namespace quillmere::workspace
