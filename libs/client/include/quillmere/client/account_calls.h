#pragma once
// The account's own calls of the service: the overview, a credit pack's
// checkout, the account's export and its deletion. Each takes an access token
// from valid_access_token and holds no lock while its request runs.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/client/account.h"
#include "quillmere/client/api.h"

namespace quillmere::client {

// GET "/me/account", with the query "after=checkout" when asked; an empty
// reply is null.
ApiResult<nlohmann::json> fetch_account_overview(const Account& account, std::string_view access_token,
                                                 bool after_checkout);

// POST "/me/credits/checkout" {"pack"}; answers the checkout address as sent.
ApiResult<std::string> request_checkout(const Account& account, std::string_view access_token, std::string_view pack);

// GET "/me/export"; an empty reply is null.
ApiResult<nlohmann::json> fetch_account_export(const Account& account, std::string_view access_token);

// POST "/me/delete" {"confirm"}; the reply's content is ignored.
ApiResult<void> request_account_deletion(const Account& account, std::string_view access_token,
                                         std::string_view confirm);

}  // namespace quillmere::client
