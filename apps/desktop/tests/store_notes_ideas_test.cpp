// Store notes (the merge of a saved list, the brief, the checkpoints and the
// refusal during a turn), store ideas over small fixture themes, and the
// store summary over a cached profile.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "commands/agent_commands.h"
#include "commands/agent_state.h"
#include "commands/store_commands.h"
#include "dispatch_fixture.h"
#include "loopback_page.h"
#include "preview.h"
#include "quillmere/testing/git_sandbox.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/store_profile.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::GitSandbox;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using workspace::Note;

// The present in these tests, in seconds. It differs from the default time of 100 in note(), so a
// note stamped anew can be told from one that kept its old time.
constexpr std::uint64_t kNow = 1'760'000'000;

// The given function runs at each clock read, so a test can return a fixed time, step the time
// forward, or act in the middle of a command at the moment it asks for the time.
CommandServices services_reading(std::function<std::uint64_t()> seconds) {
  CommandServices services;
  services.clock = std::make_shared<ReadingClock>(std::move(seconds));
  return services;
}

// The defaults for by and at, "ai" and 100, are unlike the "you" and kNow that a merge stamps on a
// new or edited note. An expected row can thus show whether a note was kept or rewritten.
Note note(std::string id, std::string text, std::string kind = "preference", std::string by = "ai",
          std::uint64_t at = 100) {
  // Filled by position, and the first four fields are all strings: a change in the order of Note's
  // fields could still compile here and swap their values.
  return Note{std::move(id), std::move(text), std::move(kind), std::move(by), at};
}

// The counter starts again with each call, so the first id handed out in a row is "fresh1"
// whatever the rows before it did.
std::vector<Note> merge(const std::vector<Note>& stored, const std::vector<Note>& incoming) {
  int fresh = 0;
  return merge_saved_notes(stored, incoming, kNow, [&] { return "fresh" + std::to_string(++fresh); });
}

TEST(MergeSavedNotes, Cases) {
  const std::vector<Note> stored = {note("a1", "Likes green", "brand"), note("b2", "Ships from Lisbon")};
  // Longer than the limit on a note's text: the row that uses it expects the first 240 of these
  // 300 characters.
  const std::string long_text(300, 'x');
  // The incoming list replaces the stored one: a stored note that isn't sent back is gone, as b2
  // is in the row with the edited text. The stored notes serve only to decide whether an incoming
  // note keeps its author and time.
  const struct {
    std::string name;
    std::vector<Note> incoming;
    std::vector<Note> expected;
  } cases[] = {
      {"unchanged keeps author and time", stored, stored},
      {"edited text: same id, by you, now",
       {note("a1", "Likes  dark green", "brand", "ai", 100)},
       {note("a1", "Likes dark green", "brand", "you", kNow)}},
      {"kind alone changed", {note("b2", "Ships from Lisbon", "built")}, {note("b2", "Ships from Lisbon", "built", "you", kNow)}},
      {"empty id gets a fresh one; an own id is kept; incoming by and at ignored",
       {note("", "New one", "brand", "ai", 5), note("mine", "Also new", "preference", "ai", 5)},
       {note("fresh1", "New one", "brand", "you", kNow), note("mine", "Also new", "preference", "you", kNow)}},
      {"white space only dropped; long cut; breaks squashed",
       {note("w", " \t\n "), note("l", long_text), note("s", "  one\ttwo\r\nthree  ")},
       {note("l", std::string(240, 'x'), "preference", "you", kNow), note("s", "one two three", "preference", "you", kNow)}},
      {"repeat by case and punctuation: first wins",
       {note("a1", "Likes green", "brand"), note("z", "likes, GREEN!")},
       {note("a1", "Likes green", "brand", "ai", 100)}},
      {"unknown kinds become preference",
       {note("k", "Brand voice", "Brand"), note("m", "Other", "misc")},
       {note("k", "Brand voice", "preference", "you", kNow), note("m", "Other", "preference", "you", kNow)}},
      {"a stored note whose kind isn't allowed is rewritten",
       {note("q", "Quirky", "misc")},
       {note("q", "Quirky", "preference", "you", kNow)}},
  };
  // The last row needs a stored note with a kind outside the allowed ones. The other rows can
  // share this list, since a stored note missing from the incoming list leaves no trace in the
  // result.
  std::vector<Note> stored_with_odd_kind = stored;
  stored_with_odd_kind.push_back(note("q", "Quirky", "misc"));
  for (const auto& c : cases) EXPECT_EQ(merge(stored_with_odd_kind, c.incoming), c.expected) << c.name;

  std::vector<Note> many;
  // The numbers keep the texts distinct, so none is dropped as a repeat and only the limit on the
  // count shortens the list.
  for (int i = 0; i < 35; ++i) many.push_back(note("p" + std::to_string(i), "Preference " + std::to_string(i)));
  auto kept = merge({}, many);
  ASSERT_EQ(kept.size(), 30u);
  // The earliest notes go first: 35 sent less 30 kept drops p0 to p4.
  EXPECT_EQ(kept.front().id, "p5");
  std::vector<Note> built;
  for (int i = 0; i < 35; ++i) built.push_back(note("b" + std::to_string(i), "Built " + std::to_string(i), "built"));
  for (int i = 0; i < 5; ++i) built.push_back(note("r" + std::to_string(i), "Brand " + std::to_string(i), "brand"));
  kept = merge({}, built);
  // Built notes have a limit of their own, 12, which applies although the 17 notes left in all are
  // well under 30. The five brand notes don't count towards it.
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const Note& n) { return n.kind == "built"; }), 12);
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const Note& n) { return n.kind == "brand"; }), 5);
  // Again the latest stay: 35 built notes less 12 kept drops b0 to b22.
  EXPECT_EQ(kept.front().id, "b23");
}

// Git logs the newest commit first, so front() is the latest checkpoint and "Start" comes last.
std::vector<std::string> subjects(const GitSandbox& git) {
  std::vector<std::string> lines;
  std::istringstream log(git.git_ok({"log", "--format=%s"}));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// A project folder with one checkpoint, "Start".
void init_repo(const GitSandbox& git) {
  git.write("layout/theme.liquid", "<html></html>");
  // Naming the branch keeps the fixture independent of the default branch set on the machine that
  // runs the tests.
  git.git_ok({"init", "-q", "-b", "main"});
  git.git_ok({"add", "-A"});
  // The identity is given for this one command, since git refuses to commit without one and the
  // machine may have none set.
  git.git_ok({"-c", "user.name=T", "-c", "user.email=t@x", "commit", "-qm", "Start"});
}

TEST(SaveStoreNotes, CheckpointsOutsideChangesThenTheNotesAndTheBrief) {
  GitSandbox git;
  init_repo(git);
  // Left uncommitted, so the save finds a change that isn't its own and has to put it in a
  // separate checkpoint before writing the notes.
  git.write("sections/extra.liquid", "outside");
  const CommandServices settings = services_reading([] { return kNow; });
  RunningTurns running;

  workspace::StoreNotes incoming;
  // The spaces show that trimming comes before the cut: cutting to 2000 first would count the two
  // leading spaces and leave only 1998 letters.
  incoming.brief = "  " + std::string(2500, 'b') + "  ";
  incoming.notes = {note("", "Warm colours", "brand", "ai", 1)};
  auto saved = save_store_notes_and_brief(settings, running, "p-1", git.project(), incoming);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->brief, std::string(2000, 'b'));
  ASSERT_EQ(saved->notes.size(), 1u);
  // The note was sent with an empty id, so this one was made by the save.
  EXPECT_EQ(saved->notes[0].id.size(), 10u);
  EXPECT_EQ(saved->notes[0].by, "you");
  EXPECT_EQ(read_text(git.project() / ".quillmere/brief.md"), std::string(2000, 'b'));
  // Read from the end: the outside change is committed before the notes, so undoing the notes'
  // checkpoint wouldn't take the merchant's own edit with it.
  EXPECT_EQ(subjects(git), (std::vector<std::string>{"Updated store notes", "Changes made outside Quillmere", "Start"}));

  // Saved back unchanged: no author or time changes, nothing to commit.
  incoming.notes = saved->notes;
  incoming.brief = saved->brief;
  auto again = save_store_notes_and_brief(settings, running, "p-1", git.project(), incoming);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->notes, saved->notes);
  // A save that changes nothing adds no checkpoint, so the count stays at the three from the first
  // save.
  EXPECT_EQ(subjects(git).size(), 3u);

  // An empty brief deletes brief.md.
  incoming.brief = " \n ";
  // A brief of white space only counts as empty once trimmed. The notes are sent as before, so the
  // removed brief is the only change behind the fourth commit.
  ASSERT_TRUE(save_store_notes_and_brief(settings, running, "p-1", git.project(), incoming));
  EXPECT_FALSE(fs::exists(git.project() / ".quillmere/brief.md"));
  EXPECT_EQ(subjects(git).front(), "Updated store notes");
  EXPECT_EQ(subjects(git).size(), 4u);
}

TEST(SaveStoreNotes, IsRefusedDuringTheAgentsTurnBeforeAnythingIsWritten) {
  GitSandbox git;
  init_repo(git);
  // An uncommitted file makes a late refusal visible: if the save made its checkpoint before
  // asking whether the project is busy, this half-written file would be committed and a second
  // subject would appear below.
  git.write("sections/half-done.liquid", "the agent is still writing this");
  RunningTurns running;
  // Marks the project as held by a turn, which is why the refusal speaks of the agent and not of a
  // deploy.
  ASSERT_TRUE(running.insert("p-1"));
  workspace::StoreNotes incoming{"A brief", {note("", "Warm colours")}};
  auto refused = save_store_notes_and_brief(CommandServices{}, running, "p-1", git.project(), incoming);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Wait for the agent to finish this turn.");
  EXPECT_FALSE(fs::exists(git.project() / ".quillmere"));
  EXPECT_EQ(subjects(git), std::vector<std::string>{"Start"});
  // Another project's turn doesn't hold this one up.
  EXPECT_TRUE(save_store_notes_and_brief(CommandServices{}, running, "p-2", git.project(), incoming));
}

// The save holds the project from its first write to its commit: a turn or a
// deploy asking in the middle is refused, and the project is free after.
TEST(SaveStoreNotes, HoldsTheProjectWhileItWrites) {
  GitSandbox git;
  init_repo(git);
  RunningTurns running;
  // A claim answers with the holder that refused it, or with nothing when it succeeds. An empty
  // value after the save would therefore mean that the claim got through, or that the clock was
  // never read.
  std::optional<ProjectClaim> turn_refused_by, deploy_refused_by;
  // Read between the outside changes' checkpoint and the notes' write.
  const CommandServices settings = services_reading([&] {
    // Both claims are made from inside the save's own clock read, which places them in the middle
    // of the save without a second thread or any waiting.
    turn_refused_by = running.claim("p-1", ProjectClaim::Turn);
    deploy_refused_by = running.claim("p-1", ProjectClaim::Deploy);
    return kNow;
  });
  workspace::StoreNotes incoming{"A brief", {note("", "Warm colours")}};
  ASSERT_TRUE(save_store_notes_and_brief(settings, running, "p-1", git.project(), incoming));
  EXPECT_EQ(turn_refused_by, ProjectClaim::Change) << "a turn could start in the middle of the save";
  EXPECT_EQ(deploy_refused_by, ProjectClaim::Change) << "a deploy could start in the middle of the save";
  // Shows two things: the save gave up its claim at the end, and the two refused claims left
  // nothing behind.
  EXPECT_TRUE(running.empty());
  EXPECT_EQ(project_busy_text(ProjectClaim::Change), CHANGE_RUNNING_TEXT);

  // A deploy holding the project refuses the save with its own words.
  ASSERT_FALSE(running.claim("p-1", ProjectClaim::Deploy));
  auto refused = save_store_notes_and_brief(CommandServices{}, running, "p-1", git.project(), incoming);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Wait for the deploy to finish.");
  // A refused save must not release a claim it never got, or a turn could start while the deploy
  // is still running.
  EXPECT_EQ(running.holder("p-1"), ProjectClaim::Deploy);
}

TEST(StoreNotesCommands, WireFormAndRefusedShapes) {
  DispatchApp app;
  GitSandbox git;
  init_repo(git);
  app.add_project("p-1", git.project());
  app.within([&] {
    // A complete note from which the bad ones are made, each with one thing wrong, so a refusal
    // can be put down to that one thing.
    const json note_json = {{"id", ""}, {"text", "Warm colours"}, {"kind", "brand"}, {"by", "ai"}, {"at", 1}};
    json missing_at = note_json;
    missing_at.erase("at");
    json fractional_at = note_json;
    fractional_at["at"] = 3.5;
    // In order: a note without its time, a time that isn't a whole number, a missing brief, and a
    // note with nothing but an id.
    for (const auto& bad : {json{{"brief", ""}, {"notes", {missing_at}}}, json{{"brief", ""}, {"notes", {fractional_at}}},
                            json{{"notes", json::array()}}, json{{"brief", ""}, {"notes", {{{"id", "x"}}}}}}) {
      // The outer "notes" is the command's argument and holds the brief together with the inner
      // "notes", the list itself. The error text names the outer one.
      auto answer = app.call("store_notes_save", {{"projectId", "p-1"}, {"notes", bad}});
      EXPECT_FALSE(answer.ok) << bad.dump();
      EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `notes` for command `store_notes_save`"))
          << answer.value;
    }
    // The arguments are checked before the save begins: no folder is made and no checkpoint is
    // added for any of the four shapes.
    EXPECT_FALSE(fs::exists(git.project() / ".quillmere"));
    EXPECT_EQ(subjects(git), std::vector<std::string>{"Start"});

    // An unknown key such as "extra" is let through, while a missing or mistyped one is refused.
    auto saved = app.call("store_notes_save",
                          {{"projectId", "p-1"}, {"notes", {{"brief", "Hi"}, {"notes", {note_json}}, {"extra", 1}}}});
    ASSERT_TRUE(saved.ok) << saved.value;
    const auto listed = app.call("store_notes", {{"projectId", "p-1"}});
    ASSERT_TRUE(listed.ok) << listed.value;
    // The save answers with the notes as stored, made-up id and time included, so a later read
    // gives the same value.
    EXPECT_EQ(listed.value, saved.value);
    EXPECT_EQ(listed.value.begin().key(), "brief");
    EXPECT_EQ(listed.value["notes"][0]["text"], "Warm colours");
    EXPECT_EQ(app.call("store_notes", {{"projectId", "nobody"}}).value, "unknown project");
  });
}

// --- store ideas ---------------------------------------------------------------

std::vector<std::string> idea_titles(const fs::path& folder) {
  // Titles stay in the order store_ideas gives them, so the comparisons below check the ranking as
  // well as the choice.
  std::vector<std::string> titles;
  for (const auto& idea : store_ideas(folder)) titles.push_back(idea["title"]);
  return titles;
}

// These titles stand in rank order. The row names below refer to them by number, with this one as
// idea 1 and the sticky header as idea 5.
const std::string kReviews = "Show customer reviews on your home page";
const std::string kShipping = "Answer shipping and returns questions on product pages";
const std::string kSize = "Add a size guide";
const std::string kOffer = "Put an offer in your announcement bar";
const std::string kSticky = "Keep the menu and cart in view";
const std::string kTemplate = "Replace the template text on your home page";

// Writes the cached profile where the code under test looks for it, dated kNow. Both the ideas and
// the summary tests use it, and the types keep the order given.
void write_profile_types(const fs::path& folder, std::vector<std::pair<std::string, std::uint64_t>> types) {
  workspace::StoreProfile profile;
  profile.fetched_at = kNow;
  profile.product_types = std::move(types);
  write_text(folder / ".quillmere/store-profile.json", workspace::store_profile_to_json(profile));
}

TEST(StoreIdeas, EachIdeaByItsFixture) {
  // The spaces around the colon are deliberate: a search for the setting as compact text would
  // miss it.
  const std::string header_sticky_spaced = R"({"sections":{"h":{"type":"header","settings":{"sticky_header_type" :  "none"}}}})";
  const struct {
    std::string name;
    // Only these files exist in the row's project. An idea whose file is absent isn't offered,
    // which lets a row with just templates/index.json test idea 1 without idea 2 turning up.
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::uint64_t>> types;  // empty: no profile
    // At most three ideas come back, the highest ranked first. In the fresh theme row the welcome
    // text, the sticky setting and the template phrase would also earn ideas, but the first three
    // fill the list.
    std::vector<std::string> ideas;
  } cases[] = {
      {"a review section in any case",
       {{"templates/index.json", R"({"sections":{"a":{"type":"Customer-Reviews"}}})"}}, {}, {}},
      {"a testimonial block deep inside",
       {{"templates/index.json", R"({"sections":{"a":{"type":"x","blocks":{"b":{"type":"TESTIMONIAL"}}}}})"}}, {}, {}},
      {"no reviews: idea 1", {{"templates/index.json", R"({"sections":{}})"}}, {}, {kReviews}},
      {"delivery in a label", {{"templates/product.json", R"(/* c */ {"settings":{"label":"Delivery"}})"}}, {}, {}},
      {"no shipping words: idea 2", {{"templates/product.json", R"({"sections":{}})"}}, {}, {kShipping}},
      {"T-Shirts without size: idea 3",
       {{"templates/product.json", R"({"sections":{},"x":"shipping"})"}}, {{"Mugs", 3}, {"T-Shirts", 2}}, {kSize}},
      {"T-Shirts with Size", {{"templates/product.json", R"({"x":"Shipping","label":"Size"})"}}, {{"T-Shirts", 2}}, {}},
      {"welcome in the header and a spaced sticky setting",
       {{"sections/header-group.json", R"({"a":{"text":"WELCOME to our store"}})"}}, {}, {kOffer}},
      {"sticky none with spaces", {{"sections/header-group.json", header_sticky_spaced}}, {}, {kSticky}},
      {"template phrases", {{"templates/index.json", R"({"sections":{"a":{"type":"testimonials","t":"Image banner"}}})"}},
       {}, {kTemplate}},
      {"no templates folder: at most 4 and 5",
       {{"sections/header-group.json", R"({"t":"Welcome to our store","sticky_header_type":"none"})"}},
       {{"Shirt", 1}},
       {kOffer, kSticky}},
      {"a fresh theme gets only 1 to 3",
       {{"templates/index.json", R"({"sections":{"a":{"type":"image-banner","t":"Talk about your brand"}}})"},
        {"templates/product.json", R"({"sections":{}})"},
        {"sections/header-group.json", R"({"t":"Welcome to our store","sticky_header_type":"none"})"}},
       {{"Apparel", 4}},
       {kReviews, kShipping, kSize}},
      {"unparsable templates fail their tests", {{"templates/index.json", "{"}, {"templates/product.json", "\xff"}},
       {{"Shirt", 1}}, {}},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so no file or profile from one row can affect the next.
    TempDir project;
    quillmere::testing::write_tree(project.path(), c.files);
    if (!c.types.empty()) write_profile_types(project.path(), c.types);
    EXPECT_EQ(idea_titles(project.path()), c.ideas) << c.name;
  }
  TempDir project;
  write_text(project / "sections/header-group.json", R"({"t":"Welcome to our store"})");
  const auto ideas = store_ideas(project.path());
  ASSERT_EQ(ideas.size(), 1u);
  // Compares the whole text, so the order of the keys and the escaped quotes are fixed along with
  // the wording.
  EXPECT_EQ(ideas[0].dump(),
            R"({"title":"Put an offer in your announcement bar","why":"The bar at the top is the first thing shoppers read; \"Welcome to our store\" sells nothing.","prompt":"Change the announcement bar to promote an offer, like free shipping over a sensible amount, in our store's voice."})");
}

// --- store summary ----------------------------------------------------------------

TEST(StoreSummary, FromTheProfileThere) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::uint64_t>> types;
    // Either the first product type, trimmed and in lower case, or JSON null when that leaves
    // nothing or more than 24 characters.
    json sells;
  } cases[] = {
      {"a trailing space and capitals", {{"T-Shirts ", 3}, {"Hats", 1}}, "t-shirts"},
      {"full lower-casing", {{"ÉPICES", 2}}, "épices"},
      {"24 characters", {{std::string(24, 'A'), 1}}, std::string(24, 'a')},
      {"25 characters", {{std::string(25, 'a'), 1}}, nullptr},
      {"only spaces", {{"   ", 1}}, nullptr},
      {"no types", {}, nullptr},
  };
  // Ten seconds after the profile's date, so the cached file is recent and the summary can be
  // built from it alone.
  const CommandServices settings = services_reading([] { return kNow + 10; });
  for (const auto& c : cases) {
    TempDir project;
    // Unlike in the ideas test, a row without types still gets a profile, so the answer is an
    // object with a null "sells" and not null as a whole.
    write_profile_types(project.path(), c.types);
    const workspace::Project record{"p", "p", project.path().string(), std::nullopt, 1};
    const auto answer = store_summary(settings, record, false);
    // Comparing the dumped text also fixes the order of the keys, "name" before "sells".
    EXPECT_EQ(answer.dump(), (nlohmann::ordered_json{{"name", ""}, {"sells", c.sells}}).dump()) << c.name;
  }
  // No store, no preview and no file: nothing fetched, null.
  TempDir empty;
  EXPECT_TRUE(store_summary(settings, {"p", "p", empty.path().string(), std::nullopt, 1}, false).is_null());
  // Asking for a summary must not create the folder when there is nothing to store.
  EXPECT_FALSE(fs::exists(empty / ".quillmere"));
}

// store_summary reads the dev server only when the preview shows this
// project's own, as agent_send does; the label goes when that server's
// terminal ends. The dev server stands in through the profile client's
// address mapping, so no real port is taken.
TEST(StoreSummary, AsksTheDevServerOnlyWhenItIsThisProjects) {
  shopify::test::LoopbackPage dev_server(shopify::test::page(200, R"({"products":[]})"));
  DispatchApp app;
  TempDir folder;
  app.add_project("shop-1", folder.path());
  auto settings = app.app->state<CommandServices>();
  const std::string url = dev_server.url();  // "http://127.0.0.1:<port>/"
  const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  settings->store.profile_http.connect_to = {"127.0.0.1:9292:127.0.0.1:" + port};
  // Each call finds the profile a day old, so each builds it again.
  auto clock = std::make_shared<std::atomic<std::uint64_t>>(kNow);
  // fetch_add returns the old value and then moves on by two days, so each clock read is 172,800
  // seconds after the one before.
  settings->clock = std::make_shared<ReadingClock>([clock] { return clock->fetch_add(2 * 86'400); });
  auto server = app.app->state<PreviewServer>();
  ASSERT_TRUE(server);
  // The channel of this project's theme dev terminal, as pty_spawn wraps it.
  int sent = 0;
  auto terminal = clearing_served_project_on_exit(server, "shop-1", [&sent](const std::string&) { return ++sent > 0; });
  // The rows build on each other and must run in this order: the third relies on the label set by
  // the second, and the fourth removes that same label.
  const struct {
    const char* what;
    std::function<void()> before;
    bool asked;
  } cases[] = {
      {"another project's server", [&] { server->set_served_project("shop-2"); }, false},
      {"this project's server", [&] { server->set_served_project("shop-1"); }, true},
      {"its output goes on", [&] { EXPECT_TRUE(terminal(R"({"type":"data","data":"x"})")); }, true},
      {"its terminal ended", [&] { EXPECT_TRUE(terminal(R"({"type":"exit","code":1})")); }, false},
  };
  app.within([&] {
    // The preview shows the same address throughout, so only the label of the served project can
    // decide whether the server is asked.
    ASSERT_TRUE(
        app.shell->fake_window("main")->add_child_webview({.label = "preview", .url = "http://127.0.0.1:9292/"}));
    for (const auto& c : cases) {
      c.before();
      // The server's count runs on through all the rows, so each row compares it with the count
      // just before its own call.
      const int before = dev_server.requests();
      auto answer = app.call("store_summary", {{"projectId", "shop-1"}});
      EXPECT_TRUE(answer.ok) << c.what << ": " << answer.value;
      EXPECT_EQ(dev_server.requests() > before, c.asked) << c.what;
    }
  });
  // One data message and one exit message: the wrapper passes both on, even the one that makes it
  // clear the label.
  EXPECT_EQ(sent, 2) << "the terminal's messages must still reach its channel";
  // Another project's terminal ending leaves this project's label alone.
  server->set_served_project("shop-1");
  clearing_served_project_on_exit(server, "shop-2", nullptr)(R"({"type":"exit","code":0})");
  EXPECT_EQ(server->served_project(), "shop-1");
}

}  // namespace
}  // namespace quillmere::desktop
