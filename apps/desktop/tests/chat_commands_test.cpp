// The chat commands through the dispatcher over a temporary application data
// folder: listing, opening, storing items, renaming and deleting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/chat_commands.h"
#include "dispatch_fixture.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/chats.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;

// Also the folder name below chats: a chat's file is chats/shop-1/<chat id>.json.
const std::string kProject = "shop-1";

// Prepares and checks chats through the workspace functions, on the same folder the commands use,
// so the tests see what was really stored and not only what was answered.
struct ChatCommands : ::testing::Test {
  DispatchApp app;
  // Must stay below app, since its initializer reads app.data.
  fs::path chats = app.data / "chats";

  // Both times are 100, far below any real clock value, so a later updated_at shows that a command
  // wrote the chat. A failed save is reported but doesn't stop the test.
  workspace::Chat stored(const std::string& id, std::vector<PlainJson> items = {}, std::vector<PlainJson> history = {},
                         std::string title = "A chat") {
    workspace::Chat chat{id, std::move(title), 100, 100, std::move(items), std::move(history)};
    EXPECT_TRUE(workspace::save_chat(chats, kProject, chat));
    return chat;
  }
  // A missing chat and an unreadable file both come back empty, but only the unreadable one fails
  // the test here. Callers that dereference the result rely on the chat being there.
  std::optional<workspace::Chat> read(const std::string& id) {
    auto chat = workspace::load_chat(chats, kProject, id);
    EXPECT_TRUE(chat) << chat.error();
    return chat ? *chat : std::nullopt;
  }
  // Goes through text because the tests build plain JSON while the dispatcher takes the shell's
  // own JSON type.
  shell::FakeDelivery call(const std::string& command, PlainJson args) {
    return app.call(command, Json::parse(args.dump()));
  }
  // A refusal is a string and is returned without quotes; any other answer becomes its JSON text.
  static std::string text(const shell::FakeDelivery& answer) {
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
};

// The rows run in order over one folder, so a row that changed chat-0001 would affect the rows
// after it.
TEST_F(ChatCommands, AnswersAndRefusalsByCase) {
  stored("chat-0001", {}, {{{"role", "user"}, {"content", "Hello"}}});
  struct Case {
    const char* command;
    PlainJson args;
    bool ok;
    std::string answer;  // the answer's JSON text, or the refusal
  };
  // A missing chat is no error for loading, saving items or deleting, which answer null; only
  // renaming refuses it. The blank title contains an ideographic space (U+3000), so trimming has
  // to know more than ASCII blanks.
  const std::vector<Case> cases = {
      {"chat_list", {{"projectId", "never-used"}}, true, "[]"},
      {"chat_list", {{"projectId", "bad project"}}, false, "invalid project"},
      {"chat_load", {{"projectId", kProject}, {"chatId", "chat-9999"}}, true, "null"},
      {"chat_load", {{"projectId", kProject}, {"chatId", "abc"}}, false, "invalid chat id"},
      {"chat_load", {{"projectId", "bad project"}, {"chatId", "chat-0001"}}, false, "invalid project"},
      // Both ids wrong: the chat id is reported.
      {"chat_load", {{"projectId", "bad project"}, {"chatId", "ABC"}}, false, "invalid chat id"},
      {"chat_save_items", {{"projectId", kProject}, {"chatId", "chat-9999"}, {"items", {1}}}, true, "null"},
      {"chat_save_items", {{"projectId", kProject}, {"chatId", "chat-0001"}, {"items", {{"a", 1}}}}, false,
       "invalid args `items` for command `chat_save_items`: invalid type: map, expected a sequence"},
      {"chat_rename", {{"projectId", kProject}, {"chatId", "chat-0001"}, {"title", " \t\u3000\n"}}, false,
       "Give the chat a name."},
      // A missing chat is reported before its title is looked at.
      {"chat_rename", {{"projectId", kProject}, {"chatId", "chat-9999"}, {"title", ""}}, false,
       "This chat doesn't exist."},
      {"chat_rename", {{"projectId", kProject}, {"chatId", "Chat-0001"}, {"title", "x"}}, false, "invalid chat id"},
      {"chat_delete", {{"projectId", kProject}, {"chatId", "chat-9999"}}, true, "null"},
      {"chat_delete", {{"projectId", kProject}, {"chatId", "a/../../x"}}, false, "invalid chat id"},
  };
  app.within([&] {
    for (const auto& c : cases) {
      auto answer = call(c.command, c.args);
      EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.args.dump() << ": " << text(answer);
      // A success is compared as JSON, so "null" means the null value; a refusal is compared as
      // bare text.
      EXPECT_EQ(c.ok ? answer.value.dump() : text(answer), c.answer) << c.command << " " << c.args.dump();
    }
  });
  // Nothing was created for the missing chat; the blank rename changed nothing.
  EXPECT_FALSE(fs::exists(chats / kProject / "chat-9999.json"));
  // Listing a project without chats must not create its folder.
  EXPECT_FALSE(fs::exists(chats / "never-used"));
  EXPECT_EQ(read("chat-0001")->title, "A chat");
}

TEST_F(ChatCommands, ItemsNeverStoredAreRebuiltFromTheHistoryOnEveryLoad) {
  const std::vector<PlainJson> history = {{{"role", "user"}, {"content", "Make the header blue"}},
                                          {{"role", "assistant"}, {"content", "Done."}}};
  stored("chat-0001", {}, history);
  // Kept to show that loading doesn't write the rebuilt items back: the file has to be identical
  // after both loads.
  const std::string before = quillmere::testing::read_text(chats / kProject / "chat-0001.json");
  const Json expected = Json::parse(R"([{"kind":"user","text":"Make the header blue"},)"
                                    R"({"kind":"assistant","streaming":false,"text":"Done."}])");
  app.within([&] {
    // The second round would differ if the first load had changed what is stored.
    for (int i = 0; i < 2; ++i) {
      auto answer = call("chat_load", {{"projectId", kProject}, {"chatId", "chat-0001"}});
      ASSERT_TRUE(answer.ok) << text(answer);
      EXPECT_EQ(answer.value, expected);
    }
  });
  EXPECT_EQ(quillmere::testing::read_text(chats / kProject / "chat-0001.json"), before);

  // Stored items are answered as they are, the history aside.
  app.within([&] {
    // The items are an object, a number and a string, and come back unchanged: the command doesn't
    // look into their form.
    ASSERT_TRUE(call("chat_save_items",
                     {{"projectId", kProject}, {"chatId", "chat-0001"}, {"items", {{{"kind", "mine"}}, 7, "x"}}})
                    .ok);
    auto answer = call("chat_load", {{"projectId", kProject}, {"chatId", "chat-0001"}});
    EXPECT_EQ(answer.value, Json::parse(R"([{"kind":"mine"},7,"x"])"));
  });
  auto chat = read("chat-0001");
  // Saving items replaces the items alone; history, title and creation time stay as they were.
  EXPECT_EQ(chat->ai_history, history);
  EXPECT_EQ(chat->title, "A chat");
  EXPECT_EQ(chat->created_at, 100u);
}

TEST_F(ChatCommands, SavingItemsKeepsTheLastThousand) {
  stored("chat-0001");
  PlainJson items = PlainJson::array();
  // Numbered so that the cut can be read off: 1200 items less the 1000 kept drops 0 to 199,
  // leaving 200 as the first and 1199 as the last.
  for (int i = 0; i < 1200; ++i) items.push_back({{"n", i}});
  app.within([&] {
    auto answer = call("chat_save_items", {{"projectId", kProject}, {"chatId", "chat-0001"}, {"items", items}});
    EXPECT_EQ(answer.value, Json(nullptr)) << text(answer);
  });
  auto chat = read("chat-0001");
  ASSERT_EQ(chat->items.size(), 1000u);
  EXPECT_EQ(chat->items.front(), (PlainJson{{"n", 200}}));
  EXPECT_EQ(chat->items.back(), (PlainJson{{"n", 1199}}));
  EXPECT_GT(chat->updated_at, 100u);
}

TEST_F(ChatCommands, RenameTrimsCutsAndMovesTheChatToTheTop) {
  // Written as stored files with their own times: chat-0001 is the oldest.
  for (auto [id, at] : {std::pair{"chat-0001", 1}, std::pair{"chat-0002", 3}, std::pair{"chat-0003", 2}}) {
    workspace::Chat chat{id, "A chat", 1, static_cast<std::uint64_t>(at), {}, {}};
    if (chat.id == "chat-0001") {
      chat.items = {PlainJson{{"kind", "kept"}}};
      chat.ai_history = {PlainJson{{"role", "user"}, {"content", "hi"}}};
    }
    quillmere::testing::write_text(chats / kProject / (chat.id + ".json"), workspace::chat_to_json(chat));
  }
  std::string long_title;
  // 100 characters in 150 bytes, alternating one and two bytes, so a cut by bytes and a cut by
  // characters give different titles. The limit is 80 characters, which here make 120 bytes.
  for (int i = 0; i < 100; ++i) long_title += (i % 2 ? "\u00e9" : "a");
  const PlainJson list_args = {{"projectId", kProject}};
  app.within([&] {
    auto before = call("chat_list", list_args);
    // Newest first by updatedAt, which is neither the order of the ids nor the order in which the
    // files were written.
    EXPECT_EQ(before.value.dump(), R"([{"id":"chat-0002","title":"A chat","updatedAt":3},)"
                                   R"({"id":"chat-0003","title":"A chat","updatedAt":2},)"
                                   R"({"id":"chat-0001","title":"A chat","updatedAt":1}])");
    // The blanks around the title are removed before it is cut. If it were cut first, the two
    // leading blanks would use up two of the 80 characters.
    auto renamed =
        call("chat_rename", {{"projectId", kProject}, {"chatId", "chat-0001"}, {"title", "  " + long_title + " "}});
    EXPECT_EQ(renamed.value, Json(nullptr)) << text(renamed);
    auto after = call("chat_list", list_args);
    ASSERT_EQ(after.value.size(), 3u);
    // Renaming sets the update time to the present, which is later than the stored 3, so the
    // oldest chat moves to the top and the others keep their order.
    EXPECT_EQ(after.value[0]["id"], "chat-0001");
    EXPECT_EQ(after.value[1]["id"], "chat-0002");
  });
  auto chat = read("chat-0001");
  EXPECT_EQ(chat->title, long_title.substr(0, 120));  // 40 "a" and 40 two-byte "é"
  EXPECT_EQ(chat->items, std::vector<PlainJson>{(PlainJson{{"kind", "kept"}})});
  EXPECT_EQ(chat->ai_history.size(), 1u);
  EXPECT_EQ(chat->created_at, 1u);
}

TEST_F(ChatCommands, DeleteWaitsForTheProjectsTurn) {
  stored("chat-0001");
  stored("chat-0002");
  auto running = app.app->state<RunningTurns>();
  app.within([&] {
    // Marks the project as busy without running a turn. insert answers whether the mark was set,
    // and the deletion below depends on it.
    ASSERT_TRUE(running->insert(kProject));
    // Any chat of the busy project, not only the turn's own.
    auto refused = call("chat_delete", {{"projectId", kProject}, {"chatId", "chat-0002"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(text(refused), "Wait for the agent to finish this turn.");
    running->remove(kProject);
    // The refused call must have left the file alone; checked before the second attempt, which
    // removes it.
    EXPECT_TRUE(fs::exists(chats / kProject / "chat-0002.json"));
    auto deleted = call("chat_delete", {{"projectId", kProject}, {"chatId", "chat-0002"}});
    EXPECT_EQ(deleted.value, Json(nullptr)) << text(deleted);
  });
  EXPECT_FALSE(fs::exists(chats / kProject / "chat-0002.json"));
  EXPECT_TRUE(fs::exists(chats / kProject / "chat-0001.json"));
}

TEST_F(ChatCommands, AFileThatIsntAChatFailsWithTheReadersMessageButCanBeDeleted) {
  stored("chat-0001");
  const fs::path damaged = chats / kProject / "chat-0002.json";
  // The JSON breaks off inside items, although id, title and time can be read before that point.
  // The list must still leave the chat out.
  quillmere::testing::write_text(damaged, R"({"id":"chat-0002","title":"Half","updatedAt":5,"createdAt":1,"items":[)");
  const std::string bytes = quillmere::testing::read_text(damaged);
  // Taken from the reader itself, so the commands have to pass its message on unchanged; only the
  // beginning of the text is fixed here.
  const std::string reader = workspace::load_chat(chats, kProject, "chat-0002").error();
  ASSERT_TRUE(reader.starts_with("couldn't read this chat: ")) << reader;
  const PlainJson ids = {{"projectId", kProject}, {"chatId", "chat-0002"}};
  app.within([&] {
    auto listed = call("chat_list", {{"projectId", kProject}});
    // One damaged file doesn't fail the list; the chats that can be read are still answered.
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["id"], "chat-0001");
    PlainJson save = ids;
    save["items"] = PlainJson::array();
    PlainJson rename = ids;
    rename["title"] = "New";
    // Saving items and renaming load the chat before they change it, so they fail with the same
    // message as loading.
    for (auto [command, args] : {std::pair{"chat_load", ids}, std::pair{"chat_save_items", save},
                                 std::pair{"chat_rename", rename}}) {
      auto answer = call(command, args);
      EXPECT_FALSE(answer.ok) << command;
      EXPECT_EQ(text(answer), reader) << command;
    }
    // Neither refused write may have replaced the damaged file with an empty or partial chat.
    EXPECT_EQ(quillmere::testing::read_text(damaged), bytes);
    // Deleting doesn't depend on the contents, so a damaged chat can still be removed.
    EXPECT_EQ(call("chat_delete", ids).value, Json(nullptr));
  });
  EXPECT_FALSE(fs::exists(damaged));
}

}  // namespace
}  // namespace quillmere::desktop
