/*
 * Builds POST requests to the service, sends them and turns the replies into JSON, tokens or a
 * redirect. The read_ functions work on a status and body alone, and the await_ functions send
 * first and then hand over to them. A status outside 2xx goes to parse_api_error before the body
 * is read as a result, so callers get one ApiError type for transport, service and decoding
 * failures.
 */
#include "quillmere/client/api.h"

#include <stdexcept>

#include "http_status.h"
#include "json_members.h"
#include "quillmere/client/account.h"
#include "quillmere/http/url.h"
#include "quillmere/text/json.h"

namespace quillmere::client {
namespace {


// Clamping comes before the narrowing cast so that an odd status can't wrap into a believable one:
// 65736 becomes 65535, where a bare cast would give 200.
std::uint16_t status_of(long status) { return static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)); }

// The body as JSON; an empty body reads as null.
ApiResult<nlohmann::json> decode_json(std::string_view body) {
  // The substitution lets a successful reply without content succeed as null in read_api_json.
  // RecordReader still refuses it, since null isn't an object.
  auto parsed = text::parse_json(body.empty() ? std::string_view("null") : body);
  if (!parsed) return std::unexpected(ApiError::decode(parsed.error()));
  return std::move(*parsed);
}

// A record's members: required, of their type, each given once.
class RecordReader {
 public:
  // Keeps a view, so the body must outlive the reader. Call object() and check it before text() or
  // seconds(), which look members up in what it stored.
  explicit RecordReader(std::string_view body) : body_(body) {}

  ApiResult<nlohmann::json> object() {
    auto parsed = decode_json(body_);
    if (!parsed) return parsed;
    if (!parsed->is_object()) return std::unexpected(ApiError::decode("expected a JSON object"));
    value_ = std::move(*parsed);
    // The parsed object holds one value per name, so repeats have to be counted from the raw text.
    counts_ = detail::top_level_member_counts(body_);
    return value_;
  }

  ApiResult<std::string> text(const char* name) {
    auto member = find(name);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_string())
      return std::unexpected(ApiError::decode(std::string("\"") + name + "\" isn't a string"));
    return (*member)->get<std::string>();
  }

  ApiResult<std::uint64_t> seconds(const char* name) {
    auto member = find(name);
    if (!member) return std::unexpected(member.error());
    auto value = text::as_u64(**member);
    if (!value)
      return std::unexpected(ApiError::decode(std::string("\"") + name + "\" isn't a whole, non-negative number"));
    return *value;
  }

 private:
  // The pointer leads into value_ and holds until object() runs again. A repeat is reported only
  // for a member that is asked for; others may stand twice without failing the read.
  ApiResult<const nlohmann::json*> find(const char* name) {
    auto it = value_.find(name);
    if (it == value_.end()) return std::unexpected(ApiError::decode(std::string("missing member \"") + name + "\""));
    if (counts_[name] > 1) return std::unexpected(ApiError::decode(std::string("duplicate member \"") + name + "\""));
    return &*it;
  }

  std::string_view body_;
  nlohmann::json value_;
  std::map<std::string, int> counts_;
};

// Only a missing reply is an error here. A reply with a failing status passes through, and the
// read_ functions judge it.
ApiResult<http::Response> send(const ApiRequest& request) {
  auto reply = request.client->send(request.request);
  if (!reply) return std::unexpected(ApiError::network(reply.error()));
  return std::move(*reply);
}

}  // namespace

ApiRequest api_post(const Account& account, std::string_view path, std::optional<std::string_view> bearer) {
  auto url = http::resolve_url(account.base_url(), path);
  // The paths are the program's own constants: one that can't be resolved is a defect.
  if (!url) throw std::logic_error("the API path " + std::string(path) + " can't be resolved: " + url.error());
  ApiRequest built{account.http(), http::Request{"POST", std::move(*url), {}, {}, {}}};
  if (bearer) built.request.set_bearer(*bearer);
  return built;
}

void set_json_body(ApiRequest& request, const nlohmann::json& body) {
  request.request.body = text::dump_compact(body);
  // A Content-Type the caller has already set is kept.
  if (!request.request.header("Content-Type")) request.request.headers.emplace_back("Content-Type", "application/json");
}

ApiResult<nlohmann::json> read_api_json(long status, std::string_view body) {
  if (!is_success(status)) return std::unexpected(parse_api_error(status_of(status), body));
  return decode_json(body);
}

ApiResult<TokenResponse> read_token_response(long status, std::string_view body) {
  if (!is_success(status)) return std::unexpected(parse_api_error(status_of(status), body));
  RecordReader reader(body);
  if (auto ok = reader.object(); !ok) return std::unexpected(ok.error());
  TokenResponse out;
  auto access = reader.text("accessToken");
  auto access_at = reader.seconds("accessTokenExpiresAt");
  auto refresh = reader.text("refreshToken");
  auto refresh_at = reader.seconds("refreshTokenExpiresAt");
  auto user = reader.text("userId");
  // The members are checked in this fixed order, so when several are wrong the error names the
  // first of them.
  if (!access) return std::unexpected(access.error());
  if (!access_at) return std::unexpected(access_at.error());
  if (!refresh) return std::unexpected(refresh.error());
  if (!refresh_at) return std::unexpected(refresh_at.error());
  if (!user) return std::unexpected(user.error());
  return TokenResponse{*access, *access_at, *refresh, *refresh_at, *user};
}

ApiResult<Redirect> read_api_redirect(long status, std::string_view body) {
  if (!is_success(status)) return std::unexpected(parse_api_error(status_of(status), body));
  RecordReader reader(body);
  if (auto ok = reader.object(); !ok) return std::unexpected(ok.error());
  auto url = reader.text("url");
  if (!url) return std::unexpected(url.error());
  return Redirect{*url};
}

ApiResult<nlohmann::json> await_api_json(const ApiRequest& request) {
  auto reply = send(request);
  if (!reply) return std::unexpected(reply.error());
  return read_api_json(reply->status, reply->body);
}

// Collects the body from a stream instead of a plain send, so that keep_going can be handed to the
// transport while the reply arrives.
ApiResult<nlohmann::json> await_api_json(const ApiRequest& request, const std::function<bool()>& keep_going) {
  const std::size_t limit = request.client->options().max_body_bytes;
  std::string body;
  http::StreamHandler handler;
  handler.on_data = [&](std::string_view piece) {
    // The size is tested before appending, so body can't pass the limit: with a limit of 10 and 8
    // bytes held, a piece of 2 is taken and a piece of 3 is refused.
    if (body.size() + piece.size() > limit) return false;
    body.append(piece);
    return true;
  };
  handler.keep_going = keep_going;
  auto head = request.client->stream(request.request, handler);
  if (!head) return std::unexpected(ApiError::network(head.error()));
  // The status is judged only after the stream ends, because a failing reply's body carries the
  // service's error and has to be collected too.
  return read_api_json(head->status, body);
}

ApiResult<TokenResponse> await_token_response(const ApiRequest& request) {
  auto reply = send(request);
  if (!reply) return std::unexpected(reply.error());
  return read_token_response(reply->status, reply->body);
}

ApiResult<Redirect> await_api_redirect(const Account& account, std::optional<std::string_view> bearer,
                                       std::string_view path, const nlohmann::json& body) {
  ApiRequest request = api_post(account, path, bearer);
  set_json_body(request, body);
  auto reply = send(request);
  if (!reply) return std::unexpected(reply.error());
  return read_api_redirect(reply->status, reply->body);
}

}  // namespace quillmere::client
