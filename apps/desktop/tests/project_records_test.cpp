// The creation request as the dispatcher reads it, and the progress payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/project_records.h"
#include "commands/values.h"
#include "dispatch_fixture.h"

namespace quillmere::desktop {
namespace {

using shell::Json;

// Sends bad requests along two routes, as built values and as raw text, and expects the exact
// words of the refusal from both.
TEST(CreateRequest, BadRequestsAreRefusedBeforeAnyProgress) {
  // Each case pairs a request with the detail it must produce. The source theme's id must be an
  // unsigned integer: -1 is a wrong value, while 1.5 and "7" are wrong types. Faults inside
  // sourceTheme are reported without naming the outer key.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "missing field `name`"},
      {Json{{"name", 7}}, "invalid type: integer `7`, expected a string"},
      {Json{{"name", "shop"}, {"storeDomain", 1}}, "invalid type: integer `1`, expected a string"},
      {Json{{"name", "shop"}, {"sourceTheme", {{"id", 1}, {"name", "Dawn"}}}}, "missing field `role`"},
      {Json{{"name", "shop"}, {"sourceTheme", {{"id", -1}, {"name", "D"}, {"role", "live"}}}},
       "invalid value: integer `-1`, expected u64"},
      {Json{{"name", "shop"}, {"sourceTheme", {{"id", 1.5}, {"name", "D"}, {"role", "live"}}}},
       "invalid type: floating point `1.5`, expected u64"},
      {Json{{"name", "shop"}, {"sourceTheme", {{"id", "7"}, {"name", "D"}, {"role", "live"}}}},
       "invalid type: string \"7\", expected u64"},
  };
  DispatchApp app;
  app.within([&] {
    // Registered first, so that the silence checked at the end means nothing was sent and not that
    // no one was listening.
    ASSERT_TRUE(app.call("plugin:event|listen", {{"event", "setup:progress"}, {"handler", 5}}).ok);
    for (const auto& [request, detail] : cases) {
      const auto answer = app.call("project_create", {{"request", request}});
      EXPECT_FALSE(answer.ok) << request;
      EXPECT_EQ(answer.value, invalid_arg_error("project_create", "request", detail)) << request;
    }
    // A key given twice: the parsed value would keep only one of them.
    const std::vector<std::pair<std::string, std::string>> repeated = {
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"name":"a","sourceTheme":{"id":1,"name":"D","role":"live","role":"development"}})",
         "duplicate field `role`"},
    };
    // Raw messages carry an id chosen here. It is raised before each use, so the two requests go
    // out as 701 and 702 and each wait looks for its own answer.
    std::uint64_t id = 700;
    for (const auto& [request, detail] : repeated) {
      // The envelope is put together as text because a Json value can't hold the same key twice;
      // the repeated key has to survive until the dispatcher reads the message.
      app.main().post_message(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"project_create","args":{"request":)" +
                              request + "}}");
      const auto answer = app.wait(app.main(), id);
      EXPECT_FALSE(answer.ok) << request;
      EXPECT_EQ(answer.value, invalid_arg_error("project_create", "request", detail)) << request;
    }
  });
  // Covers both loops: a refused request must not have begun any setup step.
  EXPECT_TRUE(app.main().events("setup:progress").empty());
}

TEST(CreateRequest, ReadsTheKnownKeysAndIgnoresOthers) {
  const Json value = {{"name", "shop"},
                      {"storeDomain", "a.myshopify.com"},
                      {"extra", true},
                      {"sourceTheme", {{"id", 12}, {"name", "Dawn"}, {"role", "live"}, {"more", 1}}}};
  // An empty optional means the check found nothing to complain about. The check and the reading
  // are separate calls, and the reading comes after a check that passed.
  EXPECT_EQ(values::create_request(value), std::nullopt);
  const auto request = read_create_request(value);
  EXPECT_EQ(request.name, "shop");
  EXPECT_EQ(request.store_domain, "a.myshopify.com");
  // A key that was not sent stays empty and is not turned into an empty string.
  EXPECT_EQ(request.brief, std::nullopt);
  ASSERT_TRUE(request.source_theme);
  EXPECT_EQ(request.source_theme->id, 12u);
  EXPECT_EQ(request.source_theme->role, "live");
  // An explicit null is read like a missing key.
  EXPECT_FALSE(read_create_request(Json{{"name", "x"}, {"sourceTheme", nullptr}}).source_theme);
}

TEST(SetupProgress, PayloadsKeepTheirKeysAndNulls) {
  // A detail or duration that isn't known yet is written as null, so the page finds the same five
  // keys in the same order in every payload.
  EXPECT_EQ((SetupProgress{"clone", "Getting theme", SetupStatus::Running, std::nullopt, std::nullopt}).to_json().dump(),
            R"({"step":"clone","label":"Getting theme","status":"running","detail":null,"ms":null})");
  EXPECT_EQ((SetupProgress{"check", "Check", SetupStatus::Failed, "it broke", 12}).to_json().dump(),
            R"({"step":"check","label":"Check","status":"failed","detail":"it broke","ms":12})");
  DispatchApp app;
  app.within([&] {
    ASSERT_TRUE(app.call("plugin:event|listen", {{"event", "setup:progress"}, {"handler", 5}}).ok);
    // The same payload sent as a real event. It is queued, so the drain that follows is needed
    // before the window has it.
    emit_setup_progress(*app.app->events(), {"git", "Saving", SetupStatus::Done, "ok", 3});
    app.shell->drain();
  });
  const auto events = app.main().events("setup:progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value["status"], "done");
}

}  // namespace
}  // namespace quillmere::desktop
