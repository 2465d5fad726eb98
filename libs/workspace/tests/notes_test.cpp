/*
 * Covers the notes, the brief and the store profile that a project keeps in its .quillmere folder,
 * each test working in a temporary folder. load_store_notes returns notes and brief together and
 * gives empty values where a file is absent or unusable, so the tests tell bad input from good by
 * what comes back. The rules for pruning notes and for shortening and comparing texts are tested
 * on values in memory first. They are then seen at work through record_built_note, which reads the
 * list, adds to it and writes it back.
 */
#include "quillmere/workspace/notes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <set>
#include <thread>

#include "golden.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/store_profile.h"

namespace quillmere::workspace {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// The id is made from the time, so at = 7 gives "id7" and notes made with the same time share an
// id. A test that needs distinct ids has to pass distinct times.
Note note(std::string text, std::string kind = "preference", std::uint64_t at = 1) {
  return Note{"id" + std::to_string(at), std::move(text), std::move(kind), "ai", at};
}

// Keeps the order and drops the other fields, so a list can be compared without knowing its random
// ids.
std::vector<std::string> texts(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.text);
  return out;
}

// The curly quotes, the dash, the straight quotes and the backslash show which characters are
// escaped in the file and which are written as they are. The golden file holds exactly these
// notes, so the two have to change together.
const std::vector<Note> kGoldenNotes = {
    {"aBcD012345", "Prefers “warm” colours – no neon", "preference", "you", 1700000000},
    {"Zz-_yY9876", "Added a \"Shop now\" button\\link", "built", "ai", 1700000200},
};

TEST(NotesFile, IsWrittenAsTheGoldenFileAndReadBack) {
  TempDir project;
  ASSERT_TRUE(save_store_notes(project.path(), kGoldenNotes));
  EXPECT_EQ(read_text(project / ".quillmere/notes.json"), testing::golden("notes.json"));
  EXPECT_EQ(load_store_notes(project.path()).notes, kGoldenNotes);

  // An empty list is written as a file with empty brackets, whereas an empty brief removes its
  // file.
  ASSERT_TRUE(save_store_notes(project.path(), {}));
  EXPECT_EQ(read_text(project / ".quillmere/notes.json"), "[]");
}

// A single bad note empties the whole list: in the third row the good note is lost along with the
// one that has no time. The later rows have a negative time, a fraction, a repeated key, a number
// as text, content after the list, an object instead of a list and a byte order mark.
TEST(NotesFile, ExtraKeysAreIgnoredAndAnyOtherFlawMeansNoNotes) {
  const std::string good = R"({"id":"a","text":"t","kind":"brand","by":"you","at":3})";
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"[" + good + "]", 1},
      {R"([{"id":"a","text":"t","kind":"brand","by":"you","at":3,"extra":{"x":1}}])", 1},
      {"[" + good + R"(,{"id":"b","text":"t","kind":"brand","by":"you"}])", 0},
      {R"([{"id":"a","text":"t","kind":"brand","by":"you","at":-3}])", 0},
      {R"([{"id":"a","text":"t","kind":"brand","by":"you","at":3.5}])", 0},
      {R"([{"id":"a","text":"t","kind":"brand","by":"you","at":3,"at":4}])", 0},
      {R"([{"id":"a","text":7,"kind":"brand","by":"you","at":3}])", 0},
      {"[" + good + "] []", 0},
      {"{}", 0},
      {"\xEF\xBB\xBF[]", 0},
  };
  for (const auto& [content, count] : cases) {
    TempDir project;
    write_text(project / ".quillmere/notes.json", content);
    EXPECT_EQ(load_store_notes(project.path()).notes.size(), count) << content;
  }
}

TEST(NotesFile, AnUnreadableFileIsKeptAsideBeforeASave) {
  TempDir project;
  // The note has no time, so the list loads as empty. Adding a note to that empty list and saving
  // would wipe out the merchant's words.
  const std::string damaged = R"([{"id":"a","text":"The merchant's words","kind":"brand","by":"you"}])";
  write_text(project / ".quillmere/notes.json", damaged);
  EXPECT_TRUE(load_store_notes(project.path()).notes.empty());
  record_built_note(project.path(), "Added a size chart to the product page.", 50);
  // The old bytes are found unchanged under the new name, and notes.json starts again with just
  // the new note.
  EXPECT_EQ(read_text(project / ".quillmere/notes.json.unreadable-1"), damaged);
  EXPECT_EQ(texts(load_store_notes(project.path()).notes),
            std::vector<std::string>{"Added a size chart to the product page."});
}

TEST(NotesFile, SavingFailsWhenTheFolderCantBeMade) {
  TempDir project;
  // A plain file already has the name of the folder, so the folder can't be created. The save must
  // report this with a message and not pass as done.
  write_text(project / ".quillmere", "a file in the way");
  auto saved = save_store_notes(project.path(), kGoldenNotes);
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

TEST(NotesFile, OverlappingWritersOfOneProjectLoseNoNote) {
  TempDir project;
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while earlier threads are running. The
  // project is captured by reference, so the threads must be joined before it goes out of scope.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(update_store_notes(project.path(), [&](std::vector<Note>& notes) {
          notes.push_back(note("note " + std::to_string(t) + "/" + std::to_string(i)));
          return true;
        }));
    });
  for (auto& thread : threads) thread.join();
  // Six threads with five notes each make 30, which is also how many notes of kinds other than
  // "built" prune_notes keeps.
  EXPECT_EQ(load_store_notes(project.path()).notes.size(), 30u);
}

// The notes, the brief and the store profile are the project's own files:
// one that is a link (to a file outside, or a linked .quillmere folder) or a
// FIFO is read as absent, at once, and a save never goes through the link.
TEST(ProjectDataFiles, AreNeverReadOrWrittenThroughALinkOrAFifo) {
  // The files behind the links are valid ones. An empty result further down can then be put down
  // to the link and not to bad content.
  TempDir outside;
  ASSERT_TRUE(save_store_notes(outside.path(), kGoldenNotes));
  ASSERT_TRUE(save_brief(outside.path(), "Calm and earthy."));
  write_text(outside / ".quillmere/store-profile.json", store_profile_to_json(StoreProfile{}));
  const auto outside_notes = read_text(outside / ".quillmere/notes.json");
  ASSERT_TRUE(load_store_profile(outside.path()));

  struct Row {
    std::string name;
    // Gets the path of .quillmere before anything exists there, so each row can make it a folder
    // or a link.
    std::function<void(const fs::path&)> setup;
  };
  const std::vector<Row> rows = {
      {"linked files",
       [&](const fs::path& data) {
         fs::create_directories(data);
         for (const auto* name : {"notes.json", "brief.md", "store-profile.json"}) {
           fs::create_symlink(outside / ".quillmere" / name, data / name);
         }
       }},
      {"linked folder", [&](const fs::path& data) { fs::create_directory_symlink(outside / ".quillmere", data); }},
      {"FIFOs",
       [&](const fs::path& data) {
         fs::create_directories(data);
         for (const auto* name : {"notes.json", "brief.md", "store-profile.json"}) {
           // Opening a FIFO to read normally waits until someone opens it to write, which nobody
           // does here. A plain open would hang the test instead of failing it.
           ASSERT_EQ(::mkfifo((data / name).c_str(), 0644), 0);
         }
       }},
  };
  for (const auto& row : rows) {
    TempDir project;
    row.setup(project / ".quillmere");
    const auto loaded = load_store_notes(project.path());
    EXPECT_TRUE(loaded.notes.empty()) << row.name;
    EXPECT_EQ(loaded.brief, "") << row.name;
    EXPECT_FALSE(load_store_profile(project.path())) << row.name;
    (void)save_store_notes(project.path(), {note("Mine")});
    (void)save_brief(project.path(), "Mine");
    // The results of the two saves are ignored on purpose, since a save may refuse or put a file
    // of its own in place of the link. What matters is that the files outside keep their bytes.
    EXPECT_EQ(read_text(outside / ".quillmere/notes.json"), outside_notes) << row.name;
    EXPECT_EQ(read_text(outside / ".quillmere/brief.md"), "Calm and earthy.") << row.name;
  }
}

TEST(Brief, IsReadTrimmedAndCutTo2000Characters) {
  TempDir project;
  EXPECT_EQ(load_store_notes(project.path()).brief, "");
  std::string long_brief;
  // This makes 3000 characters in 4500 bytes, because é takes two bytes in UTF-8. A limit counted
  // in bytes would give another length than 2000 characters.
  for (int i = 0; i < 1500; ++i) long_brief += "é ";
  write_text(project / ".quillmere/brief.md", "\n\n \t" + long_brief);
  const auto brief = load_store_notes(project.path()).brief;
  EXPECT_EQ(text::char_count(brief), 2000u);
  EXPECT_TRUE(brief.starts_with("é é"));
  // The 2000 characters are a thousand pairs of é and a space, so the last one is a space. It is
  // still there, which shows that trimming comes before the cut and is not repeated after it.
  EXPECT_TRUE(brief.ends_with(" "));

  write_text(project / ".quillmere/brief.md", "bad \xFF bytes");
  // A brief that is not valid UTF-8 is treated as absent and not repaired.
  EXPECT_EQ(load_store_notes(project.path()).brief, "");
}

TEST(Brief, IsWrittenTrimmedWithoutAFinalLineBreakAndRemovedWhenEmpty) {
  TempDir project;
  ASSERT_TRUE(
      save_brief(project.path(), "\n  Handmade ceramics from Lisbon.\n\nTone: warm, honest — never pushy.\n\n"));
  EXPECT_EQ(read_text(project / ".quillmere/brief.md"), testing::golden("brief.md"));
  EXPECT_EQ(load_store_notes(project.path()).brief, testing::golden("brief.md"));

  ASSERT_TRUE(save_brief(project.path(), std::string(2500, 'b')));
  EXPECT_EQ(read_text(project / ".quillmere/brief.md"), std::string(2000, 'b'));

  ASSERT_TRUE(save_brief(project.path(), " \n\t "));
  EXPECT_FALSE(fs::exists(project / ".quillmere/brief.md"));
  // Removing a brief that is already gone counts as success.
  EXPECT_TRUE(save_brief(project.path(), ""));
}

// Notes of kind "built" and all the others have separate limits, so many of one kind can't push
// out the other.
TEST(NotePruning, KeepsTheNewest30OthersAnd12BuiltInTheirOrder) {
  std::vector<Note> notes;
  for (std::uint64_t i = 1; i <= 30; ++i) notes.push_back(note("pref", "preference", i));
  for (std::uint64_t i = 31; i <= 42; ++i) notes.push_back(note("built", "built", i));
  notes.push_back(note("built", "built", 43));
  // The 30 preferences fit their limit, but there are 13 built notes for 12 places. The oldest of
  // them, 31, goes, so 42 notes remain and the first built one, at index 30, is 32.
  prune_notes(notes);
  ASSERT_EQ(notes.size(), 42u);
  EXPECT_EQ(notes.front().at, 1u);
  EXPECT_EQ(notes[30].at, 32u);

  std::vector<Note> mixed;
  for (std::uint64_t i = 1; i <= 35; ++i) mixed.push_back(note("p", i % 7 == 0 ? "brand" : "Built", i));
  for (std::uint64_t i = 36; i <= 40; ++i) mixed.push_back(note("b", "built", i));
  // The first 35 notes are not of kind "built", so 1 to 5 are dropped and 6 comes first. The five
  // built ones are under their limit, which leaves 30 + 5 = 35.
  prune_notes(mixed);
  ASSERT_EQ(mixed.size(), 35u);
  EXPECT_EQ(mixed.front().at, 6u);  // "Built" isn't "built": it counts with the others
  EXPECT_EQ(mixed.back().at, 40u);
}

TEST(RandomToken, Is43UrlSafeCharactersAndNoteIdsAreTen) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto token = random_token();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
    EXPECT_EQ(new_note_id().size(), 10u);
  }
  // A set keeps equal tokens once, so a repeat would make it smaller than the 200 rounds.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(NoteText, SquashesWhitespaceAndCutsByCharacters) {
  // Tabs, line breaks, the no-break space and the wide ideographic space all count as whitespace.
  // A run of them becomes one space, and none is left at the ends.
  EXPECT_EQ(squash_whitespace("  a\t\tb\r\n c \u00A0 d\u3000", 100), "a b c d");
  EXPECT_EQ(squash_whitespace(" \n\t ", 100), "");
  EXPECT_EQ(squash_whitespace("ééé ééé", 5), "ééé é");
  // The cut comes last and nothing is trimmed after it, so the space in fourth place stays.
  EXPECT_EQ(squash_whitespace("abc def", 4), "abc ");
}

// A hyphen counts like a space, and case is ignored for accented letters too. Digits still matter,
// and a text that is merely the beginning of another is not the same note.
TEST(NoteText, SameNoteIgnoresCaseSpacesAndPunctuation) {
  EXPECT_TRUE(same_note_text("Prefers warm-colours!", "prefers  WARM colours"));
  EXPECT_TRUE(same_note_text("ÉTÉ", "été."));
  EXPECT_FALSE(same_note_text("Ships in 2 days", "Ships in 3 days"));
  EXPECT_FALSE(same_note_text("warm", "warmer"));
}

TEST(NoteText, BuiltNoteComesFromTheSummarysFirstSentence) {
  const std::string long_line(300, 'x');
  std::string long_accented;
  for (int i = 0; i < 300; ++i) long_accented += "é";
  // Markup and an opening such as "Done —" are removed and the next letter is raised, which turns
  // ß into SS. A dot inside v2.5 doesn't end the sentence, and "doneness" is not taken for "done".
  // Blank lines at the start are skipped, but a bare heading gives no note even when a full
  // sentence follows it.
  const struct {
    std::string summary;
    std::optional<std::string> note;
  } cases[] = {
      {"## **Done** — Added a `hero` banner. Then I tidied up.", "Added a hero banner."},
      {"Finished reworking the footer links", "Reworking the footer links"},
      {"All set: ok", "All set: ok"},
      {"Done! Looks great on mobile now.", std::nullopt},
      {"", std::nullopt},
      {"#  \n - * >\n  ", std::nullopt},
      {"# Hero\nAdded a new hero section with an image.", std::nullopt},
      {"done", std::nullopt},
      {"doneness of the glaze is shown", "doneness of the glaze is shown"},
      {"ALL DONE - updated the header styles", "Updated the header styles"},
      {"Great news: the cart drawer works", "The cart drawer works"},
      {"Done — ßeta banner added", "SSeta banner added"},
      {"Updated to v2.5 of the slider!", "Updated to v2.5 of the slider!"},
      {"  \r\n> - Added a size chart\r\nmore text", "Added a size chart"},
      {"Done?Really finished the grid.", "Done?Really finished the grid."},
      {long_line, std::string(200, 'x')},
      {long_accented, std::string(text::take_chars(long_accented, 200))},
  };
  for (const auto& c : cases) EXPECT_EQ(built_note_text(c.summary), c.note) << c.summary;
}

TEST(BuiltNote, IsAddedUnlessOneOfTheThreeNewestSaysIt) {
  TempDir project;
  // The opening word and the bold marks go, and the rest becomes the note. The time given is
  // stored as it is, while kind, author and id are filled in by the function.
  record_built_note(project.path(), "**Done** - Added a size chart to the product page.", 77);
  auto notes = load_store_notes(project.path()).notes;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "Added a size chart to the product page.");
  EXPECT_EQ(notes[0].kind, "built");
  EXPECT_EQ(notes[0].by, "ai");
  EXPECT_EQ(notes[0].at, 77u);
  EXPECT_EQ(notes[0].id.size(), 10u);

  // The same text in other case and punctuation is not added again...
  record_built_note(project.path(), "added a SIZE chart to the product-page!", 78);
  EXPECT_EQ(load_store_notes(project.path()).notes.size(), 1u);

  // ...unless it is the fourth newest note or older,
  ASSERT_TRUE(save_store_notes(
      project.path(), {note("Added a size chart to the product page.", "built", 1), note("one", "preference", 2),
                       note("two", "brand", 3), note("three", "preference", 4)}));
  record_built_note(project.path(), "Added a size chart to the product page.", 80);
  EXPECT_EQ(load_store_notes(project.path()).notes.size(), 5u);

  // ...or the recent match is a preference rather than something built.
  ASSERT_TRUE(save_store_notes(project.path(), {note("Added a size chart to the product page.", "preference", 1)}));
  record_built_note(project.path(), "Added a size chart to the product page.", 81);
  EXPECT_EQ(load_store_notes(project.path()).notes.size(), 2u);

  // A summary that is nothing but the opening word yields no text, so the list stays as it was.
  record_built_note(project.path(), "Done!", 82);
  EXPECT_EQ(load_store_notes(project.path()).notes.size(), 2u);
}

TEST(BuiltNote, PushesOutTheOldestBuiltNoteOnly) {
  TempDir project;
  std::vector<Note> notes;
  for (std::uint64_t i = 1; i <= 30; ++i) notes.push_back(note("pref " + std::to_string(i), "preference", i));
  for (std::uint64_t i = 31; i <= 42; ++i) notes.push_back(note("built " + std::to_string(i), "built", i));
  ASSERT_TRUE(save_store_notes(project.path(), notes));
  // Both limits are full at 30 and 12. The new note makes 13 built ones, so "built 31" leaves, the
  // total stays 42 and the new note stands last.
  record_built_note(project.path(), "Added a brand new announcement bar", 99);
  auto after = load_store_notes(project.path()).notes;
  ASSERT_EQ(after.size(), 42u);
  EXPECT_EQ(after.front().text, "pref 1");
  EXPECT_EQ(after[30].text, "built 32");
  EXPECT_EQ(after.back().text, "Added a brand new announcement bar");
}

}  // namespace
}  // namespace quillmere::workspace
