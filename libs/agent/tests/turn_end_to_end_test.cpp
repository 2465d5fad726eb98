// One request end to end: the fake maker's service answers the prelude's
// classifier ("/ai/decide") and brief, then "/ai/chat" over HTTPS with
// streamed replies whose model searches, reads and edits a copy of the
// mapped fixture theme with the real tools; the host's model step is the
// real client over a signed-in account; the merchant approves the edit
// through the approvals table, as agent_approve does; the request's change
// becomes one checkpoint, as agent_send commits it.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "quillmere/agent/checkpoints.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/agent/turn/turn.h"
#include "quillmere/client/account.h"
#include "quillmere/client/ai.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/ai.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/fake_host.h"
#include "quillmere/testing/git_sandbox.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/text/json.h"
#include "quillmere/workspace/git.h"

namespace quillmere::agent {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fake = quillmere::testing::ai;

const std::string kPrompt = "Change the announcement bar's default text to “New arrivals every Friday”";
const std::string kFile = "sections/announcement-bar.liquid";

// The desktop host's model step: the service client with the turn's stop flag.
class ServiceHost : public quillmere::testing::FakeHost {
 public:
  explicit ServiceHost(std::shared_ptr<client::Account> account) : account_(std::move(account)) {}
  Result<protocol::AiStep> chat(const Json& body, protocol::EventSink& sink, const std::atomic<bool>& stop) override {
    client::ChatOptions options;
    options.stop = &stop;
    return client::chat(*account_, body, sink, options);
  }
  Result<Json> request_decide(const Json& state, const Json& questions) override {
    return client::decide(*account_, state, questions);
  }

 private:
  std::shared_ptr<client::Account> account_;
};

Json call(const std::string& id, const std::string& name, const Json& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}

quillmere::testing::Reply step(std::vector<std::string> deltas, const Json& message, double credits,
                               std::int64_t balance) {
  std::vector<std::string> pieces;
  for (const auto& delta : deltas) pieces.push_back(fake::delta_line(delta));
  // The final line arrives cut in two, as lines do on the wire.
  const std::string done = fake::done_line(credits, balance, message);
  pieces.push_back(done.substr(0, 20));
  pieces.push_back(done.substr(20));
  return fake::chat_pieces(pieces);
}

TEST(TurnEndToEnd, TheModelSearchesReadsAndEditsThroughTheServiceAndTheChangeIsOneCheckpoint) {
  quillmere::testing::GitSandbox git;
  quillmere::testing::copy_fixture("themes/mapped", git.project());
  ASSERT_TRUE(workspace::open_or_init_blocking(git.project()));
  ASSERT_TRUE(workspace::commit_all_blocking(git.project(), "Start"));
  const std::string before_text = quillmere::testing::read_text(git.project() / kFile);
  ASSERT_NE(before_text.find("\"default\": \"Welcome to our store\""), std::string::npos);

  quillmere::testing::FakeService service;
  quillmere::testing::FakeAuth auth{service};
  client::AccountOptions account_options;
  account_options.base_url = service.base_url();
  account_options.ca_file = service.ca_file();
  auto account = client::new_account(std::make_shared<client::MemorySecretStore>(), account_options);
  ASSERT_TRUE(account);
  std::string access_token;
  {
    const auto tokens = auth.sign_in("user-1");
    access_token = tokens.access_token;
    auto session = (*account)->lock_session();
    ASSERT_TRUE(
        client::save_session(**account, *session,
                             client::TokenResponse{tokens.access_token, tokens.access_expires_at, tokens.refresh_token,
                                                   tokens.refresh_expires_at, tokens.user_id}));
  }

  const Json edit_arguments = {{"path", kFile},
                               {"old", "\"default\": \"Welcome to our store\""},
                               {"new", "\"default\": \"New arrivals every Friday\""}};
  // The classifier finds the direction settled, so the brief may not ask.
  service.handle("/ai/decide", [](const quillmere::testing::RecordedRequest&) {
    return quillmere::testing::Reply::json(
        200, {{"answers", {{"open", {{"noul", 0.12}}}}}, {"credits", 0.125}, {"balance", {{"total", 99}}}});
  });
  const Json brief_arguments = {{"kind", "change"},
                                {"goal", "Change the announcement bar’s default text to “New arrivals every Friday”"},
                                {"where", "Every page, the announcement bar"},
                                {"done_when", Json::array({"The bar says “New arrivals every Friday”"})}};
  std::atomic<int> chats{0};
  service.handle("/ai/chat", [&](const quillmere::testing::RecordedRequest&) {
    switch (++chats) {
      case 1:
        return step({},
                    {{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", Json::array({call("brief_1", "write_brief", brief_arguments)})}},
                    0.25, 99);
      case 2:
        return step({"Let me find ", "that text."},
                    {{"role", "assistant"},
                     {"content", "Let me find that text."},
                     {"tool_calls", Json::array({call("call_1", "search", {{"query", "Welcome to our store"}})})}},
                    1.5, 98);
      case 3:
        return step({},
                    {{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", Json::array({call("call_2", "read_file", {{"path", kFile}})})}},
                    1.25, 97);
      case 4:
        return step({},
                    {{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", Json::array({call("call_3", "edit_file", edit_arguments)})}},
                    2, 95);
      default:
        return step({"The announcement bar ", "now says “New arrivals every Friday” by default."},
                    {{"role", "assistant"},
                     {"content", "The announcement bar now says “New arrivals every Friday” by default."}},
                    1, 94);
    }
  });

  ServiceHost host(*account);
  PendingApprovals approvals;
  // The merchant allows the change as soon as it is asked, as agent_approve
  // does: the waiting call's channel is taken out of the table and answered.
  quillmere::testing::RecordingSink sink{[&](const protocol::AgentEvent& event) {
    if (const auto* approval = std::get_if<protocol::ApprovalEvent>(&event)) {
      auto sender = approvals.take(approval->request_id);
      ASSERT_TRUE(sender.has_value());
      sender->send(protocol::Decision::allow());
    }
  }};
  TurnHooks hooks = builtin_turn_hooks();
  hooks.run_checks = [](TurnContext&) -> std::optional<std::string> { return std::nullopt; };
  hooks.log_request = send_done;
  TurnOptions options;
  options.project_id = "shop-1";
  options.hooks = &hooks;

  auto starting = snapshot_working_folder(git.project()).get();
  ASSERT_TRUE(starting);
  History history;
  std::atomic<bool> stop{false};
  run_turn(git.project(), "sonnet@high", kPrompt, {}, sink, history, approvals, stop, host, ApprovalMode::supervised,
           options);

  // The file is changed.
  const std::string after_text = quillmere::testing::read_text(git.project() / kFile);
  EXPECT_NE(after_text.find("\"default\": \"New arrivals every Friday\""), std::string::npos);
  EXPECT_EQ(after_text.find("Welcome to our store"), std::string::npos);

  // The events, as the interface receives them.
  std::vector<std::string> events;
  for (const auto& event : sink.events()) {
    auto wire = text::dump_compact(protocol::to_json(event));
    // Request ids are random.
    wire = std::regex_replace(wire, std::regex("\"requestId\":\"ai-[A-Za-z0-9_-]+\""), "\"requestId\":\"ai-…\"");
    // The request's duration varies.
    wire = std::regex_replace(wire, std::regex("\"durationMs\":[0-9]+"), "\"durationMs\":…");
    events.push_back(wire);
  }
  const std::vector<std::string> expected = {
      // The prelude: the classifier's cost, then the brief's.
      R"({"type":"credits","step":0.125,"turn":0.125,"balance":99})",
      R"({"type":"credits","step":0.25,"turn":0.375,"balance":99})",
      R"({"type":"brief","brief":{"goal":"Change the announcement bar’s default text to “New arrivals every Friday”",)"
      R"("location":"Every page, the announcement bar","doneWhen":["The bar says “New arrivals every Friday”"],)"
      R"("assumptions":[]}})",
      // The request matches a built-in playbook, which the opening offers.
      R"({"type":"tool_use","id":"playbook-announcement-offers","name":"Playbook","summary":"Announcement bar messages"})",
      R"({"type":"tool_result","id":"playbook-announcement-offers","ok":true})",
      R"({"type":"text_delta","text":"Let me find "})",
      R"({"type":"text_delta","text":"that text."})",
      R"({"type":"credits","step":1.5,"turn":1.875,"balance":98})",
      R"({"type":"message","text":"Let me find that text."})",
      R"({"type":"tool_use","id":"call_1","name":"Grep","summary":"Welcome to our store"})",
      R"({"type":"tool_result","id":"call_1","ok":true})",
      R"({"type":"credits","step":1.25,"turn":3.125,"balance":97})",
      R"({"type":"tool_use","id":"call_2","name":"Read","summary":"sections/announcement-bar.liquid"})",
      R"({"type":"tool_result","id":"call_2","ok":true})",
      R"({"type":"credits","step":2.0,"turn":5.125,"balance":95})",
      R"({"type":"tool_use","id":"call_3","name":"Edit","summary":"sections/announcement-bar.liquid"})",
      R"({"type":"approval","requestId":"ai-…","tool":"Edit","title":"Change the Announcement bar section",)"
      R"("path":"sections/announcement-bar.liquid","before":"\"default\": \"Welcome to our store\"",)"
      R"("after":"\"default\": \"New arrivals every Friday\"","risky":false})",
      R"({"type":"tool_result","id":"call_3","ok":true})",
      R"({"type":"text_delta","text":"The announcement bar "})",
      R"({"type":"text_delta","text":"now says “New arrivals every Friday” by default."})",
      R"({"type":"credits","step":1.0,"turn":6.125,"balance":94})",
      R"({"type":"message","text":"The announcement bar now says “New arrivals every Friday” by default."})",
      R"({"type":"done","ok":true,"text":"The announcement bar now says “New arrivals every Friday” by default.","durationMs":…,"turns":4})",
  };
  EXPECT_EQ(events, expected);

  // What the service received: the classifier with the request, the brief on
  // the brief helper without an effort, then four streamed steps on the
  // request's model, each one carrying the conversation so far.
  const auto decisions = service.requests_to("/ai/decide");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].json()["state"], (Json{{"request", kPrompt}}));
  EXPECT_EQ(decisions[0].json()["questions"]["open"]["type"], "noul");
  EXPECT_EQ(decisions[0].header("authorization").value_or(""), "Bearer " + access_token);
  const auto requests = service.requests_to("/ai/chat");
  ASSERT_EQ(requests.size(), 5u);
  const Json brief_body = requests[0].json();
  EXPECT_EQ(brief_body["model"], "haiku");
  EXPECT_FALSE(brief_body.contains("effort"));
  EXPECT_EQ(brief_body["toolChoice"], "required");
  EXPECT_EQ(brief_body["tools"][0]["function"]["name"], "write_brief");
  EXPECT_EQ(brief_body["messages"].size(), 3u);  // system, merchant, the brief instruction
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const Json body = requests[i].json();
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["model"], "sonnet");
    EXPECT_EQ(body["effort"], "high");
    EXPECT_EQ(body["messages"].size(), 2 + 2 * i);  // system, merchant, brief note, playbook note, then the steps
    EXPECT_EQ(requests[i].header("authorization").value_or(""), "Bearer " + access_token);
  }
  const Json last = requests[4].json()["messages"];
  EXPECT_EQ(last[1], (Json{{"content", kPrompt}, {"role", "user"}}));
  EXPECT_TRUE(
      last[2]["content"].get<std::string>().starts_with("[Quillmere] The brief the merchant sees for this request"));
  EXPECT_TRUE(last[3]["content"].get<std::string>().starts_with("[Quillmere] "));
  EXPECT_NE(last[5]["content"].get<std::string>().find(kFile), std::string::npos);  // the search found it
  EXPECT_NE(last[7]["content"].get<std::string>().find("Welcome to our store"), std::string::npos);  // read
  EXPECT_EQ(last[8]["tool_calls"][0]["function"]["arguments"], edit_arguments.dump());

  // The request's change, committed as agent_send does: exactly that file.
  auto committed = checkpoint_agent_change(git.project(), kPrompt, *starting).get();
  ASSERT_TRUE(committed);
  ASSERT_TRUE(committed->has_value());
  EXPECT_EQ(git.git_ok({"log", "-1", "--format=%s"}), "Agent: " + checkpoint_title(kPrompt) + "\n");
  // The changed theme file, and the store note the answered request left
  // about what it built; nothing else.
  EXPECT_EQ(git.git_ok({"show", "--name-only", "--format=", "HEAD"}), ".quillmere/notes.json\n" + kFile + "\n");
  EXPECT_NE(git.git_ok({"show", "HEAD:.quillmere/notes.json"}).find("New arrivals every Friday"), std::string::npos);
  EXPECT_EQ(git.git_ok({"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace quillmere::agent
