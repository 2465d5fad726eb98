// Writes what the interface's tests check themselves against, straight from
// the back end's own code: the page side of the script bridge, and messages
// of the channels as the back end writes them.
//   qm_web_fixtures <folder> [<theme folder for the outline and the library>]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/quit.h"
#include "commands/ai_levels.h"
#include "commands/app_commands.h"
#include "commands/credit_commands.h"
#include "commands/dispatch.h"
#include "commands/deploy_commands.h"
#include "commands/project_records.h"
#include "commands/services.h"
#include "commands/store_commands.h"
#include "dispatch_fixture.h"
#include "preview/desktop_preview.h"
#include "preview/inspector.h"
#include "preview/pages.h"
#include "preview/server.h"
#include "quillmere/agent/tools/read_store_data.h"
#include "quillmere/desktop/account/payment.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/protocol/account.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/shell/bridge.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/deploy/preflight.h"
#include "quillmere/shopify/deploy/store_themes.h"
#include "quillmere/shopify/env_check.h"
#include "quillmere/shopify/setting_values.h"
#include "quillmere/shopify/toolchain.h"
#include "quillmere/theme/map/templates_map.h"
#include "quillmere/updater/install.h"
#include "quillmere/updater/updater.h"
#include "quillmere/workspace/chats.h"
#include "quillmere/workspace/git.h"

namespace {

namespace protocol = quillmere::protocol;

// One event of every kind, with the optional members both present and absent.
nlohmann::ordered_json every_agent_event() {
  // ordered_json keeps members in the order they were added, so the file shows the order the back
  // end writes.
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  // A new kind of event has to be added here by hand, or the interface's tests won't see it. Kinds
  // with optional members need a row with them and a row without, as PlanEvent, DoneEvent and
  // GlanceEvent have.
  const std::vector<protocol::AgentEvent> all = {
      protocol::BriefEvent{{"Bigger heading", "Home page banner", {"The heading reads larger"}, {"Desktop only"}}},
      protocol::PlanEvent{{{"1", "Banner", "open", ""}, {"2", "Footer", "done", "kept the links"}}, 12.5},
      protocol::PlanEvent{{}, std::nullopt},
      protocol::PlanItemEvent{"1", "blocked", "needs a photo"},
      protocol::TextDelta{"Looking "},
      protocol::ToolUseEvent{"gate-1", "Theme Check", "files changed"},
      protocol::ToolResultEvent{"gate-1", false},
      protocol::ApprovalEvent{"r-1", "Edit", "Change the Header area", "sections/header-group.json", "{}", "{\"a\":1}", true},
      protocol::MessageEvent{"Done \xE2\x80\x94 the heading is bigger."},
      protocol::CreditsEvent{1.5, 11.8, 88},
      protocol::RetryEvent{2, 1500},
      protocol::FailedEvent{"You\xE2\x80\x99re out of Quillmere AI credits."},
      protocol::DoneEvent{true, "Stopped.", 5200, 3},
      protocol::DoneEvent{false, "", std::nullopt, 0},
      protocol::CheckpointEvent{"abc1234", {{"sections/banner.liquid", 4, 1}}},
      protocol::QuestionEvent{"r-2", "Which page?", {{"Home", "The first page"}, {"Product", ""}}},
      protocol::GlanceEvent{std::nullopt, "QUJD", "REVG", "not_done", {"The heading overlaps"}},
      protocol::GlanceEvent{"QUJD", "REVG", std::nullopt, std::nullopt, {}},
  };
  for (const auto& event : all) events.push_back(protocol::to_json(event));
  return events;
}

// The answers of commands that need nothing from outside, from the real
// dispatcher over a sandboxed data folder: each call in order, answered as
// the page would see it. A refusal fails the fixtures, since a schema checked
// against an error text proves nothing.
nlohmann::ordered_json dispatched_answers(std::string& failure) {
  using quillmere::desktop::DispatchApp;
  using Json = quillmere::shell::Json;
  // The project folder sits inside the sandbox, so the commits and the undo below touch nothing
  // else.
  DispatchApp app;
  const std::filesystem::path folder = app.sandbox.path() / "aurora";
  // The folders must exist first, because an ofstream creates a file but not its parent folders.
  std::filesystem::create_directories(folder / "sections");
  namespace git = quillmere::workspace;
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // commit reads it.
  std::ofstream(folder / "sections" / "banner.liquid") << "<h2>Fresh coffee</h2>\n";
  // Holds the second commit's hash for checkpoint_undo and stays empty if a git step fails.
  std::optional<std::string> changed;
  // Two commits are needed: the first is the state to go back to, and the second turns the h2 into
  // an h1 and is the one to undo.
  if (git::open_or_init_blocking(folder) && git::commit_all_blocking(folder, "First version")) {
    std::ofstream(folder / "sections" / "banner.liquid") << "<h1>Fresh coffee</h1>\n";
    if (auto made = git::commit_all_blocking(folder, "Bigger heading"); made) changed = *made;
  }
  if (!changed) {
    // The empty result is a JSON null. The caller's loop over its items then does nothing, and the
    // filled failure text ends the program.
    failure = "the project's history couldn't be made";
    return {};
  }
  // Every call below that names a project uses the id p-1, so this record has to be saved before
  // the dispatcher runs. Its path points at the folder with the two commits.
  quillmere::workspace::Project project{"p-1", "aurora", folder.string(), "aurora.myshopify.com", 1700000000};
  (void)quillmere::workspace::save_project(app.data / "projects.json", project);
  // The chat is stored under the same project id. Without it chat_load, chat_rename and the other
  // chat commands would have nothing to work on.
  quillmere::workspace::Chat chat{
      "chat-0001", "Bigger heading", 100, 100, {nlohmann::json{{"kind", "user"}, {"text", "Make the heading bigger"}}},
      {}};
  (void)quillmere::workspace::save_chat(app.data / "chats", "p-1", chat);
  // A vector of pairs and not a map, because the order counts: the chat is listed, loaded, changed
  // and renamed before chat_delete removes it. Each command may appear once, since its name
  // becomes the key of the answer. Json::object() stands for a call without arguments, and
  // Json::array keeps a single item a list. Reading *changed is allowed here because an empty
  // value has already returned above.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"frontend_log", {{"message", "page started"}}},
      {"projects_list", Json::object()},
      {"store_normalize", {{"input", "https://aurora.myshopify.com/admin"}}},
      {"chat_list", {{"projectId", "p-1"}}},
      {"chat_load", {{"projectId", "p-1"}, {"chatId", "chat-0001"}}},
      {"chat_save_items",
       {{"projectId", "p-1"}, {"chatId", "chat-0001"}, {"items", Json::array({{{"kind", "user"}, {"text", "Hi"}}})}}},
      {"chat_rename", {{"projectId", "p-1"}, {"chatId", "chat-0001"}, {"title", "Heading"}}},
      {"chat_delete", {{"projectId", "p-1"}, {"chatId", "chat-0001"}}},
      {"store_notes_save", {{"projectId", "p-1"}, {"notes", {{"brief", "Coffee"}, {"notes", Json::array()}}}}},
      {"store_ideas", {{"projectId", "p-1"}}},
      {"stores_overview", Json::object()},
      {"storefront_password_save", {{"projectId", "p-1"}, {"password", "secret"}}},
      {"store_save_password", {{"domain", "aurora.myshopify.com"}, {"password", "shptka_0123456789"}}},
      {"agent_interrupt", {{"projectId", "p-1"}}},
      {"pty_ack", {{"id", 1}, {"chars", 10}}},
      {"preview_pages", Json::object()},
      {"deploy_history", {{"projectId", "p-1"}}},
      {"history_list", {{"projectId", "p-1"}}},
      {"checkpoint_undo", {{"projectId", "p-1"}, {"sha", *changed}}},
      {"agent_steer", {{"projectId", "p-1"}, {"text", "smaller"}}},
      {"store_summary", {{"projectId", "p-1"}}},
  };
  nlohmann::ordered_json answers;
  // The lambda works on answers and failure by reference, and both are read as soon as within
  // returns, so it has to have run by then.
  app.within([&] {
    for (const auto& [command, args] : calls) {
      const auto answer = app.call(command, args);
      // The first refusal ends the whole lambda, so neither the remaining calls nor the lookup of
      // the deleted chat run. The failure text names the command, as in "store_ideas: ...".
      if (!answer.ok) {
        failure = command + ": " + quillmere::desktop::text_of(answer);
        return;
      }
      // chat_load after the delete would answer null: both forms are kept.
      answers[command] = nlohmann::ordered_json::parse(answer.value.dump());
    }
    // Runs after the loop, when chat_delete has removed the chat. The answer gets a name of its
    // own so that it doesn't replace the one from the earlier chat_load.
    const auto gone = app.call("chat_load", {{"projectId", "p-1"}, {"chatId", "chat-0001"}});
    answers["chat_load_missing"] = nlohmann::ordered_json::parse(gone.value.dump());
  });
  return answers;
}

// A sink that keeps what an update download sends on its channel.
struct KeptProgress final : quillmere::updater::ProgressSink {
  // Filled in the order of sending and read by main once the download object is gone.
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  void send(const nlohmann::ordered_json& message) override { messages.push_back(message); }
};

// The payload of every application event the interface listens to, by name.
nlohmann::ordered_json every_app_event() {
  namespace desktop = quillmere::desktop;
  // Each name maps to a list of payloads, even when there is one, so that a reader can treat all
  // events alike and an event can show several forms.
  nlohmann::ordered_json events = nlohmann::ordered_json::object();
  // The account writer returns text, so it is parsed first; put in as it is, it would become one
  // JSON string instead of an object.
  events["account:changed"] = nlohmann::ordered_json::array({nlohmann::ordered_json::parse(
      quillmere::protocol::account_status_to_json({false, {}, {}, "Your session ended."}))});
  events["payment:done"] =
      nlohmann::ordered_json::array({nlohmann::ordered_json::parse(desktop::payment_done_json({"credits", true})),
                                     nlohmann::ordered_json::parse(desktop::payment_done_json({"credits", false}))});
  // The running step has neither an error nor a duration, and the failed one has both, here 1200,
  // so the optional members are seen absent and present.
  desktop::SetupProgress running{"theme", "Copying your theme", desktop::SetupStatus::Running, std::nullopt,
                                 std::nullopt};
  desktop::SetupProgress failed{"git", "Saving a first version", desktop::SetupStatus::Failed, "git failed", 1200};
  events["setup:progress"] = nlohmann::ordered_json::array({nlohmann::ordered_json::parse(running.to_json().dump()),
                                                            nlohmann::ordered_json::parse(failed.to_json().dump())});
  events["theme-dev:ready"] =
      nlohmann::ordered_json::array({desktop::theme_dev_ready_json("p-1", "http://127.0.0.1:9292")});
  events["theme-dev:needs-password"] = nlohmann::ordered_json::array({desktop::theme_dev_needs_password_json("p-1")});
  // One pick names an element inside the section and the next names the section alone, which
  // covers the optional element both ways.
  desktop::PickSelection picked{"hero", "/products/bag",
                                desktop::PickedElement{"text", "h2", "h2.title", "Fresh coffee"}};
  desktop::PickSelection section{"main", "/", std::nullopt};
  events["inspector:select"] = nlohmann::ordered_json::array({nlohmann::ordered_json::parse(picked.to_json().dump()),
                                                              nlohmann::ordered_json::parse(section.to_json().dump())});
  // This event carries nothing, so its list holds a single null. An empty list would leave nothing
  // to check.
  events["inspector:cancel"] = nlohmann::ordered_json::array({nullptr});
  events["preview:loaded"] = nlohmann::ordered_json::array({nlohmann::ordered_json::parse(
      desktop::preview_loaded_json("http://127.0.0.1:9292/products/bag?variant=2").dump())});
  // Once with a picture and once without, as a still can be missing.
  events["preview:still"] = nlohmann::ordered_json::array(
      {nlohmann::ordered_json::parse(
           desktop::preview_still_json(quillmere::agent::Picture{"image/jpeg", "QUJD"}).dump()),
       nlohmann::ordered_json::parse(desktop::preview_still_json(std::nullopt).dump())});
  events["store-data:needed"] =
      nlohmann::ordered_json::array({quillmere::agent::tools::store_data_needed_json("aurora.myshopify.com")});
  // The question is made for the same action that is sent with it; passing two different actions
  // would pair a message with the wrong text. The two flags swap between the samples, so each is
  // true once.
  events["app:quit-requested"] = nlohmann::ordered_json::array(
      {nlohmann::ordered_json::parse(
           desktop::quit_requested_json(desktop::QuitAction::Quit,
                                        desktop::quit_question(desktop::QuitAction::Quit, true, false))
               .dump()),
       nlohmann::ordered_json::parse(
           desktop::quit_requested_json(desktop::QuitAction::Update,
                                        desktop::quit_question(desktop::QuitAction::Update, false, true))
               .dump())});
  return events;
}

// Replaces the file if it is there. Binary mode keeps line ends as they are, so the bytes don't
// differ between platforms.
bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open has already marked the stream as failed, so a path that can't be opened gives
  // false here.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program's own name: 2 means only the output folder was given, 3 means a theme
  // folder too. Wrong usage ends with 2, a failure later on with 1.
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qm_web_fixtures <folder> [<theme folder>]\n");
    return 2;
  }
  namespace desktop = quillmere::desktop;
  namespace shopify = quillmere::shopify;
  const std::filesystem::path dir = argv[1];
  // Does nothing if the folder exists, so the tool can run again over its earlier output.
  std::filesystem::create_directories(dir);

  nlohmann::ordered_json pty = nlohmann::ordered_json::array();
  // A piece of output, an exit with code 0 and an exit left at its defaults. The text holds a
  // character of three bytes and a line end, so the file also shows how the writer encodes those.
  for (const desktop::PtyOutput& output :
       {desktop::PtyOutput{desktop::PtyData{"hello \xE2\x94\x80 world\r\n"}},
        desktop::PtyOutput{desktop::PtyExit{0}}, desktop::PtyOutput{desktop::PtyExit{}}}) {
    pty.push_back(nlohmann::ordered_json::parse(desktop::pty_event_json(output)));
  }

  nlohmann::ordered_json install = nlohmann::ordered_json::array();
  // Only the download step sets done and total. The other two leave them at their defaults, which
  // shows what the page gets when there is nothing to count.
  shopify::InstallProgress download;
  download.step = shopify::InstallProgress::Step::Download;
  download.done = 1024;
  download.total = 4096;
  shopify::InstallProgress step;
  step.step = shopify::InstallProgress::Step::Install;
  shopify::InstallProgress done;
  done.step = shopify::InstallProgress::Step::Done;
  for (const auto& message : {download, step, done}) install.push_back(message.to_json());

  // Answers of the start commands and the tool check, as the back end writes them.
  nlohmann::ordered_json answers;
  // First a signed-out account with just its page address, then a signed-in one that also carries
  // a message.
  answers["account_status"] = nlohmann::ordered_json::array(
      {nlohmann::ordered_json::parse(quillmere::protocol::account_status_to_json({false, {}, "https://svc.test/account", {}})),
       nlohmann::ordered_json::parse(quillmere::protocol::account_status_to_json(
           {true, "u-1", "https://svc.test/account", "Quillmere couldn’t save your sign-in."}))});
  shopify::RuntimeStatus runtime;
  answers["runtime_status"] = runtime.to_json();
  // The vector type is spelled out because a bare brace list has no type from which to choose
  // among the to_json overloads. The ready tool has a version and a path; the missing one has
  // neither, and its last list is empty.
  answers["env_check"] = shopify::to_json(std::vector<shopify::ToolStatus>{
      {"node", "Node.js", "Runs the Shopify CLI", "ready", "22.23.3", "/opt/node/bin/node", "22.12", {"install node"}},
      {"shopify", "Shopify CLI", "theme commands", "missing", std::nullopt, std::nullopt, "4.0", {}}});

  // The answers of the other commands whose records have writers of their own.
  answers["app_info"] = desktop::app_info_json("0.1.34");
  // The same record with a store and, next, without one, as the store's domain is optional.
  answers["project"] = desktop::project_to_json({"p-1", "aurora", "/home/m/aurora", "aurora.myshopify.com", 1700000000});
  answers["project_no_store"] = desktop::project_to_json({"p-2", "draft", "/home/m/draft", std::nullopt, 1700000001});
  answers["ai_credits"] = desktop::credit_balance_to_json({12.5, 100, 112.5});
  // The text is split after the dash on purpose: a hex escape takes every hex digit that follows,
  // so \x93 directly before 11 would be read as one number too large for a char.
  answers["ai_levels"] = nlohmann::ordered_json::array(
      {desktop::level_to_json({"everyday", "Everyday", "Quick edits", "sonnet@medium", "about 4\xE2\x80\x93" "11 credits a change"}),
       desktop::level_to_json({"studio", "Studio", "Big redesigns", "opus@high", "credits depend on the change"})});
  quillmere::workspace::StoreNotes notes;
  notes.brief = "Coffee roaster, warm and plain";
  notes.notes = {{"n1", "Use sentence case", "preference", "you", 1700000000}, {"n2", "Added a banner", "built", "ai", 1700000100}};
  answers["store_notes"] = desktop::store_notes_to_json(notes);
  // Each theme has one of the two links and lacks the other, so both links are seen present and
  // absent.
  shopify::StoreTheme live{1, "Dawn", "live", "https://a.myshopify.com/?preview_theme_id=1", std::nullopt};
  shopify::StoreTheme draft{7, "aurora (Oct 21)", "unpublished", std::nullopt, "https://admin.shopify.com/themes/7/editor"};
  answers["store_themes"] = shopify::themes_to_json({draft, live});
  shopify::PreflightResult preflight;
  preflight.unpublished.items = {{"check", shopify::PreflightStatus::Ok, "Theme Check found nothing new"}};
  preflight.live.items = {{"editor", shopify::PreflightStatus::Block, "Someone changed the live theme in Shopify's editor"}};
  // The flag is set by hand beside the blocking item above. The two should be changed together, or
  // the sample shows a state that contradicts itself.
  preflight.live.blocked = true;
  preflight.themes = {draft};
  preflight.files = 231;
  preflight.live_theme = live;
  preflight.editor_changes = {"templates/index.json"};
  answers["deploy_preflight"] = shopify::preflight_to_json(preflight);
  // Left at its defaults, to show how the writer handles empty lists and a live theme that isn't
  // known.
  shopify::PreflightResult bare;
  answers["deploy_preflight_bare"] = shopify::preflight_to_json(bare);
  // The last argument is the text about a deploy that couldn't be recorded. It is absent here and
  // given in the next answer, and the publish answers below form the same pair.
  answers["deploy_push"] =
      nlohmann::ordered_json::parse(desktop::push_answer_json(draft, false, 231, 5400, "abc1234", std::nullopt).dump());
  answers["deploy_push_unrecorded"] = nlohmann::ordered_json::parse(
      desktop::push_answer_json(live, true, 231, 5400, "abc1234", desktop::deploy_not_recorded_text("disk full"))
          .dump());
  answers["deploy_publish"] = nlohmann::ordered_json::parse(desktop::publish_answer_json(std::nullopt).dump());
  answers["deploy_publish_unrecorded"] = nlohmann::ordered_json::parse(
      desktop::publish_answer_json(desktop::deploy_not_recorded_text("disk full")).dump());
  answers["deploy_pull_editor"] = nlohmann::ordered_json::parse(
      desktop::pull_answer_json({"templates/index.json"}, {"config/settings_data.json"}).dump());
  answers["deploy_history"] =
      shopify::deploy_records_to_json({{shopify::DeployDestination::Live, 1, "Dawn", "abc1234", 1700000000},
                                       {shopify::DeployDestination::Share, 7, "aurora (Oct 21)", "def5678", 1699990000}});
  shopify::ThemeCheckReport report;
  quillmere::theme::Offense offense;
  offense.path = "sections/banner.liquid";
  offense.check = "LiquidHTMLSyntaxError";
  offense.severity = quillmere::theme::Severity::error;
  offense.line = 3;
  offense.end_line = 4;
  offense.message = "Unclosed tag";
  offense.snippet = {{2, "<div>", false}, {3, "{% if x %}", true}};
  report.offenses = {offense};
  report.errors = 1;
  report.files_checked = 12;
  answers["theme_check"] = shopify::to_json(report);
  // Without the second argument the path stays empty, and the two answers read from a real theme
  // are left out of answers.json.
  const std::filesystem::path theme = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path();
  if (!theme.empty()) {
    answers["sections_outline"] = quillmere::theme::templates_map_json(quillmere::theme::build_templates_map(theme, {}));
    answers["section_templates_list"] = desktop::section_templates_json(theme);
  }

  // Every command's argument keys as its declaration reads them, for the
  // check of the interface's calls.
  nlohmann::ordered_json commands = nlohmann::ordered_json::object();
  for (const auto& command : desktop::command_table()) {
    // Both lists start as arrays, so a command without parameters gets two empty lists and not
    // null.
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    nlohmann::ordered_json optional = nlohmann::ordered_json::array();
    for (const auto& param : command.params) {
      keys.push_back(std::string(param.key));
      // An optional key is in both lists. A command that needs a and may take b gives keys [a, b]
      // and optional [b]; the required keys are those in the first list but not in the second.
      if (desktop::is_optional(param.kind)) optional.push_back(std::string(param.key));
    }
    commands[std::string(command.name)] = {{"keys", std::move(keys)}, {"optional", std::move(optional)}};
  }

  // The answers of the remaining commands whose records have writers of their own.
  answers["update_check"] = quillmere::updater::to_json(
      quillmere::updater::UpdateInfo{"0.2.0", "0.1.34", "Faster previews.", "October 21, 2026"});
  // No update is an answer too, so it is kept under a second name.
  answers["update_check_none"] = quillmere::updater::to_json(std::nullopt);
  answers["store_data_connect"] = quillmere::desktop::StoreDataStatus{true, "owner@aurora.test"}.to_json();
  answers["store_data_connect_not_yet"] = quillmere::desktop::StoreDataStatus{}.to_json();
  // Named apart from preview_pages, because the dispatcher's answer of that name is merged in
  // below.
  answers["preview_pages_sample"] =
      nlohmann::ordered_json::parse(desktop::preview_pages_json(desktop::preview_page_list("bag", "all")).dump());
  std::string failure;
  const nlohmann::ordered_json dispatched = dispatched_answers(failure);
  // An equal name is replaced by the dispatcher's answer, so a sample that has to stay needs a
  // name of its own.
  for (const auto& [name, value] : dispatched.items()) answers[name] = value;
  // Nothing has been written so far, so a refusal leaves the files of an earlier run as they were.
  if (!failure.empty()) {
    std::fprintf(stderr, "qm_web_fixtures: %s\n", failure.c_str());
    return 1;
  }

  // The sink is declared outside the block because the download object is built on it and must go
  // first; the messages are read after that.
  KeptProgress update;
  {
    quillmere::updater::DownloadProgress progress(update);
    // The two pieces add up to the total: 1024 + 3072 = 4096.
    progress.piece(1024, 4096);
    progress.piece(3072, 4096);
    progress.finished();
  }
  KeptProgress unsized;
  {
    quillmere::updater::DownloadProgress progress(unsized);
    // A download whose size isn't known, so the messages show the form without a total.
    progress.piece(512, std::nullopt);
    progress.finished();
  }
  // Both runs end up in one list, the sized one first.
  nlohmann::ordered_json update_messages = update.messages;
  for (const auto& message : unsized.messages) update_messages.push_back(message);

  // The chain stops at the first file that can't be written; files before it stay, and those after
  // it keep their old content. The 2 passed to dump indents the JSON by two spaces.
  const bool ok = write(dir / "bridge.js", quillmere::shell::bridge_script(false)) &&
                  write(dir / "commands.json", commands.dump(2)) &&
                  write(dir / "agent_events.json", every_agent_event().dump(2)) &&
                  write(dir / "answers.json", answers.dump(2)) && write(dir / "pty_events.json", pty.dump(2)) &&
                  write(dir / "install_progress.json", install.dump(2)) &&
                  write(dir / "update_progress.json", update_messages.dump(2)) &&
                  write(dir / "app_events.json", every_app_event().dump(2));
  if (!ok) {
    std::fprintf(stderr, "qm_web_fixtures: couldn't write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
