/*
 * Keeps the sign-in state of the fake service in memory and answers its token paths from it. A
 * browser code, an e-mail code or a direct sign_in call all end in State::issue, which creates the
 * tokens and stores the session under its refresh token. Refreshing removes that entry and issues
 * anew. The service's handlers and the test's calls share one State behind one mutex: the public
 * entry points lock it, while issue and save_sessions expect it to be held already.
 */
#include "quillmere/fake_service/auth.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace quillmere::testing {
namespace {

// Twelve random bytes become 24 hex digits after the prefix, so an "at-" token is 27 characters
// long.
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

// Unpadded URL-safe base64, as PKCE writes the challenge.
std::string base64url(const unsigned char* bytes, std::size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    // Fewer than 6 bits are pending before each byte, so at most 13 matter at once; older bits
    // shifted out of the top were already written.
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 63];
    }
  }
  // Pads the last bits with zeros on the right. The single byte 0xFF first gives 63, "_", then its
  // two left-over bits give 48, "w".
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// Hashes the verifier's text and encodes the 32 bytes as 43 characters, the form in which a client
// sends its challenge, so the two can be compared as strings.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string browser_code() {
  unsigned char bytes[32];
  RAND_bytes(bytes, sizeof bytes);
  return base64url(bytes, sizeof bytes);
}

std::string check_page(const std::string& token) {
  // Dumping as JSON yields a quoted script string with quotes and backslashes escaped. URL
  // encoding is left to the browser, when the script runs.
  const std::string quoted = nlohmann::json(token).dump();
  return "<!doctype html><html><head><title>Quick check</title></head><body><p>Checking…</p><script>"
         "setTimeout(function(){location.href='/login/app-check/done?token='+encodeURIComponent(" +
         quoted + ");},50);</script></body></html>";
}

Reply unauthorized() { return Reply::error(401, "unauthorized", "Your session has ended. Sign in again."); }

}  // namespace

// Both expiry times are absolute, in whole seconds since the epoch, not lifetimes.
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
  std::map<std::string, std::string> challenges;  // challenge id -> e-mail
  std::optional<std::string> required_check_token;
  std::vector<std::string> check_tokens;
  struct BrowserCode {
    std::string challenge;
    std::string user_id;
  };
  std::map<std::string, BrowserCode> browser_codes;  // code -> login
  std::chrono::seconds access_lifetime{3600};
  int refreshes = 0;
  std::vector<std::string> logged_out;
  std::optional<std::filesystem::path> sessions_file;

  // The sessions as a JSON object of refresh token -> user id, replaced whole.
  void save_sessions() const {
    // Without a chosen file the sessions live in memory only.
    if (!sessions_file) return;
    auto temporary = *sessions_file;
    temporary += ".tmp";
    {
      // Written beside the target and then renamed over it, so a reader doesn't meet a
      // half-written file. The inner block closes the stream, flushing it, before the rename. A
      // failed write or rename raises no error: the earlier file stays and the sessions in memory
      // still count.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << nlohmann::json(sessions).dump();
      if (!out) return;
    }
    std::error_code ignored;
    std::filesystem::rename(temporary, *sessions_file, ignored);
  }

  // Call with the mutex held. Saving here also writes out an erase the caller made just before,
  // which is why refresh doesn't save by itself.
  IssuedTokens issue(const std::string& user_id) {
    IssuedTokens t{user_id, new_token("at-"), new_token("rt-"), 0, 0};
    const auto now = wall_now();
    // A negative lifetime gives a token that has already expired: the unsigned sum wraps, so -60
    // results in now - 60.
    t.access_expires_at = now + static_cast<std::uint64_t>(access_lifetime.count());
    // Thirty days, told to the client only. Nothing here compares it with the clock; a refresh
    // token ends by use, logout or revocation.
    t.refresh_expires_at = now + 30ull * 24 * 3600;
    sessions[t.refresh_token] = user_id;
    save_sessions();
    return t;
  }

  // Must not hold the mutex, as both branches lock it. The object check comes first because
  // value() throws on other JSON types. Whatever isn't a code exchange, even an unreadable body,
  // goes to refresh and gets its 400 there.
  Reply token(const RecordedRequest& request) {
    const auto body = request.json();
    if (body.is_object() && body.value("grantType", "") == "authorization_code") return exchange(body);
    return refresh(body);
  }

  Reply exchange(const nlohmann::json& body) {
    std::lock_guard lock(mutex);
    if (!body["code"].is_string() || !body["codeVerifier"].is_string()) {
      return Reply::error(400, "bad_request", "The token request is malformed.");
    }
    auto it = browser_codes.find(body["code"].get<std::string>());
    // An unknown code and a wrong verifier get the same answer. A wrong verifier doesn't use the
    // code up, so a later request with the right one still succeeds.
    if (it == browser_codes.end() || s256(body["codeVerifier"].get<std::string>()) != it->second.challenge) {
      return Reply::error(400, "invalid_grant", "This sign-in has expired. Start again from the app.");
    }
    // Copied because the erase below destroys the entry it comes from.
    const std::string user = it->second.user_id;
    browser_codes.erase(it);  // each code is good once
    return Reply::json(200, token_response_json(issue(user)));
  }

  Reply start(const RecordedRequest& request) {
    const auto body = request.json();
    std::lock_guard lock(mutex);
    if (!body.is_object() || !body["email"].is_string() || !body["turnstile"].is_string()) {
      return Reply::error(400, "bad_request", "The sign-in request is malformed.");
    }
    // Noted before the comparison, so check_tokens_received() lists refused values as well.
    check_tokens.push_back(body["turnstile"].get<std::string>());
    if (required_check_token && *required_check_token != check_tokens.back()) {
      return Reply::error(400, "check_failed", "The quick check didn't pass. Try again.");
    }
    // Each start gets its own id, even for an e-mail seen before, and earlier ids stay valid.
    // Whether a code is expected for that e-mail only matters in verify.
    const std::string id = new_token("ch-");
    challenges[id] = body["email"].get<std::string>();
    return Reply::json(200, {{"challengeId", id}});
  }

  Reply refresh(const nlohmann::json& body) {
    std::lock_guard lock(mutex);
    // Counts every request that gets here, including malformed and refused ones, so
    // refresh_count() isn't the number of new sessions.
    ++refreshes;
    if (!body.is_object() || body.value("grantType", "") != "refresh_token" || !body["refreshToken"].is_string()) {
      return Reply::error(400, "bad_request", "The token request is malformed.");
    }
    auto it = sessions.find(body["refreshToken"].get<std::string>());
    // A token already traded in is no longer in the map, so using it again ends here with 401.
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
      // Noted even when no session has this token. Logging out twice therefore lists it twice, and
      // both calls answer 200.
      logged_out.push_back(token);
      sessions.erase(token);
      save_sessions();
    }
    return Reply::json(200, nlohmann::json::object());
  }

  Reply verify(const RecordedRequest& request) {
    const auto body = request.json();
    std::lock_guard lock(mutex);
    if (!body.is_object() || !body["code"].is_string()) {
      return Reply::error(400, "bad_request", "The sign-in request is malformed.");
    }
    std::string email;
    // The challenge id takes precedence: if it is a string but unknown, the request fails even
    // when an "email" member is present.
    if (body["challengeId"].is_string()) {
      auto challenge = challenges.find(body["challengeId"].get<std::string>());
      if (challenge == challenges.end()) {
        return Reply::error(400, "invalid_challenge", "This code has expired. Ask for a new one.");
      }
      email = challenge->second;
    } else if (body["email"].is_string()) {
      email = body["email"].get<std::string>();
    } else {
      return Reply::error(400, "bad_request", "The sign-in request is malformed.");
    }
    // The pair must match exactly what expect_code stored. Neither the code nor the challenge is
    // removed on success, so the same request can sign in again and gets a new session each time.
    auto it = codes.find({email, body["code"].get<std::string>()});
    if (it == codes.end()) return Reply::error(400, "invalid_code", "That code isn't right. Try again.");
    return Reply::json(200, token_response_json(issue(it->second)));
  }
};

FakeAuth::FakeAuth(FakeService& service) : state_(std::make_shared<State>()) {
  auto state = state_;
  // Each handler holds its own share of the State, so it stays alive for as long as the service
  // keeps the handlers, even after this object is gone.
  service.handle("/auth/token", [state](const RecordedRequest& r) { return state->token(r); });
  service.handle("/auth/logout", [state](const RecordedRequest& r) { return state->logout(r); });
  service.handle("/auth/code/verify", [state](const RecordedRequest& r) { return state->verify(r); });
  service.handle("/auth/code/start", [state](const RecordedRequest& r) { return state->start(r); });
  // Must be set before serve_check_page, which reaches the service through it. It is a plain
  // pointer, so the service has to outlive later calls of that method.
  service_ = &service;
  serve_check_page("fake-check-token");
}

void FakeAuth::require_check_token(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->required_check_token = token;
}

std::vector<std::string> FakeAuth::check_tokens_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->check_tokens;
}

void FakeAuth::serve_check_page(const std::string& token) {
  service_->reply("/login/app-check", Reply::text(200, check_page(token), "text/html; charset=utf-8"));
}

// The challenge is stored unchecked and first compared when the code is traded in, so a malformed
// one shows up there as "invalid_grant".
std::string FakeAuth::approve_browser_sign_in(const std::string& code_challenge, const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  std::string code = browser_code();
  state_->browser_codes[code] = {code_challenge, user_id};
  return code;
}

FakeAuth::~FakeAuth() = default;

IssuedTokens FakeAuth::sign_in(const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  return state_->issue(user_id);
}

// Naming the same e-mail and code again replaces the user; other codes for that e-mail remain
// valid.
void FakeAuth::expect_code(const std::string& email, const std::string& code, const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  state_->codes[{email, code}] = user_id;
}

// An unknown token is no error. Access tokens aren't stored here, so those already handed out are
// unaffected.
void FakeAuth::revoke(const std::string& refresh_token) {
  std::lock_guard lock(state_->mutex);
  state_->sessions.erase(refresh_token);
  state_->save_sessions();
}

void FakeAuth::revoke_all() {
  std::lock_guard lock(state_->mutex);
  state_->sessions.clear();
  state_->save_sessions();
}

void FakeAuth::keep_sessions_in(const std::filesystem::path& file) {
  std::lock_guard lock(state_->mutex);
  // Set before reading, so later changes are written even when the file doesn't exist yet or can't
  // be parsed.
  state_->sessions_file = file;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  // With exceptions off, broken JSON gives a discarded value, which fails the object check below
  // and leaves the sessions as they were.
  const auto kept = nlohmann::json::parse(in, nullptr, false);
  if (!kept.is_object()) return;
  for (const auto& [token, user] : kept.items()) {
    // Kept sessions are added to those in memory and win where a token is in both. Nothing is
    // written now; the next change saves the combined set.
    if (user.is_string()) state_->sessions[token] = user.get<std::string>();
  }
}

// Applies to tokens issued from now on; those already given out keep their expiry.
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
