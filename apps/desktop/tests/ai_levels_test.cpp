// The AI levels: the service's list with its five-minute cache on a manual
// clock and its fallbacks, the ai_levels command, and the choice of a turn's
// model spec.
#include <gtest/gtest.h>

#include <thread>

#include "commands/ai_levels.h"
#include "dispatch_fixture.h"
#include "service_account.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;
using PlainJson = nlohmann::json;
using quillmere::testing::Reply;

// Builds a level in the service's JSON shape with every text derived from the id, so
// level("quick", ...) and level_json("quick", ...) describe the same level: label "L quick", hint
// "H quick", cost "C quick".
PlainJson level_json(const std::string& id, const std::string& spec) {
  return {{"id", id}, {"label", "L " + id}, {"hint", "H " + id}, {"spec", spec}, {"cost", "C " + id}};
}

// The parsed counterpart of level_json. The two must derive their texts the same way, or the
// comparisons of fetched lists fail.
Level level(const std::string& id, const std::string& spec) {
  return {id, "L " + id, "H " + id, spec, "C " + id};
}

// The catalog's levels written out by hand and in order, since vectors are compared element by
// element. A change to the catalog's levels or to the cost wording has to be made here too, and in
// the command's JSON text further down.
const std::vector<Level> kCatalog = {
    {"everyday", "Everyday", "Quick edits, text and settings", "sonnet@medium", "about 4\u201311 credits a change"},
    {"detailed", "Detailed", "Careful design work and new sections", "sonnet@high", "about 26 credits a change"},
    {"expert", "Expert", "Redesigns and tricky problems", "opus@medium", "about 22 credits a change"},
};

// Members are built in this order and later ones use earlier ones: auth needs the service, the
// account both, and the cache the clock. The cache shares the manual clock, so advancing it is
// what ages a stored list.
struct Levels : ::testing::Test {
  quillmere::testing::FakeService service;
  quillmere::testing::FakeAuth auth{service};
  std::shared_ptr<client::Account> account = signed_in_account(service, auth);
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  LevelCache cache{clock};

  // Requests recorded so far. An unchanged count is the evidence that a list came from the cache.
  std::size_t asked() const { return service.count("/ai/tiers"); }
};

TEST_F(Levels, TheServicesListIsAskedForOnceInFiveMinutes) {
  // Other members, at the top and inside a level, are ignored.
  PlainJson quick = level_json("quick", "haiku@low");
  quick["extra"] = 1;
  service.reply("/ai/tiers", Reply::json(200, {{"tiers", {quick, level_json("deep", "opus@high")}}, {"note", "x"}}));
  const std::vector<Level> expected = {level("quick", "haiku@low"), level("deep", "opus@high")};

  EXPECT_EQ(fetch_levels(*account, cache), expected);
  ASSERT_EQ(asked(), 1u);
  // front() needs at least one recorded request, which the ASSERT above has established.
  const auto request = service.requests_to("/ai/tiers").front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, "");
  EXPECT_FALSE(request.query);
  EXPECT_TRUE(request.header("Authorization").value_or("").starts_with("Bearer "));

  clock->advance(10s);
  EXPECT_EQ(fetch_levels(*account, cache), expected);
  // Brings the age to 299.999 seconds, one millisecond short of the limit. The read at 10 seconds
  // must not have restarted the period, or the 1 ms step below would not cause a second request.
  clock->advance(299'999ms - 10s);
  EXPECT_EQ(fetch_levels(*account, cache), expected);
  EXPECT_EQ(asked(), 1u);

  // 300 seconds after it was stored: asked again, and the new list restarts them.
  service.reply("/ai/tiers", Reply::json(200, {{"tiers", {level_json("solo", "sonnet")}}}));
  clock->advance(1ms);
  EXPECT_EQ(fetch_levels(*account, cache), std::vector<Level>{level("solo", "sonnet")});
  EXPECT_EQ(asked(), 2u);
  // The second list is now 299 seconds old, while 599 seconds have passed since the first was
  // stored. Only a period counted from the latest store still answers from the cache here.
  clock->advance(299s);
  EXPECT_EQ(fetch_levels(*account, cache), std::vector<Level>{level("solo", "sonnet")});
  EXPECT_EQ(asked(), 2u);
}

// Each failure is tried against an empty cache and against a stale one, because the fallback
// differs: the catalog's levels for the first, the held list for the second.
TEST_F(Levels, EveryFailureAnswersTheCachedListElseTheCatalogsAndLeavesTheCacheAlone) {
  PlainJson no_cost = level_json("b", "sonnet");
  no_cost.erase("cost");
  PlainJson number_label = level_json("b", "sonnet");
  number_label["label"] = 3;
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // none: signed out
  };
  // In the rows with a second, malformed level, the valid level "a" isn't answered either: one bad
  // entry refuses the whole list instead of shortening it.
  const std::vector<Case> cases = {
      {"an empty list", Reply::json(200, {{"tiers", PlainJson::array()}})},
      {"a level without cost", Reply::json(200, {{"tiers", {level_json("a", "haiku"), no_cost}}})},
      {"a number as label", Reply::json(200, {{"tiers", {level_json("a", "haiku"), number_label}}})},
      {"no tiers", Reply::json(200, {{"levels", {level_json("a", "haiku")}}})},
      {"tiers not a list", Reply::json(200, {{"tiers", {{"a", level_json("a", "haiku")}}}})},
      {"a body that isn't JSON", Reply::text(200, "<html>", "text/html")},
      {"an error status", Reply::error(503, "busy", "Try later.")},
      {"signed out", std::nullopt},
  };
  const std::vector<Level> old = {level("old", "haiku@low")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply) service.reply("/ai/tiers", *c.reply);
    auto asking = c.reply ? account : signed_out_account(service);

    // The catalog's levels are answered but not stored, so the cache is still empty after the
    // call.
    LevelCache empty{clock};
    EXPECT_EQ(fetch_levels(*asking, empty), kCatalog);
    EXPECT_FALSE(empty.get());

    // A list stored 20 minutes ago stands in, whatever its age.
    LevelCache held{clock};
    held.put(old);
    // Taken before the clock moves, so the comparison at the end shows that a failed fetch doesn't
    // renew the time. A renewed time would make the stale list count as fresh.
    const auto stored = held.get()->stored;
    clock->advance(20min);
    EXPECT_EQ(fetch_levels(*asking, held), old);
    ASSERT_TRUE(held.get());
    EXPECT_EQ(held.get()->levels, old);
    EXPECT_EQ(held.get()->stored, stored);
  }
}

// Fetches that overlap aren't merged: both callers find the list stale and both ask. The order is
// forced to be slow asks, quick asks, quick stores, slow stores.
TEST_F(Levels, TwoStaleCallsEachAskAndTheLastStoreWins) {
  cache.put({level("old", "haiku")});
  clock->advance(301s);
  // Atomic because two requests are open at the same time and both go through the handler.
  std::atomic<int> n{0};
  service.handle("/ai/tiers", [&](const quillmere::testing::RecordedRequest&) {
    // The first request is answered last.
    const bool first = ++n == 1;
    Reply reply = Reply::json(200, {{"tiers", {level_json(first ? "slow" : "quick", "sonnet")}}});
    // Has to outlast the second request and the cache check between the two joins. With a short
    // delay the slow list could already be stored when that check runs.
    if (first) reply.delay = 1500ms;
    return reply;
  });
  std::vector<Level> first, second;
  std::thread slow([&] { first = fetch_levels(*account, cache); });
  while (asked() < 1) std::this_thread::sleep_for(5ms);
  // Started only after the service has recorded the slow request, so that the handler counts that
  // one first and names its level "slow".
  std::thread quick([&] { second = fetch_levels(*account, cache); });
  quick.join();
  // Read while the slow reply is still held back, so the cache holds the quick list alone.
  EXPECT_EQ(cache.get()->levels, std::vector<Level>{level("quick", "sonnet")});
  slow.join();
  EXPECT_EQ(first, std::vector<Level>{level("slow", "sonnet")});
  EXPECT_EQ(second, std::vector<Level>{level("quick", "sonnet")});
  EXPECT_EQ(asked(), 2u);
  // The list asked for first replaces the one asked for second, since the time of storing decides
  // and not the time of asking.
  EXPECT_EQ(cache.get()->levels, first);
}

TEST(CatalogLevels, ALevelWithoutChangeCreditsSaysSo) {
  protocol::Catalog catalog = protocol::load_catalog();
  // A bare model is looked up with its default effort; a chain by its first piece.
  catalog.levels = {{"bare", "Bare", "h", "haiku"}, {"chain", "Chain", "h", " opus@high > haiku"},
                    {"odd", "Odd", "h", "haiku@ultra"}};
  // The cost comes from the spec, and the spec itself is kept as written. The chain's leading
  // blank is ignored for the lookup of "opus@high" yet stays in the answer. The effort "ultra" has
  // no figure, so the general wording is used.
  const std::vector<Level> expected = {
      {"bare", "Bare", "h", "haiku", "about 1\u20132 credits a change"},
      {"chain", "Chain", "h", " opus@high > haiku", "about 37 credits a change"},
      {"odd", "Odd", "h", "haiku@ultra", "credits depend on the change"},
  };
  EXPECT_EQ(catalog_levels(catalog), expected);
  // Without an argument the shipped catalog is read, whatever was changed in the local copy above.
  EXPECT_EQ(catalog_levels(), kCatalog);
}

// Being signed out isn't an error for this command. The answer is compared as text, which fixes
// the order of the keys as well as the values.
TEST(AiLevelsCommand, SignedOutAnswersTheCatalogsLevelsInOrder) {
  quillmere::testing::FakeService service;
  DispatchApp app;
  app.app->manage(signed_out_account(service), "");
  app.within([&] {
    auto answer = app.call("ai_levels");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(),
              R"([{"id":"everyday","label":"Everyday","hint":"Quick edits, text and settings","spec":"sonnet@medium",)"
              R"("cost":"about 4–11 credits a change"},)"
              R"({"id":"detailed","label":"Detailed","hint":"Careful design work and new sections","spec":"sonnet@high",)"
              R"("cost":"about 26 credits a change"},)"
              R"({"id":"expert","label":"Expert","hint":"Redesigns and tricky problems","spec":"opus@medium",)"
              R"("cost":"about 22 credits a change"}])");
  });
  // A signed-out account is turned to the catalog before any request goes out.
  EXPECT_EQ(service.count("/ai/tiers"), 0u);
}

// A level id is looked up first, then "auto", then the catalog's model names. A level's own spec
// is checked strictly, while an unknown effort given beside a model name is dropped: "sonnet@max"
// in a level is refused, but "opus" with "max" gives "opus".
TEST(ChooseModelSpec, EdgeCases) {
  // There is no "expert" here although the catalog has one, so the case for it shows that only the
  // given list is searched for ids.
  const std::vector<Level> levels = {
      level("everyday", "sonnet@medium"),
      level("ladder", "haiku@low>sonnet@high"),
      level("four", "haiku>sonnet>opus@high>haiku@low"),
      level("five", "haiku>haiku>haiku>haiku>haiku"),
      level("no-effort", "sonnet@"),
      level("auto-piece", "auto"),
      level("auto-effort", "auto@high"),
      level("foreign", "gpt@low"),
      level("odd-effort", "sonnet@max"),
      level("empty-piece", "sonnet>>opus"),
      level("spaced", "sonnet @high"),
      level("twice", "haiku@low"),
      level("twice", "opus@high"),
      level("sonnet", "haiku@high"),
  };
  struct Case {
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::string spec;  // or the error
    bool ok = true;
  };
  // The message quotes the level's whole spec, not the piece that was refused.
  const auto unusable = [](const std::string& spec) { return "Unknown AI level setting \u201c" + spec + "\u201d"; };
  // Four pieces are the longest chain accepted, and a chain gets the prefix "ladder:" while a
  // single piece doesn't. Of two levels with the same id the first is taken. Ids are compared with
  // case, so "Everyday" finds nothing.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "sonnet@medium"},
      {"everyday", "low", "sonnet@medium"},  // a found level ignores the effort
      {"ladder", std::nullopt, "ladder:haiku@low>sonnet@high"},
      {"four", std::nullopt, "ladder:haiku>sonnet>opus@high>haiku@low"},
      {"five", std::nullopt, unusable("haiku>haiku>haiku>haiku>haiku"), false},
      {"no-effort", std::nullopt, unusable("sonnet@"), false},
      {"auto-piece", std::nullopt, unusable("auto"), false},
      {"auto-effort", std::nullopt, unusable("auto@high"), false},
      {"foreign", std::nullopt, unusable("gpt@low"), false},
      {"odd-effort", std::nullopt, unusable("sonnet@max"), false},
      {"empty-piece", std::nullopt, unusable("sonnet>>opus"), false},
      {"spaced", std::nullopt, unusable("sonnet @high"), false},
      {"twice", std::nullopt, "haiku@low"},
      {"sonnet", "low", "haiku@high"},  // a level id wins over the model of that name
      {"expert", std::nullopt, "Unknown Quillmere AI level", false},
      {"Everyday", std::nullopt, "Unknown Quillmere AI level", false},
      {"auto", std::nullopt, "auto:sonnet"},
      {"auto", "high", "auto:sonnet"},
      {"opus", "high", "opus@high"},
      {"opus", std::nullopt, "opus"},
      {"opus", "max", "opus"},
      {"haiku", "", "haiku"},
  };
  for (const auto& c : cases) {
    auto spec = choose_model_spec(c.model, c.effort, levels);
    // Keeps an absent setting apart from an empty one in the failure text; both occur in the
    // table.
    SCOPED_TRACE(c.model.value_or("(absent)") + " / " + c.effort.value_or("(absent)"));
    ASSERT_EQ(spec.has_value(), c.ok) << (spec ? *spec : spec.error());
    EXPECT_EQ(spec ? *spec : spec.error(), c.spec);
  }
  // Without any list the setting must name a catalog model.
  EXPECT_EQ(choose_model_spec(std::nullopt, std::nullopt, {}).error(), "Unknown Quillmere AI level");
}

}  // namespace
}  // namespace quillmere::desktop
