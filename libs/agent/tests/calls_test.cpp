/*
 * These tests drive execute_tool_calls with fake tool bodies, so what they check is the routing
 * around a tool: approval, the reading limit, the single question and the arguments passed on. A
 * call that needs approval puts an ApprovalEvent into the sink, whose callback settles the request
 * through the shared approvals table before emit returns; the body then runs and is recorded in
 * ran, or the call is declined. Tests therefore set the turn's mode and the answer before making a
 * call. The gate's rule and the wording of approval requests are also tested directly, without a
 * turn.
 */
#include "quillmere/agent/turn/calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/agent/tools/bodies.h"
#include "quillmere/testing/fake_host.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using protocol::AgentEvent;
using protocol::ApprovalEvent;
using protocol::Decision;
using quillmere::testing::TempDir;
using quillmere::testing::write_tree;
using tools::ChangeClass;
using tools::ToolOutput;

// Markup that loads from an outside host, which makes a change risky whatever the approval mode.
const std::string kScript = R"(<script src="https://evil.example/a.js"></script>)";
// The 64 characters that may follow the "ai-" prefix of a request id.
const std::string kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// One body call as the fakes saw it.
struct Ran {
  std::string tool;
  // Null for theme_check, whose fake ignores its arguments.
  Json arguments;
  // Empty for fakes that get neither a folder nor record the turn's.
  fs::path folder;
};

// A turn whose every body is a recording fake, and whose sink can answer an
// approval from inside emit, the way a quick merchant (or an interrupt) can.
class Executor : public ::testing::Test {
 protected:
  // The header section is the one file in the project, which is what separates changing a file
  // from creating one in titles. The fakes never touch the disk, so it stays that way through a
  // test, even after a delete_file call.
  void SetUp() override {
    write_tree(project.path(), {{"sections/header.liquid", "<h1>Hi</h1>\n"}});
    // Builds a recording body for one tool. The inner lambda copies the name, since the outer
    // parameter is gone by the time the body is called.
    auto theme = [this](std::string name) {
      return [this, name](const fs::path& folder, const Json& arguments) -> Result<ToolOutput> {
        ran.push_back({name, arguments, folder});
        return ToolOutput{name + " ran", {}, true};
      };
    };
    auto& t = bodies.theme;
    t.list_files = theme("list_files");
    t.read_file = theme("read_file");
    t.search = theme("search");
    t.find_setting = theme("find_setting");
    t.find_labels = theme("find_labels");
    t.edit_file = theme("edit_file");
    t.set_translations = theme("set_translations");
    t.add_section = theme("add_section");
    t.update_settings = theme("update_settings");
    t.write_file = theme("write_file");
    t.delete_file = theme("delete_file");
    // Written out because it records null in place of the arguments;
    // ThemeToolsGetTheProjectFolderAndTheArguments relies on that null.
    t.theme_check = [this](const fs::path& folder, const Json&) -> Result<ToolOutput> {
      ran.push_back({"theme_check", nullptr, folder});
      return ToolOutput{"theme_check ran", {}, true};
    };
    auto& h = bodies.host;
    // Comparing addresses shows that the body works on the turn itself and not on a copy. The
    // lower bound on now catches a clock value left at zero.
    h.use_image = [this](TurnContext& t_, const Json& a, std::uint64_t now) {
      ran.push_back({"use_image", a, t_.project_folder});
      EXPECT_EQ(&t_, &turn);
      EXPECT_GT(now, 1700000000u);
      return ToolOutput{"use_image ran", {}, true};
    };
    // The photo goes into whatever map the executor hands over; HostToolsGetTheirShareOfTheTurn
    // then looks for it in turn.found_photos to show that it was the turn's own.
    h.find_image = [this](AgentHost& h_, const Json& a, FoundPhotos& photos) {
      ran.push_back({"find_image", a, {}});
      EXPECT_EQ(&h_, &host);
      StockPhoto photo;
      photo.id = "p1";
      photos["p1"] = photo;
      return ToolOutput{"find_image ran", {}, true};
    };
    h.remember = [this](const fs::path& folder, const Json& a, std::uint64_t now) {
      ran.push_back({"remember", a, folder});
      EXPECT_GT(now, 1700000000u);
      return ToolOutput{"remember ran", {}, true};
    };
    // Refuses a call without a question, so that a failed first question can be tested too. The
    // checks make sure the real approvals table, project id and sink are passed through.
    h.ask_user = [this](const Json& a, PendingApprovals& table, std::string_view project_id, protocol::EventSink& s,
                        const std::atomic<bool>*) {
      ran.push_back({"ask_user", a, {}});
      EXPECT_EQ(&table, &approvals);
      EXPECT_EQ(project_id, "shop-1");
      EXPECT_EQ(&s, &sink);
      if (!a.contains("question")) return tools::failed_tool_output("missing \u201cquestion\u201d");
      return ToolOutput{"The merchant answered: blue", {}, true};
    };
    // The one file expected here is the logo attached to the turn at the end of SetUp.
    h.save_image = [this](const fs::path& folder, const Json& a, std::span<const workspace::Attachment> files) {
      ran.push_back({"save_image", a, folder});
      EXPECT_EQ(files.size(), 1u);
      return ToolOutput{"save_image ran", {}, true};
    };
    h.search_docs = [this](AgentHost& h_, const Json& a) {
      ran.push_back({"search_docs", a, {}});
      EXPECT_EQ(&h_, &host);
      return ToolOutput{"search_docs ran", {}, true};
    };
    // Changes both the turn's counter and the caller's picture list, so a test can see that
    // neither was a copy.
    h.view_preview = [this](AgentHost&, TurnContext& t_, const Json& a, PendingPictures& pictures) {
      ran.push_back({"view_preview", a, {}});
      EXPECT_EQ(&t_, &turn);
      ++t_.preview_looks;
      pictures.push_back({"image/png", "iVBO"});
      return ToolOutput{"view_preview ran", {}, true};
    };
    h.read_store_data = [this](AgentHost&, const Json& a) {
      ran.push_back({"read_store_data", a, {}});
      return ToolOutput{"read_store_data ran", {}, true};
    };
    // The turn holds a pointer, so a test can swap in another set of bodies by pointing it
    // elsewhere.
    turn.tool_bodies = &bodies;
    workspace::Attachment logo;
    logo.name = "logo.png";
    logo.kind = workspace::AttachmentKind::Image;
    turn.attachments.push_back(logo);
  }

  // Runs one call through the executor. Pictures add up in the fixture's list across calls.
  ToolOutput call(std::string_view name, const Json& arguments) {
    return execute_tool_calls(turn, name, arguments, pictures);
  }

  // Tool names in the order their bodies ran; calls that were refused or declined don't appear.
  std::vector<std::string> ran_tools() const {
    std::vector<std::string> out;
    for (const auto& r : ran) out.push_back(r.tool);
    return out;
  }

  std::vector<ApprovalEvent> approval_events() const { return sink.of<ApprovalEvent>(); }

  // Declaration order matters from here on: turn is built from the project, host, sink and
  // approvals, so they must come before it and outlive it.
  TempDir project;
  quillmere::testing::FakeHost host;
  PendingApprovals approvals;
  // With neither this nor interrupt set, nothing settles a request, so a test that expects an
  // approval must set one of them first.
  std::optional<Decision> answer;  // given from inside emit
  bool interrupt = false;          // drops every waiting call from inside emit
  // Runs inside emit, on the executor's own call path. The request must already be in the
  // approvals table when its event goes out, or a quick answer would find nothing to take. Other
  // kinds of event pass through untouched.
  quillmere::testing::RecordingSink sink{[this](const AgentEvent& event) {
    const auto* approval = std::get_if<ApprovalEvent>(&event);
    if (!approval) return;
    if (interrupt) approvals.drop_all();
    if (answer) {
      auto sender = approvals.take(approval->request_id);
      ASSERT_TRUE(sender.has_value()) << "the request wasn't waiting when its event went out";
      sender->send(*answer);
    }
  }};
  tools::ToolBodies bodies;
  // Starts in supervised mode, the one that asks most often; tests that want fewer questions
  // change the mode first.
  TurnContext turn{project.path(), "shop-1", host, sink, approvals, ApprovalMode::supervised};
  PendingPictures pictures;
  std::vector<Ran> ran;
};

// A verdict makes a call wait in each of the four modes, even when the change class is none.
// Without one, supervised waits for writes and deletions, accept_edits for deletions alone, and
// the other two modes for nothing.
TEST(ApprovalGate, ModeChangeClassAndVerdict) {
  using enum ApprovalMode;
  struct Row {
    ApprovalMode mode;
    ChangeClass change;
    bool verdict;
    bool waits;
  };
  const Row rows[] = {
      {supervised, ChangeClass::none, false, false},
      {supervised, ChangeClass::write, false, true},
      {supervised, ChangeClass::deletion, false, true},
      {supervised, ChangeClass::none, true, true},
      {accept_edits, ChangeClass::none, false, false},
      {accept_edits, ChangeClass::write, false, false},
      {accept_edits, ChangeClass::deletion, false, true},
      {accept_edits, ChangeClass::write, true, true},
      {auto_, ChangeClass::write, false, false},
      {auto_, ChangeClass::deletion, false, false},
      {auto_, ChangeClass::write, true, true},
      {full_access, ChangeClass::deletion, false, false},
      {full_access, ChangeClass::none, false, false},
      {full_access, ChangeClass::write, true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(needs_approval(row.mode, row.change, row.verdict), row.waits)
        << "mode " << int(row.mode) << " change " << int(row.change) << " verdict " << row.verdict;
  }
}

// Four calls give three events: reading a file isn't a change, while saving an image counts as a
// write. The empty table at the end shows that no answered request is left behind.
TEST_F(Executor, SupervisedModeAsksForWritesAndDeletionsOnly) {
  answer = Decision::allow();
  EXPECT_TRUE(call("read_file", {{"path", "sections/header.liquid"}}).ok);
  EXPECT_TRUE(approval_events().empty());
  EXPECT_TRUE(call("edit_file", {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", "Hello"}}).ok);
  EXPECT_TRUE(call("save_image", {{"image", "logo.png"}, {"path", "assets/logo.png"}}).ok);
  EXPECT_TRUE(call("delete_file", {{"path", "sections/header.liquid"}}).ok);
  EXPECT_EQ(approval_events().size(), 3u);
  EXPECT_EQ(ran_tools(), (std::vector<std::string>{"read_file", "edit_file", "save_image", "delete_file"}));
  EXPECT_EQ(approvals.size(), 0u);
}

// The deletion waits because of its class and isn't marked risky. The second edit waits because of
// what it adds: the same tool with a plain "Hello" went through without asking.
TEST_F(Executor, AcceptEditsAsksForDeletionsAndRiskyChanges) {
  turn.approval_mode = ApprovalMode::accept_edits;
  answer = Decision::allow();
  call("edit_file", {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", "Hello"}});
  call("save_image", {{"image", "logo.png"}, {"path", "assets/logo.png"}});
  EXPECT_TRUE(approval_events().empty());
  call("delete_file", {{"path", "sections/header.liquid"}});
  call("edit_file", {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", kScript}});
  ASSERT_EQ(approval_events().size(), 2u);
  EXPECT_FALSE(approval_events()[0].risky);
  EXPECT_TRUE(approval_events()[1].risky);
}

// In full access the change class never causes a wait, so the single event comes from the script
// in the content.
TEST_F(Executor, ARiskyChangeWaitsEvenInFullAccessAndSaysWhy) {
  turn.approval_mode = ApprovalMode::full_access;
  answer = Decision::allow();
  EXPECT_TRUE(call("write_file", {{"path", "sections/hero-banner.liquid"}, {"content", "<p>Plain</p>"}}).ok);
  EXPECT_TRUE(approval_events().empty());
  EXPECT_TRUE(call("write_file", {{"path", "sections/hero-banner.liquid"}, {"content", kScript}}).ok);
  const auto events = approval_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  // "ai-" and 43 random characters make 46.
  ASSERT_EQ(e.request_id.size(), 46u);
  EXPECT_TRUE(e.request_id.starts_with("ai-"));
  // The search starts at index 3 to step over the prefix, whose own characters were checked above.
  EXPECT_EQ(e.request_id.find_first_not_of(kUrlSafe, 3), std::string::npos) << e.request_id;
  EXPECT_EQ(e.tool, "Write");
  // The title says "Create" because the section doesn't exist; the name comes from the file name,
  // with its dash turned into a blank. The reason for the risk names the host, so that the user
  // can judge it.
  EXPECT_EQ(e.title,
            "Create a new Hero banner section. Check this first: it adds code that loads from or sends data to "
            "evil.example");
  EXPECT_EQ(e.path, "sections/hero-banner.liquid");
  EXPECT_EQ(e.before, "");
  EXPECT_EQ(e.after, kScript);
  EXPECT_TRUE(e.risky);
}

// Both calls write the same markup and differ in the host alone. Full access keeps ordinary writes
// from asking, so an event here can only mean that the address was judged risky.
TEST_F(Executor, TheTurnsStoreIsTheOneStoreAddressThatNeedsNoApproval) {
  turn.approval_mode = ApprovalMode::full_access;
  answer = Decision::allow();
  turn.store_domain = "my-store.myshopify.com";
  const auto image = [](std::string_view store) { return "<img src=\"https://" + std::string(store) + "/a.png\">"; };
  EXPECT_TRUE(call("write_file", {{"path", "sections/a.liquid"}, {"content", image("my-store.myshopify.com")}}).ok);
  EXPECT_TRUE(approval_events().empty());
  call("write_file", {{"path", "sections/a.liquid"}, {"content", image("other-store.myshopify.com")}});
  ASSERT_EQ(approval_events().size(), 1u);
  EXPECT_TRUE(approval_events()[0].risky);
  EXPECT_NE(approval_events()[0].title.find("other-store.myshopify.com"), std::string::npos);
}

// The two calls are identical, which shows that the id isn't derived from the tool or its
// arguments.
TEST_F(Executor, EachApprovalHasAFreshRequestId) {
  answer = Decision::allow();
  call("delete_file", {{"path", "a"}});
  call("delete_file", {{"path", "a"}});
  const auto events = approval_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].request_id, events[1].request_id);
}

struct DecisionCase {
  std::string name;
  std::optional<Decision> answer;  // none: the turn is interrupted instead
  bool runs;
};

// Joins the fixture with a parameter, so each decision gets a fresh project, turn and approvals
// table.
class ExecutorDecision : public Executor, public ::testing::WithParamInterface<DecisionCase> {};

// Only "allow" runs the change; a typed answer such as "no, don't" declines
// it like "deny" and like an interrupt that drops the waiting call.
TEST_P(ExecutorDecision, OnlyAllowRunsTheChange) {
  const auto& c = GetParam();
  answer = c.answer;
  // Exactly one of answer and interrupt is active, so the callback never drops a request and then
  // tries to answer it.
  interrupt = !c.answer.has_value();
  const auto output = call("save_image", {{"image", "logo.png"}, {"path", "assets/logo.png"}});
  // The event goes out in each case, interrupts included; what differs is how the request ends.
  ASSERT_EQ(approval_events().size(), 1u);
  EXPECT_EQ(approval_events()[0].title, "Add the image assets/logo.png to your theme");
  if (c.runs) {
    EXPECT_TRUE(output.ok);
    EXPECT_EQ(output.text, "save_image ran");
    EXPECT_EQ(ran_tools(), std::vector<std::string>{"save_image"});
  } else {
    EXPECT_FALSE(output.ok);
    // A denial, a typed answer and an interrupt all give the model the same text, and the body
    // never runs.
    EXPECT_EQ(output.text, DECLINED_TEXT);
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(approvals.size(), 0u);
}

// The last argument names each test after its case. Such names may hold letters, digits and
// underscores, hence "typed_no" and not "typed no".
INSTANTIATE_TEST_SUITE_P(Answers, ExecutorDecision,
                         ::testing::Values(DecisionCase{"allow", Decision::allow(), true},
                                           DecisionCase{"deny", Decision::deny(), false},
                                           DecisionCase{"typed_no", Decision::typed("no, don't"), false},
                                           DecisionCase{"typed_yes", Decision::typed("yes"), false},
                                           DecisionCase{"interrupted", std::nullopt, false}),
                         [](const auto& info) { return info.param.name; });

// Checks the text shown to the user for a call, without an executor or a turn. Arguments of the
// wrong type or left out must still give a request, with gaps in its title if need be.
TEST(ApprovalRequestForCall, TitlesAndPreviewsByTool) {
  TempDir project;
  write_tree(project.path(), {{"sections/header.liquid", "<h1>Hi</h1>\n"}});
  struct Row {
    std::string tool;
    Json arguments;
    std::string title;
    std::string before;
    std::string after;
  };
  // Translation entries are listed by sorted key, and a value that isn't a string shows as blank:
  // b.c, a and n become "a: A", "b.c: B" and "n: ". A write is a rewrite when the file exists; "
  // ./sections/header.liquid" is found as well, but its title keeps the path as typed. A missing
  // page means the home page. Setting values are shown as JSON, so text keeps its quotes and a
  // missing value reads null.
  const std::vector<Row> rows = {
      {"edit_file",
       {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", "Hello"}},
       "Change the Header section",
       "Hi",
       "Hello"},
      {"set_translations",
       {{"path", "locales/en.default.json"}, {"entries", {{"b.c", "B"}, {"a", "A"}, {"n", 3}}}},
       "Change the store text (en)",
       "",
       "a: A\nb.c: B\nn: "},
      {"set_translations",
       {{"path", "locales/en.default.json"}, {"entries", "x"}},
       "Change the store text (en)",
       "",
       ""},
      {"write_file", {{"path", "sections/header.liquid"}, {"content", "new"}}, "Rewrite the Header section", "", "new"},
      {"write_file",
       {{"path", " ./sections/header.liquid"}, {"content", ""}},
       "Rewrite  ./sections/header.liquid",
       "",
       ""},
      {"write_file", {{"path", "sections/the-end.liquid"}, {"content", "x"}}, "Create a new The end section", "", "x"},
      {"write_file", {{"path", "templates/page.json"}}, "Create a new Page page layout", "", ""},
      {"delete_file", {{"path", "sections/header.liquid"}}, "Delete the Header section", "", ""},
      {"save_image", {{"path", 5}}, "Add the image  to your theme", "", ""},
      {"add_section",
       {{"page", "templates/product.json"}, {"type", "image_banner-wide"}},
       "Add the image banner wide section to the Product page layout",
       "",
       ""},
      {"add_section", {{"type", "hero"}}, "Add the hero section to the Home page layout", "", ""},
      // The page and type as the tool reads them: blanks, "./", a name with
      // ".json", a section path.
      {"add_section",
       {{"page", " ./product.json "}, {"type", " sections/hero.liquid"}},
       "Add the hero section to the Product page layout",
       "",
       ""},
      {"update_settings",
       {{"type", "card"}, {"setting", "radius"}, {"value", 12}},
       "Set radius to 12 on every card in your pages",
       "",
       ""},
      {"update_settings",
       {{"type", "card"}, {"setting", "label"}, {"value", "Sale \"now\""}},
       "Set label to \"Sale \\\"now\\\"\" on every card in your pages",
       "",
       ""},
      {"update_settings", {{"setting", 1}}, "Set  to null on every  in your pages", "", ""},
      {"search", {{"path", "x"}}, "Grep x", "", ""},
  };
  for (const auto& row : rows) {
    // No verdict is passed in, so none may appear in the request.
    const auto request = approval_request_for_call(project.path(), row.tool, row.arguments, std::nullopt);
    EXPECT_EQ(request.title, row.title) << row.tool << " " << row.arguments;
    EXPECT_EQ(request.before, row.before) << row.tool;
    EXPECT_EQ(request.after, row.after) << row.tool;
    EXPECT_FALSE(request.verdict.has_value());
  }
  // A verdict is handed on unchanged, and "Edit" is the display name of edit_file.
  const auto edit = approval_request_for_call(project.path(), "edit_file", {{"path", "sections/header.liquid"}},
                                              "it changes the theme's JavaScript");
  EXPECT_EQ(edit.tool, "Edit");
  EXPECT_EQ(edit.path, "sections/header.liquid");
  EXPECT_EQ(edit.verdict, "it changes the theme's JavaScript");
}

// The limit is reached when the count equals it: with 34 look-arounds behind it a read still runs,
// with 35 it is refused before its body is called. Changes, checks and notes go on working, so the
// model can still finish the request.
TEST_F(Executor, LookAroundsStopAtTheReadingLimitWhileOtherToolsRun) {
  turn.approval_mode = ApprovalMode::full_access;
  turn.look_arounds = 34;
  EXPECT_TRUE(call("read_file", {{"path", "sections/header.liquid"}}).ok);
  turn.look_arounds = 35;
  // The tools that count as looking around. The count is set by hand and stays at 35 through the
  // loop, so each refusal quotes the same number.
  for (const char* look :
       {"list_files", "read_file", "search", "find_setting", "find_labels", "search_docs", "read_store_data"}) {
    const auto output = call(look, Json::object());
    EXPECT_FALSE(output.ok) << look;
    EXPECT_EQ(output.text, reading_limit_text(35)) << look;
  }
  EXPECT_EQ(reading_limit_text(35),
            "[Quillmere] Reading limit reached: 35 look-arounds without a change in this request. Make the change "
            "now with what you know, or tell the user what's missing.");
  EXPECT_TRUE(call("edit_file", {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", "Yo"}}).ok);
  EXPECT_TRUE(call("theme_check", Json::object()).ok);
  EXPECT_TRUE(call("remember", {{"note", "No pop-ups"}}).ok);
  // The one read_file entry is the call made at 34; none of the seven refused calls reached a
  // body.
  EXPECT_EQ(ran_tools(), (std::vector<std::string>{"read_file", "edit_file", "theme_check", "remember"}));

  // A big turn has a higher limit, and the text quotes the current count, here 70.
  turn.limits = planning::BIG_TURN_LIMITS;
  turn.look_arounds = 70;
  EXPECT_EQ(call("search", {{"query", "x"}}).text, reading_limit_text(70));
}

TEST_F(Executor, TheSecondQuestionIsAnsweredWithoutAsking) {
  // A first call that the question tool refuses still uses up the question.
  EXPECT_FALSE(call("ask_user", Json::object()).ok);
  EXPECT_TRUE(turn.asked_once);
  for (int i = 0; i < 2; ++i) {
    // Repeated questions succeed with a fixed text, so the model reads an answer and not a failure
    // it might retry.
    const auto output = call("ask_user", {{"question", "Which?"}});
    EXPECT_TRUE(output.ok);
    EXPECT_EQ(output.text, ASKED_ALREADY_TEXT);
  }
  // The single entry is the refused first call; the later two never reached the body.
  EXPECT_EQ(ran_tools(), std::vector<std::string>{"ask_user"});
  EXPECT_TRUE(sink.events().empty());
}

// Checks that host tools get the turn's own objects, and that these calls send no approval event
// even in supervised mode.
TEST_F(Executor, HostToolsGetTheirShareOfTheTurn) {
  turn.look_arounds = 99;                         // none of these is held by the reading limit ...
  turn.approval_mode = ApprovalMode::supervised;  // ... or waits, save_image aside
  EXPECT_TRUE(call("use_image", {{"id", "p1"}}).ok);
  EXPECT_TRUE(call("find_image", {{"query", "silk"}}).ok);
  EXPECT_TRUE(turn.found_photos.contains("p1"));
  EXPECT_TRUE(call("remember", {{"note", "n"}}).ok);
  EXPECT_TRUE(call("ask_user", {{"question", "Which?"}}).ok);
  EXPECT_TRUE(call("view_preview", {{"path", "/"}}).ok);
  EXPECT_EQ(pictures.size(), 1u);
  EXPECT_EQ(turn.preview_looks, 1u);
  EXPECT_TRUE(sink.events().empty());
  // The next two tools do count as looking around and would be refused at 99.
  turn.look_arounds = 0;
  EXPECT_TRUE(call("search_docs", {{"query", "image_url"}}).ok);
  EXPECT_TRUE(call("read_store_data", {{"query", "{ shop { name } }"}}).ok);
  EXPECT_EQ(ran_tools(), (std::vector<std::string>{"use_image", "find_image", "remember", "ask_user", "view_preview",
                                                   "search_docs", "read_store_data"}));
  // The other fakes called here record an empty folder, so they are left out.
  for (const auto& r : ran) {
    if (r.tool == "use_image" || r.tool == "remember") {
      EXPECT_EQ(r.folder, project.path()) << r.tool;
    }
  }
  EXPECT_EQ(ran[0].arguments, Json({{"id", "p1"}}));
}

// The executor handles update_plan itself: the plan in the turn changes in place, one event
// reports the item, and no tool body runs.
TEST_F(Executor, UpdatePlanMovesTheRequestsPlan) {
  turn.plan = planning::Plan{{"p1", "Hero", "", "", "open", ""}, {"p2", "Footer", "", "", "open", ""}};
  const auto output = call("update_plan", {{"id", "p1"}, {"status", "done"}, {"note", "Built the hero"}});
  EXPECT_TRUE(output.ok) << output.text;
  EXPECT_EQ((*turn.plan)[0].status, "done");
  const auto items = sink.of<protocol::PlanItemEvent>();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "p1");
  EXPECT_TRUE(ran.empty());
}

// Auto mode lets add_section, a write, run without an answer being set.
TEST_F(Executor, ThemeToolsGetTheProjectFolderAndTheArguments) {
  turn.approval_mode = ApprovalMode::auto_;
  const Json arguments = {{"page", "index"}, {"type", "hero"}};
  EXPECT_TRUE(call("add_section", arguments).ok);
  EXPECT_TRUE(call("theme_check", {{"ignored", true}}).ok);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].folder, project.path());
  EXPECT_EQ(ran[0].arguments, arguments);
  EXPECT_EQ(ran[1].arguments, nullptr);
}

// Names must match exactly, including case and trailing blanks. An unknown name is refused before
// the approval gate, so the user is never asked about a tool that can't run.
TEST_F(Executor, UnknownNamesNeverWait) {
  // Set so that a request sent by mistake would be answered and show up as a failed check below.
  answer = Decision::allow();
  for (const char* name : {"List_files", "list_files ", "update_plan ", "decide"}) {
    const auto output = call(name, {{"path", "sections/header.liquid"}});
    EXPECT_FALSE(output.ok) << name;
    EXPECT_TRUE(output.text.starts_with("There is no \u201c" + std::string(name) + "\u201d tool. Available: "))
        << output.text;
  }
  EXPECT_TRUE(approval_events().empty());
  EXPECT_TRUE(ran.empty());
}

// A tool that is known but has no body bound must fail with its own text, unlike an unknown name,
// which gets the list of available tools.
TEST_F(Executor, UnboundBodiesSayTheToolIsUnavailable) {
  tools::ToolBodies none;
  turn.tool_bodies = &none;
  // Keeps approval out of the way, so the result depends on the missing body alone.
  turn.approval_mode = ApprovalMode::full_access;
  for (const char* name : {"read_file", "theme_check", "remember", "search_docs", "view_preview"}) {
    const auto output = call(name, Json::object());
    EXPECT_FALSE(output.ok) << name;
    EXPECT_EQ(output.text, tools::unavailable_tool_output(name).text);
  }
}

}  // namespace
}  // namespace quillmere::agent
