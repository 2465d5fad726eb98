/*
 * Runs the agent's two model requests. chat() takes a token, posts the request and lets
 * stream_step pass the reply's pieces to a ChatStream, which forwards text to the sink until a
 * final line ends the step. stream_step tells a finished step, a failure and a stop apart, and
 * chat() turns the last two into sentences. decide() is a plain post whose reply is read whole.
 */
#include "quillmere/client/ai.h"

#include <chrono>

#include "http_status.h"
#include "quillmere/client/account.h"
#include "quillmere/client/ai_stream.h"
#include "quillmere/client/api.h"

namespace quillmere::client {
namespace {

// An error reply is read whole before it is decoded; more than this isn't an
// error object the service wrote.
constexpr std::size_t kMaxErrorBody = 1 << 20;

ApiResult<protocol::AiStep> from_end(StreamEnd end) {
  if (auto* step = std::get_if<protocol::AiStep>(&end)) return std::move(*step);
  if (auto* failure = std::get_if<ServiceFailure>(&end)) {
    // An "error" line arrives inside a reply whose own status was a success, so 503 is supplied
    // here. The Api kind keeps the service's code readable for chat_error_message.
    return std::unexpected(ApiError::api(503, {std::move(failure->code), std::move(failure->message)}));
  }
  return std::unexpected(ApiError::decode(std::get<UnreadableReply>(end).description));
}


bool stop_requested(const ChatOptions& options) {
  return options.stop != nullptr && options.stop->load(std::memory_order_relaxed);
}

// Sends the built request and reads its reply: a streamed step, or a whole
// error body. Empty optional: the caller stopped the request. `idle` is set
// when the reply was given up for silence.
std::optional<ApiResult<protocol::AiStep>> stream_step(const ApiRequest& built, protocol::EventSink& sink,
                                                       const ChatOptions& options, bool& idle) {
  ChatStream reader(sink);
  long status = 0;
  std::string error_body;
  // The silence clock starts before the request is sent, so connecting counts towards the idle
  // limit too.
  auto last_heard = std::chrono::steady_clock::now();
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead& head) {
    last_heard = std::chrono::steady_clock::now();
    status = head.status;
    return true;
  };
  handler.on_data = [&](std::string_view piece) {
    last_heard = std::chrono::steady_clock::now();
    if (is_success(status)) return reader.feed(piece);
    // Keeps the first 1048576 bytes: with 1048570 held, 6 more are taken from the next piece, and
    // later ones add nothing.
    error_body.append(piece.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, error_body.size())));
    return true;
  };
  handler.keep_going = [&] {
    // The stop is looked at first, so a stopped request isn't marked as idle in the same check.
    if (stop_requested(options)) return false;
    if (std::chrono::steady_clock::now() - last_heard > options.idle_limit) idle = true;
    return !idle;
  };
  auto head = built.client->stream(built.request, handler);
  // The order matters: a reply that reached its final line counts even if a stop or a transport
  // error came with it, and a stop goes before the error it causes.
  if (reader.end()) return from_end(*reader.end());
  if (stop_requested(options)) return std::nullopt;
  if (!head) return std::unexpected(ApiError::network(head.error()));
  if (!is_success(status)) return std::unexpected(parse_api_error(static_cast<std::uint16_t>(status), error_body));
  // The transfer ended normally with a success status, but no "done" or "error" line came.
  return std::unexpected(ApiError::network("the reply was cut off"));
}

std::string chat_error_message(const ApiError& error) {
  if (error.kind == ApiError::Kind::Api && error.body.error == "insufficient_credits") {
    return std::string(kOutOfCredits);
  }
  return api_error_message(error);
}

}  // namespace

Result<protocol::AiStep> chat(const Account& account, const nlohmann::json& request, protocol::EventSink& sink,
                              const ChatOptions& options) {
  if (!request.is_object()) return fail("a model request is a JSON object");
  auto token = valid_access_token(account);
  if (!token) return fail(token.error());
  nlohmann::json body = request;
  body["stream"] = true;
  auto built = api_post(account, "/ai/chat", *token);
  built.request.timeout = options.timeout;
  set_json_body(built, body);
  bool idle = false;
  auto step = stream_step(built, sink, options, idle);
  if (!step) return fail(std::string(kModelRequestStopped));
  // `idle` alone isn't enough: a step that completed is still answered as a step.
  if (idle && !*step) return fail(std::string(kModelStoppedAnswering));
  if (!*step) return fail(chat_error_message(step->error()));
  return std::move(**step);
}

Result<nlohmann::json> decide(const Account& account, const nlohmann::json& state, const nlohmann::json& questions) {
  auto token = valid_access_token(account);
  if (!token) return fail(token.error());
  auto built = api_post(account, "/ai/decide", *token);
  set_json_body(built, {{"state", state}, {"questions", questions}});
  auto reply = await_api_json(built);
  if (!reply) return fail(api_error_message(reply.error()));
  return std::move(*reply);
}

}  // namespace quillmere::client
