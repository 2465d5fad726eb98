#pragma once
// The one form in which a store is stored, keyed and passed to the CLI's
// --store: its handle followed by Shopify's store-domain ending.
#include <expected>
#include <string>
#include <string_view>

#include "quillmere/shopify/errors.h"

namespace quillmere::shopify {

inline constexpr std::string_view STORE_DOMAIN_ENDING = ".myshopify.com";

// From what the merchant typed ("https://My-Shop.myshopify.com/admin",
// "my-shop") to "my-shop.myshopify.com"; InvalidStore otherwise.
std::expected<std::string, ShopifyError> normalize_store_domain(std::string_view input);

}  // namespace quillmere::shopify
