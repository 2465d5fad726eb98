#pragma once
// Reading the merchant's store data with a read-only Admin GraphQL query
// through the Shopify CLI's `store execute`, and reading what the CLI printed.
// The CLI uses the app authentication it stored when the merchant connected
// store data; no Theme Access token or storefront password goes with it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/shopify/cli.h"
#include "quillmere/shopify/search_path.h"

namespace quillmere::shopify {

struct StoreQueryOutcome {
  enum class Kind {
    data,           // `text`: the answer as compact JSON, members sorted
    no_store,       // the project has no store
    not_connected,  // store data access is missing or lapsed; `text`: the store domain
    failed,         // `text`: why, in words
  };
  Kind kind = Kind::failed;
  std::string text;

  static StoreQueryOutcome data(std::string json) { return {Kind::data, std::move(json)}; }
  static StoreQueryOutcome no_store() { return {Kind::no_store, {}}; }
  static StoreQueryOutcome not_connected(std::string store) { return {Kind::not_connected, std::move(store)}; }
  static StoreQueryOutcome failed(std::string text) { return {Kind::failed, std::move(text)}; }

  bool operator==(const StoreQueryOutcome&) const = default;
};

inline constexpr std::string_view STORE_DATA_TIMED_OUT = "Shopify took too long to answer.";
inline constexpr std::string_view STORE_DATA_NOTHING = "Shopify returned nothing.";
inline constexpr std::string_view STORE_DATA_ERROR = "Shopify returned an error";

struct StoreQuery {
  std::optional<std::string> store;         // the store's domain; none: no store
  std::string query;                        // sent exactly as given
  std::optional<nlohmann::json> variables;  // an object, or none
  std::chrono::nanoseconds limit = cli_limit::store_data_query;
  std::stop_token stop;  // the owner going away kills the CLI
};

// The CLI's arguments for the query, in order.
std::vector<std::string> store_execute_args(std::string_view store, std::string_view query,
                                            const std::optional<nlohmann::json>& variables);

// Runs the query in the system's temporary folder; at the limit the CLI's
// whole process group is killed and the outcome is failed with
// STORE_DATA_TIMED_OUT. The exit code isn't looked at.
StoreQueryOutcome query_store(const StoreQuery& query, const SearchContext& context);
StoreQueryOutcome query_store(const StoreQuery& query);

// Each line of the text that is one JSON value, in order, trimmed first;
// other lines and objects whose `type` is "progress" or "diagnostic" are
// skipped. Invalid UTF-8 reads as U+FFFD.
std::vector<nlohmann::json> read_json_lines(std::string_view text);

// The message of the first value (standard output's first, then standard
// error's) that is an object with a member `error`: that error's `message`
// when it is an object with a text message, else STORE_DATA_ERROR.
std::optional<std::string> find_cli_error(const std::vector<nlohmann::json>& out,
                                          const std::vector<nlohmann::json>& err);

// What the CLI's two streams say: an error (not connected when it is about
// missing or lapsed access, `store` then named in the outcome), else the last
// value of standard output as data, else failed with STORE_DATA_NOTHING.
StoreQueryOutcome classify_store_output(std::string_view out, std::string_view err, std::string_view store = {});

}  // namespace quillmere::shopify
