/*
 * Turns the session into the status the interface shows and sends it to the main window. Code that
 * already holds the session lock passes its session to build_account_status; read_account_status
 * takes the lock itself and is for callers outside it.
 */
#include "quillmere/client/status.h"

#include <stdexcept>

#include "quillmere/http/url.h"

namespace quillmere::client {

std::string account_page_url(std::string_view base_url) {
  auto url = http::resolve_url(base_url, "/account");
  if (!url) throw std::logic_error("the service's base URL doesn't parse: " + url.error());
  return *url;
}

protocol::AccountStatus build_account_status(const Account& account, const SessionState& session) {
  protocol::AccountStatus status;
  status.signed_in = session.tokens.has_value();
  if (session.tokens) status.user_id = session.tokens->user_id;
  status.portal_url = account_page_url(account.base_url());
  status.last_error = session.last_error;
  return status;
}

protocol::AccountStatus read_account_status(const Account& account) {
  auto session = account.lock_session();
  return build_account_status(account, *session);
}

void broadcast_account_status(protocol::EventEmitter& events, const protocol::AccountStatus& status) {
  try {
    events.emit(protocol::main_window_target(), protocol::kAccountChanged, protocol::account_status_to_json(status));
  } catch (...) {
    // Nobody to tell: the interface asks for the status again when it starts.
  }
}

}  // namespace quillmere::client
