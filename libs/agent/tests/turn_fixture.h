/*
 * Runs run_turn on a temporary project, with a scripted model in place of the service and
 * recording lambdas in place of the tools. A test first sets what differs (the model's replies,
 * `answers`, `on_checks`, `merchant_answer`), then calls run(), and afterwards reads the recorders
 * or the event views. The fakes look those members up when they are called, so setting them after
 * construction works. History, events and recorders belong to the fixture and not to one run, so a
 * second run() in a test continues from the first.
 */
#pragma once
// A request run against the scripted model: fake tool bodies that answer what
// the test tells them, seams that record, a manual clock whose retry waits
// only move it, and the events as the interface would receive them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillmere/agent/context/prompt.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/agent/turn/turn.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/testing/scripted_model.h"
#include "quillmere/text/json.h"
#include "quillmere/workspace/git.h"

namespace quillmere::agent::test {

using Json = nlohmann::json;
using quillmere::testing::calls_message;
using quillmere::testing::HoldOpen;
using quillmere::testing::ModelError;
using quillmere::testing::ModelReply;
using quillmere::testing::ModelStep;
using quillmere::testing::text_message;
using quillmere::testing::tool_call;

inline ModelStep says(const std::string& text, double credits = 1, std::int64_t balance = 1000) {
  return ModelStep{text_message(text), credits, balance, {}};
}

inline ModelStep calls(std::vector<Json> list, const std::string& text = "", double credits = 1,
                       std::int64_t balance = 1000) {
  return ModelStep{calls_message(text, list), credits, balance, {}};
}

class TurnTest : public ::testing::Test {
 public:
  TurnTest() {
    // libgit2 starts OpenSSL on first use; on a pool thread, which is never
    // joined, its per-thread state would show as a leak at exit.
    (void)workspace::head_id_blocking(project.path());
    quillmere::testing::write_tree(project.path(), {{"sections/header.liquid", "<h1>Hi</h1>\n"},
                                                    {"templates/index.json", "{\"sections\": {}, \"order\": []}\n"}});
    // A name added here needs its own branch in theme_body(), or it would replace the delete_file
    // fake. By default these fakes touch no file, so a scripted edit leaves the project as written
    // above.
    for (const auto name : {"list_files", "read_file", "search", "find_setting", "find_labels", "edit_file",
                            "set_translations", "add_section", "update_settings", "write_file", "delete_file"}) {
      theme_body(name) = [this, n = std::string(name)](const std::filesystem::path&, const Json& arguments) {
        ran.push_back(n);
        if (auto it = answers.find(n); it != answers.end()) return it->second(arguments);
        return Result<tools::ToolOutput>(tools::ToolOutput{n + " ran", {}, true});
      };
    }
    bodies.theme.theme_check = [this](const std::filesystem::path&, const Json&) -> Result<tools::ToolOutput> {
      ran.push_back("theme_check");
      return tools::ToolOutput{"clean", {}, true};
    };
    bodies.host.ask_user = [this](const Json& arguments, PendingApprovals&, std::string_view, protocol::EventSink&,
                                  const std::atomic<bool>*) {
      asked.push_back(arguments);
      return tools::ToolOutput{merchant_answer, {}, true};
    };
    bodies.host.find_image = [this](AgentHost&, const Json& arguments, FoundPhotos&) {
      ran.push_back("find_image");
      // This body returns a plain ToolOutput, so the Result is unwrapped with `*`. An answer set
      // for find_image or search_docs must therefore hold a value, not a failure.
      if (auto it = answers.find("find_image"); it != answers.end()) return *it->second(arguments);
      return tools::ToolOutput{"photos", {}, true};
    };
    bodies.host.search_docs = [this](AgentHost&, const Json& arguments) {
      ran.push_back("search_docs");
      if (auto it = answers.find("search_docs"); it != answers.end()) return *it->second(arguments);
      return tools::ToolOutput{"docs", {}, true};
    };
    hooks = builtin_turn_hooks();
    // The loop's tests script its steps; the prelude's own tests run it.
    hooks.run_prelude = [](TurnContext&) {};
    hooks.log_request = [this](TurnContext& turn, std::string_view text, std::uint32_t steps) {
      logged.push_back(std::string(text));
      // Still called from the replacement, because it emits the done event that done() looks for.
      send_done(turn, text, steps);
    };
    hooks.run_checks = [this](TurnContext& turn) -> std::optional<std::string> {
      // Returning nothing lets the request finish, while returning text leads to another model
      // step.
      if (on_checks) return on_checks(turn);
      return std::nullopt;
    };
  }

  tools::ThemeToolBody& theme_body(std::string_view name) {
    auto& t = bodies.theme;
    if (name == "list_files") return t.list_files;
    if (name == "read_file") return t.read_file;
    if (name == "search") return t.search;
    if (name == "find_setting") return t.find_setting;
    if (name == "find_labels") return t.find_labels;
    if (name == "edit_file") return t.edit_file;
    if (name == "set_translations") return t.set_translations;
    if (name == "add_section") return t.add_section;
    if (name == "update_settings") return t.update_settings;
    if (name == "write_file") return t.write_file;
    return t.delete_file;
  }

  // The options point at the fixture's own bodies, hooks and cache, and the sleep captures `this`,
  // so they must not outlive the test.
  TurnOptions options() {
    TurnOptions o;
    o.project_id = "shop-1";
    o.clock = clock;
    // A retry wait of 2000 ms adds 2000 to `slept` and moves the clock equally far without real
    // waiting. If the clock stood still, code comparing times would see none pass.
    o.sleep = [this](std::chrono::milliseconds delay) {
      slept.push_back(delay);
      clock->advance(delay);
    };
    o.tool_bodies = &bodies;
    o.hooks = &hooks;
    o.details_cache = &details;
    return o;
  }

  // The default spec names a single model, so no ladder applies unless a test asks for one. `stop`
  // is an atomic passed by reference, so a fake or a scripted reply can set it in mid-request.
  void run(const std::string& prompt, const std::string& spec = "sonnet@high", ApprovalMode mode = ApprovalMode::auto_,
           const std::vector<workspace::Attachment>& attachments = {}) {
    run_turn(project.path(), spec, prompt, attachments, sink, history, approvals, stop, model, mode, options());
  }

  // Every event as the interface receives it.
  std::vector<std::string> wire() const {
    std::vector<std::string> out;
    for (const auto& event : sink.events()) out.push_back(text::dump_compact(protocol::to_json(event)));
    return out;
  }

  // The events but credits and text_delta, which most tests don't look at.
  std::vector<std::string> story() const {
    std::vector<std::string> out;
    for (const auto& event : sink.events()) {
      if (std::holds_alternative<protocol::CreditsEvent>(event) || std::holds_alternative<protocol::TextDelta>(event)) {
        continue;
      }
      out.push_back(text::dump_compact(protocol::to_json(event)));
    }
    return out;
  }

  std::optional<protocol::DoneEvent> done() const {
    auto all = sink.of<protocol::DoneEvent>();
    if (all.empty()) return std::nullopt;
    // A second done event fails the test, yet the last one is still returned. ASSERT_EQ can't be
    // used here, as it needs a function returning void.
    EXPECT_EQ(all.size(), 1u);
    return all.back();
  }

  // The user messages' texts that begin with `prefix`, in order.
  std::vector<std::string> user_texts(std::string_view prefix = "") const {
    std::vector<std::string> out;
    for (const auto& m : history) {
      // A message with attachments has a list of parts as its content and is skipped. App notes
      // also have the user role, so the empty prefix returns them along with the merchant's words.
      if (m.value("role", "") != "user" || !m["content"].is_string()) continue;
      const auto& text = m["content"].get_ref<const std::string&>();
      if (text.starts_with(prefix)) out.push_back(text);
    }
    return out;
  }

  quillmere::testing::TempDir project;
  quillmere::testing::ScriptedModel model;
  quillmere::testing::RecordingSink sink;
  History history;
  PendingApprovals approvals;
  std::atomic<bool> stop{false};
  tools::ToolBodies bodies;
  TurnHooks hooks;
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  context::ProjectDetailsCache details;
  std::vector<std::chrono::milliseconds> slept;
  std::vector<std::string> ran;
  std::vector<std::string> logged;
  std::vector<Json> asked;
  std::string merchant_answer = "Build what fits";
  // Keyed by tool name and consulted by the fakes set in the constructor's loop and by find_image
  // and search_docs. Entries for ask_user or theme_check have no effect.
  std::map<std::string, std::function<Result<tools::ToolOutput>(const Json&)>> answers;
  std::function<std::optional<std::string>(TurnContext&)> on_checks;
};

}  // namespace quillmere::agent::test
