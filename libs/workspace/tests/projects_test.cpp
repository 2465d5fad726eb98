/*
 * Exercises the project list kept in one JSON file, through saves followed by loads of the same
 * path. A save reads the stored list, drops the record with the same folder path, appends the new
 * one and writes everything back, so the order of the list shows which project was saved last.
 * Loading gives the whole list or an empty one, and saving over a list that can't be read first
 * sets it aside. Each test works in its own temporary folder, so no state passes between them.
 */
#include "quillmere/workspace/projects.h"

#include <gtest/gtest.h>

#include <thread>

#include "golden.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::workspace {
namespace {

using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

Project anna() {
  return {"p-1", "Anna’s \"Shop\"", "/home/anna/Quillmere/Anna’s Shop", "anna-shop.myshopify.com", 1700000000};
}
Project cafe() { return {"p_2", "Café\\Bar", "/home/anna/Quillmere/Café", std::nullopt, 1700000100}; }

// Keeps list order and duplicates, so a comparison checks both which records are present and where
// they stand.
std::vector<std::string> ids(const std::vector<Project>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

TEST(Projects, FirstSavesCreateTheFolderAndWriteTheGoldenFile) {
  TempDir dir;
  const auto file = dir / "app" / "data" / "projects.json";
  // A file that doesn't exist yet, in folders that don't exist either, loads as an empty list; the
  // first save then has to create "app/data".
  EXPECT_TRUE(load_projects(file).empty());
  ASSERT_TRUE(save_project(file, anna()));
  ASSERT_TRUE(save_project(file, cafe()));
  EXPECT_EQ(read_text(file), testing::golden("projects.json"));
  EXPECT_EQ(load_projects(file), (std::vector<Project>{anna(), cafe()}));
}

TEST(Projects, RecordsAreMatchedByPathAndAStoredRecordGoesLast) {
  TempDir dir;
  const auto file = dir / "projects.json";
  ASSERT_TRUE(save_project(file, anna()));
  ASSERT_TRUE(save_project(file, cafe()));
  ASSERT_TRUE(save_project(file, {"p-3", "Third", "/x/third", std::nullopt, 3}));

  auto connected = anna();
  connected.store_domain = "other.myshopify.com";
  ASSERT_TRUE(save_project(file, connected));
  // "p-1" was saved first, but saving its path again moves it behind "p_2" and "p-3", with the new
  // store domain in place of the old.
  EXPECT_EQ(ids(load_projects(file)), (std::vector<std::string>{"p_2", "p-3", "p-1"}));
  EXPECT_EQ(load_projects(file).back(), connected);

  // A new id on a listed path replaces; a listed id on a new path adds.
  ASSERT_TRUE(save_project(file, {"p-9", "Renamed", "/x/third", std::nullopt, 9}));
  // Ids are not unique keys: this path is new, so a second "p_2" joins the list and the first one
  // keeps its place.
  ASSERT_TRUE(save_project(file, {"p_2", "Copy", "/x/copy", std::nullopt, 10}));
  EXPECT_EQ(ids(load_projects(file)), (std::vector<std::string>{"p_2", "p-1", "p-9", "p_2"}));
  // The comparison is exact: another case is another folder.
  ASSERT_TRUE(save_project(file, {"p-10", "Upper", "/X/THIRD", std::nullopt, 11}));
  EXPECT_EQ(load_projects(file).size(), 5u);
}

TEST(Projects, AMissingStoreReadsAsNullAndIsWrittenBackAsNull) {
  TempDir dir;
  const auto file = dir / "projects.json";
  write_text(file, R"([{"id":"a","name":"A","path":"/a","createdAt":5,"extra":[1]},
                       {"id":"b","name":"B","path":"/b","storeDomain":null,"createdAt":6}])");
  // The first record has no storeDomain and the second has an explicit null; both must load, and
  // both mean that there is no store.
  auto list = load_projects(file);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].store_domain, std::nullopt);
  EXPECT_EQ(list[1].store_domain, std::nullopt);
  ASSERT_TRUE(save_project(file, cafe()));
  const auto text = read_text(file);
  EXPECT_TRUE(
      text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",\n    \"path\": \"/a\",\n"
                       "    \"storeDomain\": null,\n    \"createdAt\": 5\n  },"))
      << text;
  // Members the reader doesn't know are accepted on load but not carried along, so the next save
  // drops them from the file.
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

// One bad record discards the whole list: in the first case record "a" is complete, yet it isn't
// returned because "b" lacks createdAt.
TEST(Projects, AnyDamageReadsAsNoProjects) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"record without createdAt",
       R"([{"id":"a","name":"A","path":"/a","createdAt":1},{"id":"b","name":"B","path":"/b"}])"},
      {"createdAt negative", R"([{"id":"a","name":"A","path":"/a","createdAt":-1}])"},
      {"createdAt fractional", R"([{"id":"a","name":"A","path":"/a","createdAt":1.5}])"},
      {"storeDomain a number", R"([{"id":"a","name":"A","path":"/a","storeDomain":3,"createdAt":1}])"},
      {"name not text", R"([{"id":"a","name":null,"path":"/a","createdAt":1}])"},
      {"not an array", R"({"id":"a","name":"A","path":"/a","createdAt":1})"},
      {"invalid JSON", R"([{"id":"a",)"},
      {"empty file", ""},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"trailing text", "[] x"},
  };
  for (const auto& [name, content] : cases) {
    TempDir dir;
    write_text(dir / "projects.json", content);
    EXPECT_TRUE(load_projects(dir / "projects.json").empty()) << name;
  }
}

TEST(Projects, AnUnreadableListIsKeptAsideNotErased) {
  TempDir dir;
  const auto file = dir / "projects.json";
  const std::string damaged = R"([{"id":"a","name":"A","path":"/a"}])";
  write_text(file, damaged);
  // The save succeeds even though the old content can't be used; the new list starts with this
  // project alone, and the old bytes live on under the "unreadable-1" name.
  ASSERT_TRUE(save_project(file, anna()));
  EXPECT_EQ(load_projects(file), std::vector<Project>{anna()});
  EXPECT_EQ(read_text(dir / "projects.json.unreadable-1"), damaged);

  // A folder where the file should be can't be read either.
  TempDir other;
  // The inner folder makes the directory non-empty, which shows that it is moved aside with its
  // contents and not emptied or removed.
  std::filesystem::create_directories(other / "projects.json" / "inside");
  ASSERT_TRUE(save_project(other / "projects.json", cafe()));
  EXPECT_EQ(load_projects(other / "projects.json"), std::vector<Project>{cafe()});
  EXPECT_TRUE(std::filesystem::is_directory(other / "projects.json.unreadable-1" / "inside"));
}

TEST(Projects, SavingFailsWithTheSystemsMessageWhenTheFolderCantBeMade) {
  TempDir dir;
  // A regular file stands where the parent folder would have to be, so no folder can be created
  // there, and the file must survive the attempt.
  write_text(dir / "blocker", "a file");
  auto saved = save_project(dir / "blocker" / "projects.json", anna());
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(read_text(dir / "blocker"), "a file");
}

// A save reads, changes and rewrites the whole file, so two that overlapped without exclusion
// could both start from the same list, and the later write would lose the earlier project. Six
// threads saving eight distinct paths each must leave 6 × 8 = 48 records.
TEST(Projects, OverlappingSavesLoseNoProject) {
  TempDir dir;
  const auto file = dir / "projects.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        const auto id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(save_project(file, {id, id, "/p/" + id, std::nullopt, 1}));
      }
    });
  // The threads use `file` by reference and the count is final only once they have ended, so the
  // joins must come before the load.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_projects(file).size(), 48u);
}

}  // namespace
}  // namespace quillmere::workspace
