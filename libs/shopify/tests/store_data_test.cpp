/*
 * Checks store queries from the command line to the outcome, using a fake Shopify CLI instead of
 * the real one. A test first tells the fake what to print, then calls run, which passes the query
 * to query_store with a context whose search path holds the fake. It then compares the outcome
 * and, where the call itself matters, reads back the arguments, folder and environment that the
 * fake recorded. The last two tests call the output parsers directly and start no process.
 */
#include "quillmere/shopify/store_data.h"

#include <gtest/gtest.h>

#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using quillmere::testing::stops_running;
using test::FakeShopifyCli;
using test::ToolchainSandbox;
using Kind = StoreQueryOutcome::Kind;
using Clock = std::chrono::steady_clock;

constexpr char kStore[] = "shop.myshopify.com";

// The order of the members matters: cli is built from box.root(), so box must be declared before
// it. It is also destroyed after cli for the same reason.
class QueryStore : public ::testing::Test {
 protected:
  QueryStore() : cli(box.root() / "global") {
    // The fake's folder is listed first, ahead of the folders that hold node and the system's
    // tools.
    context = box.context({cli.bin_dir(), ToolchainSandbox::system_node_dir(), "/bin"});
  }
  StoreQueryOutcome run(std::string query, std::optional<json> variables = std::nullopt,
                        std::chrono::nanoseconds limit = 30s) {
    return query_store(StoreQuery{kStore, std::move(query), std::move(variables), limit, {}}, context);
  }

  ToolchainSandbox box;
  FakeShopifyCli cli;
  SearchContext context;
};

TEST_F(QueryStore, RunsStoreExecuteInTheTemporaryFolderWithoutCredentials) {
  cli.answer("store execute", {{"stdout", "{\"data\":{\"shop\":{\"name\":\"Bloom\"}}}\n"}});
  // Both credentials are put into the environment the query starts from, so that their absence
  // from the recorded run below shows they were removed.
  context.env.set("SHOPIFY_CLI_THEME_TOKEN", "inherited-token");
  context.env.set("SHOPIFY_FLAG_STORE_PASSWORD", "inherited-password");
  // The white space around the query is there to show that it reaches the CLI unchanged, as one
  // argument.
  const std::string query = "\n  { shop { name } }  \n";
  EXPECT_EQ(run(query, json{{"q", "tag:sale"}}), StoreQueryOutcome::data(R"({"data":{"shop":{"name":"Bloom"}}})"));

  const auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"store", "execute", "--store", kStore, "--no-input", "--json",
                                                    "--query", query, "--variables", R"({"q":"tag:sale"})"}));
  EXPECT_EQ(fs::path(runs[0].cwd), fs::temp_directory_path());
  EXPECT_EQ(runs[0].env.at("CI"), "1");
  EXPECT_EQ(runs[0].env.at("NO_COLOR"), "1");
  // nullopt means the variable was unset in the CLI's process; an empty value would not compare
  // equal.
  EXPECT_EQ(runs[0].env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
  EXPECT_EQ(runs[0].env.at("SHOPIFY_FLAG_STORE_PASSWORD"), std::nullopt);
  EXPECT_EQ(runs[0].stdin_source, "/dev/null");
}

TEST_F(QueryStore, PassesVariablesOnlyForAnObject) {
  cli.answer("store execute", {{"stdout", "{}\n"}});
  // A JSON string, an array and no variables at all must give the same command line, without
  // "--variables".
  run("{ shop { name } }", json("x"));
  run("{ shop { name } }", json::array({1}));
  run("{ shop { name } }");
  for (const auto& r : cli.runs()) {
    EXPECT_EQ(r.argv, (std::vector<std::string>{"store", "execute", "--store", kStore, "--no-input", "--json",
                                                "--query", "{ shop { name } }"}));
  }
}

TEST_F(QueryStore, NoStoreRunsNothing) {
  EXPECT_EQ(query_store(StoreQuery{std::nullopt, "{ shop { name } }", std::nullopt, 30s, {}}, context).kind,
            Kind::no_store);
  // The kind alone wouldn't show that the CLI was left alone, so the recorded runs are counted as
  // well.
  EXPECT_EQ(cli.run_count(), 0u);
}

TEST_F(QueryStore, ClassifiesWhatTheCliPrinted) {
  const std::string lapsed = R"({"error":{"message":"No stored app authentication found for this store"}})";
  struct Case {
    const char* what;
    json answer;
    StoreQueryOutcome expected;
  };
  // Data is parsed and written again, so keys come out sorted and spaces vanish: {"b":1,"a":[1,
  // 2]} becomes {"a":[1,2],"b":1}. Progress and diagnostic lines are passed over, even a
  // diagnostic that holds an error. Any other error wins over data in the same answer, and its
  // wording alone decides between not connected and failed. A non-zero exit without output is
  // reported just like output without JSON.
  const std::vector<Case> cases = {
      {"data alone",
       {{"stdout", "{\"data\":{\"b\":1,\"a\":[1, 2]}}\n"}},
       StoreQueryOutcome::data(R"({"data":{"a":[1,2],"b":1}})")},
      {"after a progress line and a banner",
       {{"stdout", "Welcome to Shopify\n{\"type\":\"progress\",\"done\":1}\n  {\"data\":{}}  \n"},
        {"stderr", "{\"type\":\"diagnostic\",\"error\":{\"message\":\"x\"}}\n"}},
       StoreQueryOutcome::data(R"({"data":{}})")},
      {"an answer holding error",
       {{"stdout", R"({"data":null,"error":{"message":"Field 'x' doesn't exist"}})"}},
       StoreQueryOutcome::failed("Field 'x' doesn't exist")},
      {"error as a string",
       {{"stderr", R"({"error":"boom"})"}},
       StoreQueryOutcome::failed("Shopify returned an error")},
      {"not connected (stored auth)", {{"stderr", lapsed + "\n"}}, StoreQueryOutcome::not_connected(kStore)},
      {"not connected (capitals)",
       {{"stdout", R"({"error":{"message":"MISSING SCOPES: read_products"}})"}},
       StoreQueryOutcome::not_connected(kStore)},
      {"not connected (scope and access apart)",
       {{"stdout", R"({"error":{"message":"The scope read_orders was not granted; access is limited"}})"}},
       StoreQueryOutcome::not_connected(kStore)},
      {"not connected (refresh token)",
       {{"stdout", R"({"error":{"message":"Refresh token expired"}})"}},
       StoreQueryOutcome::not_connected(kStore)},
      {"throttling passed on",
       {{"stdout", R"({"error":{"message":"Throttled: try again in 2 seconds"}})"}},
       StoreQueryOutcome::failed("Throttled: try again in 2 seconds")},
      {"silence", {{"exit", 1}}, StoreQueryOutcome::failed("Shopify returned nothing.")},
      {"only text",
       {{"stdout", "Done.\n"}, {"stderr", "warn\n"}},
       StoreQueryOutcome::failed("Shopify returned nothing.")},
  };
  for (const auto& c : cases) {
    // The new answer replaces the previous case's, so it has to be set before each run.
    cli.answer("store execute", c.answer);
    EXPECT_EQ(run("{ shop { name } }"), c.expected) << c.what;
  }
}

TEST_F(QueryStore, StartFailureGivesTheSystemsText) {
  // Nothing named shopify on the search path: the bare name can't be started.
  context = box.context({box.root() / "empty"});
  const auto outcome = run("{ shop { name } }");
  // The text comes from the operating system and may differ between machines, so it only has to be
  // there.
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_FALSE(outcome.text.empty());
}

TEST_F(QueryStore, AHangIsKilledAtTheLimitAndNothingIsLeftRunning) {
  // The fake prints a progress line, then it and a child of its own stay for 60 s. Neither would
  // be gone by itself when the checks below look for them.
  cli.answer("store execute", {{"stdout", "{\"type\":\"progress\"}\n"}, {"grandchild_ms", 60000}, {"sleep_ms", 60000}});
  // A limit that is too short can end the fake before it has recorded its start, so the query is
  // tried with limits from 500 ms upwards until a run is seen.
  const auto r = cli.first_run_within(
      [&](std::chrono::milliseconds limit) {
        const auto began = Clock::now();
        EXPECT_EQ(run("{ shop { name } }", std::nullopt, limit),
                  StoreQueryOutcome::failed("Shopify took too long to answer."));
        // The margin is wide for slow machines: at 500 ms the query may take up to 10 s, still far
        // less than the fake's 60 s sleep.
        EXPECT_LT(Clock::now() - began, limit * 20) << "the query outlasted its limit of " << limit.count() << " ms";
      },
      500ms);
  ASSERT_TRUE(r) << "the fake CLI never got to start before the limit, even at 16 s";
  ASSERT_TRUE(r->grandchild);
  EXPECT_TRUE(stops_running(r->pid));
  // Ending only the direct child would leave this process running, so the kill has to reach the
  // CLI's descendants too.
  EXPECT_TRUE(stops_running(*r->grandchild));
}

TEST(ReadJsonLines, KeepsValuesInOrderAndSkipsTheRest) {
  // Of the seven lines, the text, the blank one and the progress object are dropped, which leaves
  // four. The "\r" after 1 does no harm, and the invalid byte \xff is replaced by U+FFFD, so its
  // line isn't lost.
  const auto values = read_json_lines("1\r\nnot json\n\n[2]\n{\"type\":\"progress\"}\n{\"type\":\"other\"}\n\"\xff\"");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], json::array({2}));
  EXPECT_EQ(values[2], json({{"type", "other"}}));
  EXPECT_EQ(values[3], "\uFFFD");
}

TEST(FindCliError, LooksAtStandardOutputFirst) {
  // The first value has no error, so the search must go on to the second before it turns to
  // standard error.
  const std::vector<json> out = {json{{"data", 1}}, json{{"error", {{"message", "out"}}}}};
  const std::vector<json> err = {json{{"error", {{"message", "err"}}}}};
  EXPECT_EQ(find_cli_error(out, err), "out");
  EXPECT_EQ(find_cli_error({}, err), "err");
  // A message that isn't a string can't be passed on, so the general sentence takes its place.
  // nullopt is kept for output without any error.
  EXPECT_EQ(find_cli_error({json{{"error", {{"message", 7}}}}}, {}), "Shopify returned an error");
  EXPECT_EQ(find_cli_error({json{{"data", 1}}}, {}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::shopify
