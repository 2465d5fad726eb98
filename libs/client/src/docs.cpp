/*
 * Searches the documentation through the service and checks the reply strictly. search_docs gets
 * an access token, posts the query and passes the reply to read_docs_results, which accepts the
 * whole list or fails at the first bad record. Errors stay ApiError values while reading and
 * become plain sentences only in search_docs.
 */
#include "quillmere/client/docs.h"

#include <algorithm>

#include "quillmere/client/account.h"
#include "quillmere/text/json.h"

namespace quillmere::client {
namespace {

using Json = nlohmann::json;

// where is appended to each error to say which record was wrong, as in: missing member "url" in
// result 2.
ApiResult<std::string> text_member(const Json& record, const char* name, std::string_view where) {
  const auto it = record.find(name);
  if (it == record.end()) {
    return std::unexpected(ApiError::decode("missing member \"" + std::string(name) + "\"" + std::string(where)));
  }
  if (!it->is_string()) {
    return std::unexpected(ApiError::decode("\"" + std::string(name) + "\" isn't a string" + std::string(where)));
  }
  return it->get<std::string>();
}

}  // namespace

ApiResult<std::vector<protocol::DocsResult>> read_docs_results(long status, std::string_view body) {
  if (status < 200 || status > 299) {
    // The clamp keeps an out-of-range status from wrapping when it is narrowed.
    return std::unexpected(parse_api_error(static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)), body));
  }
  // Repeated members are refused while parsing, so the lookups below needn't count them.
  auto parsed = text::parse_json(body, {text::kMaxJsonDepth, text::Duplicates::Reject});
  if (!parsed) return std::unexpected(ApiError::decode(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(ApiError::decode("expected a JSON object"));
  const auto results = parsed->find("results");
  if (results == parsed->end()) return std::unexpected(ApiError::decode("missing member \"results\""));
  if (!results->is_array()) return std::unexpected(ApiError::decode("\"results\" isn't an array"));
  std::vector<protocol::DocsResult> out;
  for (std::size_t i = 0; i < results->size(); ++i) {
    const auto& record = (*results)[i];
    // Results are numbered from 1 in messages, so index 0 is "result 1". An empty array skips the
    // loop and gives an empty list, not an error.
    const std::string where = " in result " + std::to_string(i + 1);
    if (!record.is_object()) return std::unexpected(ApiError::decode("expected a JSON object" + where));
    auto title = text_member(record, "title", where);
    if (!title) return std::unexpected(title.error());
    auto url = text_member(record, "url", where);
    if (!url) return std::unexpected(url.error());
    auto content = text_member(record, "content", where);
    if (!content) return std::unexpected(content.error());
    out.push_back({std::move(*title), std::move(*url), std::move(*content)});
  }
  return out;
}

Result<std::vector<protocol::DocsResult>> search_docs(const Account& account, std::string_view query) {
  // Without a valid token nothing is sent.
  auto token = valid_access_token(account);
  if (!token) return fail(token.error());
  auto built = api_post(account, "/ai/docs", *token);
  set_json_body(built, Json{{"query", std::string(query)}});
  auto reply = built.client->send(built.request);
  // ApiError::network logs the transport's description, while the caller gets only the general
  // sentence.
  if (!reply) return fail(api_error_message(ApiError::network(reply.error())));
  auto results = read_docs_results(reply->status, reply->body);
  if (!results) return fail(api_error_message(results.error()));
  return std::move(*results);
}

}  // namespace quillmere::client
