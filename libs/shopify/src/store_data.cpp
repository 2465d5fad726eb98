/*
 * Asks the Shopify CLI to run a query against one store and sorts the answer into data, no store,
 * not connected or failed. query_store builds the arguments, runs the process and hands both
 * output streams to classify_store_output. That reads each stream as one JSON value per line,
 * looks for an error first and only then takes the last value of standard output as the data.
 */
#include "quillmere/shopify/store_data.h"

#include <system_error>

#include "quillmere/shopify/command.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::shopify {
namespace {

using Json = nlohmann::json;

// An object typed progress or diagnostic tells about the run, not the result; dropping it keeps it
// from being the last value, which counts as the data.
bool is_skipped_report(const Json& value) {
  if (!value.is_object()) return false;
  const auto type = value.find("type");
  return type != value.end() && type->is_string() && (*type == "progress" || *type == "diagnostic");
}

// What the CLI says when the store's data access was never granted, was
// withdrawn or has lapsed: the merchant has to connect store data again.
bool means_not_connected(std::string_view message) {
  const std::string lowered = text::ascii_lower(message);
  for (std::string_view phrase : {"no stored app authentication", "re-run shopify store auth", "refresh token",
                                  "access denied", "missing scopes"}) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  // Catches other wordings that name both, in either order: "Access needs the read_orders scope"
  // holds none of the phrases above but matches here.
  return lowered.find("scope") != std::string::npos && lowered.find("access") != std::string::npos;
}

fs::path temporary_folder() {
  std::error_code ec;
  auto folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

}  // namespace

std::vector<std::string> store_execute_args(std::string_view store, std::string_view query,
                                            const std::optional<Json>& variables) {
  std::vector<std::string> args = {"store",      "execute", "--store", std::string(store),
                                   "--no-input", "--json",  "--query", std::string(query)};
  // Variables that are not a JSON object are left out, without an error.
  if (variables && variables->is_object()) {
    args.emplace_back("--variables");
    args.push_back(text::dump_compact(*variables));
  }
  return args;
}

StoreQueryOutcome query_store(const StoreQuery& query, const SearchContext& context) {
  if (!query.store || query.store->empty()) return StoreQueryOutcome::no_store();
  auto spec = build_command("shopify", context);
  const auto args = store_execute_args(*query.store, query.query, query.variables);
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.cwd = temporary_folder();
  // The CLI reads the store with the app authentication it keeps itself;
  // build_command leaves out any theme token or storefront password.
  spec.limit = query.limit;
  spec.stop = query.stop;
  auto output = process::run(spec);
  if (!output) {
    if (output.error().kind == process::RunFailure::TimedOut) {
      return StoreQueryOutcome::failed(std::string(STORE_DATA_TIMED_OUT));
    }
    return StoreQueryOutcome::failed(output.error().message);
  }
  const auto cli = to_cli_output(std::move(*output));
  return classify_store_output(cli.stdout, cli.stderr, *query.store);
}

StoreQueryOutcome query_store(const StoreQuery& query) { return query_store(query, SearchContext::current()); }

std::vector<Json> read_json_lines(std::string_view raw) {
  const std::string text = text::to_valid_utf8(raw);
  std::vector<Json> values;
  std::size_t start = 0;
  // The <= lets an empty last line through once, after which start is size + 1 and the loop ends:
  // for "a\n", of size 2, start goes 0, 2, 3.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const auto line = text::trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) {
      // Lines that are not JSON, such as plain text notices, are passed over without failing the
      // read.
      if (auto value = text::parse_json(line); value && !is_skipped_report(*value)) values.push_back(std::move(*value));
    }
    start = end + 1;
  }
  return values;
}

// Standard output is searched before standard error, and the first object with an "error" key
// decides. Without a string message inside, the general text stands in, so the failure is still
// reported.
std::optional<std::string> find_cli_error(const std::vector<Json>& out, const std::vector<Json>& err) {
  for (const auto* values : {&out, &err}) {
    for (const auto& value : *values) {
      if (!value.is_object()) continue;
      const auto error = value.find("error");
      if (error == value.end()) continue;
      if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) return message->get<std::string>();
      }
      return std::string(STORE_DATA_ERROR);
    }
  }
  return std::nullopt;
}

StoreQueryOutcome classify_store_output(std::string_view out, std::string_view err, std::string_view store) {
  const auto out_values = read_json_lines(out);
  if (auto message = find_cli_error(out_values, read_json_lines(err))) {
    if (means_not_connected(*message)) return StoreQueryOutcome::not_connected(std::string(store));
    return StoreQueryOutcome::failed(std::move(*message));
  }
  // Only standard output can supply data; JSON on standard error doesn't count.
  if (out_values.empty()) return StoreQueryOutcome::failed(std::string(STORE_DATA_NOTHING));
  return StoreQueryOutcome::data(text::dump_compact(out_values.back()));
}

}  // namespace quillmere::shopify
