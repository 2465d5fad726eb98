#pragma once
// The account status: built from the locked session, read, and broadcast as
// "account:changed" to the main window.
#include <string>
#include <string_view>

#include "quillmere/client/account.h"
#include "quillmere/protocol/account.h"
#include "quillmere/protocol/events.h"

namespace quillmere::client {

// The account page: the base URL with the path "/account".
std::string account_page_url(std::string_view base_url);

// The status of a session the caller has locked.
protocol::AccountStatus build_account_status(const Account& account, const SessionState& session);

// Takes the session lock, builds the status and answers it.
protocol::AccountStatus read_account_status(const Account& account);

// Emits "account:changed" with the status to the window "main"; a failure to
// emit is ignored.
void broadcast_account_status(protocol::EventEmitter& events, const protocol::AccountStatus& status);

}  // namespace quillmere::client
