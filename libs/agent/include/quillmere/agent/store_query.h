#pragma once
// The check of a store data query before it reaches the store: only read-only
// GraphQL queries whose fields are all on a fixed allow-list pass. It reads just
// enough of the language to find every selected field with the type conditions
// it is selected under, and refuses whatever falls outside that small grammar.
// Pure: no store, file or network is touched.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::agent {

// One selected field, in query order. An alias is dropped; the fields of
// inline fragments are flattened into the enclosing selection set, each with
// the type conditions of the fragments around it there (children never
// inherit their parent's conditions).
struct StoreQueryField {
  std::string name;
  std::vector<StoreQueryField> children;
  std::vector<std::string> type_conditions;

  bool operator==(const StoreQueryField&) const = default;
};

struct StoreRootField {
  std::string_view name;
  bool orders;  // its children are read under the order rules
};

inline constexpr std::size_t STORE_QUERY_MAX_BYTES = 4000;
// Selection sets deeper than this (the one under an operation is 0) are refused.
inline constexpr std::size_t STORE_QUERY_MAX_DEPTH = 12;

inline constexpr std::array<StoreRootField, 34> STORE_ROOT_FIELDS = {{
    {"products", false},
    {"product", false},
    {"productByHandle", false},
    {"productByIdentifier", false},
    {"productsCount", false},
    {"productVariants", false},
    {"productVariant", false},
    {"productTags", false},
    {"productTypes", false},
    {"productVendors", false},
    {"collections", false},
    {"collection", false},
    {"collectionByHandle", false},
    {"collectionByIdentifier", false},
    {"collectionsCount", false},
    {"metafieldDefinitions", false},
    {"metafieldDefinition", false},
    {"metaobjects", false},
    {"metaobject", false},
    {"metaobjectByHandle", false},
    {"metaobjectDefinitions", false},
    {"metaobjectDefinition", false},
    {"metaobjectDefinitionByType", false},
    {"shop", false},
    {"shopLocales", false},
    {"pages", false},
    {"page", false},
    {"blogs", false},
    {"blog", false},
    {"articles", false},
    {"menus", false},
    {"files", false},
    {"orders", true},
    {"ordersCount", true},
}};

inline constexpr std::array<std::string_view, 29> STORE_TYPE_CONDITIONS = {
    "Product",     "ProductVariant", "Collection",  "Metafield",          "MetafieldDefinition",
    "Metaobject",  "MetaobjectDefinition", "MetaobjectField", "MediaImage", "Image",
    "Video",       "ExternalVideo",  "Model3d",     "GenericFile",        "Page",
    "Blog",        "Article",        "Menu",        "MenuItem",           "ProductOption",
    "ProductOptionValue", "Shop",    "ShopPolicy",  "MoneyV2",            "MoneyBag",
    "Count",       "LineItem",       "Order",       "Seo",
};

inline constexpr std::array<std::string_view, 167> STORE_FIELDS = {
    "nodes", "edges", "node", "cursor", "pageInfo", "hasNextPage", "hasPreviousPage", "startCursor", "endCursor",
    "count", "precision", "__typename", "id", "legacyResourceId", "handle", "title", "name", "description",
    "descriptionHtml", "body", "bodySummary", "summary", "url", "onlineStoreUrl", "onlineStorePreviewUrl",
    "createdAt", "updatedAt", "publishedAt", "isPublished", "status", "tags", "templateSuffix", "seo", "metafield",
    "metafields", "metafieldDefinitions", "namespace", "key", "value", "jsonValue", "type", "ownerType", "reference",
    "references", "definition", "fields", "field", "fieldDefinitions", "displayName", "required", "validations",
    "pinnedPosition", "access", "storefront", "admin", "metaobjectsCount", "metafieldsCount", "capabilities",
    "publishable", "onlineStore", "enabled", "urlHandle", "translatable", "renderable", "metaTitleKey",
    "metaDescriptionKey", "data", "category", "productType", "vendor", "options", "optionValues", "values",
    "variants", "variantsCount", "totalInventory", "tracksInventory", "hasOnlyDefaultVariant",
    "hasOutOfStockVariants", "priceRangeV2", "priceRange", "minVariantPrice", "maxVariantPrice",
    "compareAtPriceRange", "minVariantCompareAtPrice", "maxVariantCompareAtPrice", "amount", "currencyCode", "price",
    "compareAtPrice", "sku", "barcode", "selectedOptions", "inventoryQuantity", "position", "availableForSale",
    "inventoryPolicy", "product", "featuredMedia", "featuredImage", "media", "images", "image", "altText", "alt",
    "src", "originalSrc", "transformedSrc", "width", "height", "mediaContentType", "preview", "sources", "mimeType",
    "format", "fileSize", "originalSource", "fileStatus", "embedUrl", "host", "isGiftCard", "requiresSellingPlan",
    "fullName", "inventoryItem", "measurement", "weight", "unit", "optionValue", "swatch", "color",
    "linkedMetafieldValue", "hasVariantsThatRequiresComponents", "collections", "products", "productsCount",
    "ruleSet", "rules", "column", "relation", "condition", "appliedDisjunctively", "sortOrder", "articles",
    "articlesCount", "blog", "author", "items", "resourceId", "myshopifyDomain", "primaryDomain", "currencyFormats",
    "moneyFormat", "moneyWithCurrencyFormat", "enabledPresentmentCurrencies", "ianaTimezone",
    "timezoneAbbreviation", "weightUnit", "shipsToCountries", "shopPolicies", "refundPolicy", "privacyPolicy",
    "termsOfService", "shippingPolicy", "subscriptionPolicy", "locale", "primary", "published",
};

inline constexpr std::array<std::string_view, 48> ORDER_FIELDS = {
    "nodes", "edges", "node", "cursor", "pageInfo", "hasNextPage", "hasPreviousPage", "startCursor", "endCursor",
    "count", "precision", "__typename", "id", "legacyResourceId", "name", "createdAt", "processedAt", "updatedAt",
    "closedAt", "cancelledAt", "displayFinancialStatus", "displayFulfillmentStatus", "test", "currencyCode",
    "presentmentCurrencyCode", "totalPriceSet", "subtotalPriceSet", "totalDiscountsSet", "totalShippingPriceSet",
    "totalTaxSet", "currentTotalPriceSet", "currentSubtotalPriceSet", "shopMoney", "presentmentMoney", "amount",
    "lineItems", "quantity", "currentQuantity", "title", "variantTitle", "sku", "vendor", "originalUnitPriceSet",
    "discountedUnitPriceSet", "originalTotalSet", "discountedTotalSet", "product", "variant",
};

// Opens every allow-list refusal (no final full stop).
inline constexpr std::string_view STORE_QUERY_PREAMBLE =
    "read_store_data only reads what theme work needs: products, collections, metafields and metaobjects, pages, "
    "blogs and articles, menus, files, shop basics (name, domain, currency, policies, languages), and orders' line "
    "items, totals, counts, dates and status. Shoppers' personal details (names, emails, phones, addresses, notes, "
    "custom attributes) are never read";

// Whether the query may be sent to the store. On ok, the root fields it
// selects (every operation's, in order); otherwise the one sentence for the
// model that says why not. The caller sends its own copy of the query on.
Result<std::vector<StoreQueryField>> check_store_query(std::string_view query);

}  // namespace quillmere::agent
