#pragma once
// The stock photo calls of the maker's service: the image search and the
// report of which photo the agent placed. Both carry the merchant's bearer
// token and answer every failure as the client's sentence for the merchant.
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/client/api.h"
#include "quillmere/protocol/stock_photo.h"

namespace quillmere::client {

class Account;

// POST "/ai/images/search" {"query", "orientation" (only when given)}; the
// photos in the service's order.
Result<std::vector<protocol::StockPhoto>> search_images(const Account& account, std::string_view query,
                                                        std::optional<std::string_view> orientation);

// POST "/ai/images/use" {"id"}; the service's JSON answer (null for an empty body).
Result<nlohmann::json> report_image_use(const Account& account, std::string_view photo_id);

// The decoding step of the search, for a reply already read. The answer is
// {"photos": [...]}, each photo with its required members of their types, the
// sizes whole numbers from 0 to 4294967295, and no member read here given
// twice; other members are skipped. An empty body fails.
ApiResult<std::vector<protocol::StockPhoto>> read_image_search(long status, std::string_view body);

}  // namespace quillmere::client
