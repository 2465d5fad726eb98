#pragma once
// Requests of the maker's service that the agent commands send with the
// merchant's access token: a GET, and a POST of a fixed record whose members
// keep their declared order.
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/client/api.h"

namespace quillmere::desktop {

// GET of `path` (one of the program's own API paths) on the account's service.
client::ApiRequest service_get(const client::Account& account, std::string_view path, std::string_view token);

// POST of `path` with `record` as compact JSON in its own member order.
client::ApiRequest service_post_record(const client::Account& account, std::string_view path, std::string_view token,
                                       const nlohmann::ordered_json& record);

}  // namespace quillmere::desktop
