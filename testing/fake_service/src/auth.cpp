#include "quillmere/fake_service/auth.h"

#include <openssl/rand.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace quillmere::testing {
namespace {

std::string new_token(const char* prefix) {
  unsigned char bytes[12];
  RAND_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out(prefix);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::uint64_t wall_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

Reply unauthorized() { return Reply::error(401, "unauthorized", "Your session has ended. Sign in again."); }

}  // namespace

nlohmann::json token_response_json(const IssuedTokens& t) {
  return {{"accessToken", t.access_token},
          {"accessTokenExpiresAt", t.access_expires_at},
          {"refreshToken", t.refresh_token},
          {"refreshTokenExpiresAt", t.refresh_expires_at},
          {"userId", t.user_id}};
}

struct FakeAuth::State {
  std::mutex mutex;
  std::map<std::string, std::string> sessions;                       // refresh token -> user id
  std::map<std::pair<std::string, std::string>, std::string> codes;  // (e-mail, code) -> user id
  std::chrono::seconds access_lifetime{3600};
  int refreshes = 0;
  std::vector<std::string> logged_out;

  IssuedTokens issue(const std::string& user_id) {
    IssuedTokens t{user_id, new_token("at-"), new_token("rt-"), 0, 0};
    const auto now = wall_now();
    t.access_expires_at = now + static_cast<std::uint64_t>(access_lifetime.count());
    t.refresh_expires_at = now + 30ull * 24 * 3600;
    sessions[t.refresh_token] = user_id;
    return t;
  }

  Reply refresh(const RecordedRequest& request) {
    const auto body = request.json();
    std::lock_guard lock(mutex);
    ++refreshes;
    if (!body.is_object() || body.value("grantType", "") != "refresh_token" || !body["refreshToken"].is_string()) {
      return Reply::error(400, "bad_request", "The token request is malformed.");
    }
    auto it = sessions.find(body["refreshToken"].get<std::string>());
    if (it == sessions.end()) return unauthorized();
    const std::string user = it->second;
    sessions.erase(it);  // refresh tokens rotate: each one is good once
    return Reply::json(200, token_response_json(issue(user)));
  }

  Reply logout(const RecordedRequest& request) {
    const auto body = request.json();
    std::lock_guard lock(mutex);
    if (body.is_object() && body["refreshToken"].is_string()) {
      const auto token = body["refreshToken"].get<std::string>();
      logged_out.push_back(token);
      sessions.erase(token);
    }
    return Reply::json(200, nlohmann::json::object());
  }

  Reply verify(const RecordedRequest& request) {
    const auto body = request.json();
    std::lock_guard lock(mutex);
    if (!body.is_object() || !body["email"].is_string() || !body["code"].is_string()) {
      return Reply::error(400, "bad_request", "The sign-in request is malformed.");
    }
    auto it = codes.find({body["email"].get<std::string>(), body["code"].get<std::string>()});
    if (it == codes.end()) return Reply::error(400, "invalid_code", "That code isn't right. Try again.");
    return Reply::json(200, token_response_json(issue(it->second)));
  }
};

FakeAuth::FakeAuth(FakeService& service) : state_(std::make_shared<State>()) {
  auto state = state_;
  service.handle("/auth/token", [state](const RecordedRequest& r) { return state->refresh(r); });
  service.handle("/auth/logout", [state](const RecordedRequest& r) { return state->logout(r); });
  service.handle("/auth/code/verify", [state](const RecordedRequest& r) { return state->verify(r); });
  service.reply("/auth/code/start", Reply::json(200, nlohmann::json::object()));
}

FakeAuth::~FakeAuth() = default;

IssuedTokens FakeAuth::sign_in(const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  return state_->issue(user_id);
}

void FakeAuth::expect_code(const std::string& email, const std::string& code, const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  state_->codes[{email, code}] = user_id;
}

void FakeAuth::revoke(const std::string& refresh_token) {
  std::lock_guard lock(state_->mutex);
  state_->sessions.erase(refresh_token);
}

void FakeAuth::revoke_all() {
  std::lock_guard lock(state_->mutex);
  state_->sessions.clear();
}

void FakeAuth::set_access_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(state_->mutex);
  state_->access_lifetime = lifetime;
}

int FakeAuth::refresh_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}

std::vector<std::string> FakeAuth::logged_out_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->logged_out;
}

}  // namespace quillmere::testing
