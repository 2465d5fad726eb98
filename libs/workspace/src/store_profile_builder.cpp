/*
 * Fills a project's cached store profile from three JSON pages fetched over HTTP.
 * build_store_profile returns early while the cache is fresh; otherwise it tries the bases in
 * order until one serves a product page, takes the other two pages from that same base and writes
 * the result into the project. Without a product page nothing is written and the old file stays,
 * while either of the others may be missing and just leaves its fields empty. The function returns
 * nothing, so callers don't learn whether the profile was renewed.
 */
#include "quillmere/workspace/store_profile_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <span>

#include "quillmere/files/files.h"
#include "quillmere/http/client.h"
#include "quillmere/http/url.h"
#include "quillmere/text/json.h"
#include "quillmere/text/utf8.h"
#include "store_file.h"

namespace quillmere::workspace {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Null stands for both a non-object and a missing key, so lookups can be chained without checking
// the shape first.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const json* array_member(const json& value, const char* key) {
  const json* found = member(value, key);
  return found && found->is_array() ? found : nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool is_decimal_number(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  // Counts digits on both sides of the point together, so "5." and ".5" pass but "." alone
  // doesn't.
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++exponent;
    if (exponent == 0) return false;
  }
  // Everything must be used up: "12.50 USD" stops at the space and is refused.
  return at == text.size();
}

// The first variant stands for the whole product. A price given as a JSON number rather than a
// string counts as no price.
std::optional<double> first_variant_price(const json& product) {
  const json* variants = array_member(product, "variants");
  if (!variants || variants->empty()) return std::nullopt;
  const json* price = member(variants->front(), "price");
  if (!price || !price->is_string()) return std::nullopt;
  return read_price_text(price->get_ref<const std::string&>());
}

std::string trimmed_text(const json& object, const char* key) { return text_of_value(member(object, key)); }

void read_products(const json& page, StoreProfile& profile) {
  const json* products = array_member(page, "products");
  if (!products) return;
  // The number of entries on this one page, counted before the caps below apply.
  profile.product_count = products->size();
  std::map<std::string, std::uint64_t> type_counts;
  std::vector<double> prices;
  for (const json& product : *products) {
    std::string type = trimmed_text(product, "product_type");
    if (!type.empty()) ++type_counts[type];
    const auto price = first_variant_price(product);
    if (price) prices.push_back(*price);
    // The cap limits only the listed products; those beyond it still count towards the types and
    // the price range.
    if (profile.products.size() < PROFILE_MAX_PRODUCTS) {
      const std::string title = trimmed_text(product, "title");
      // `type` is moved from here, so it must be counted before this point.
      profile.products.push_back(Product{std::string(text::take_chars(title, PROFILE_TITLE_CHARS)), std::move(type),
                                         price ? format_price(*price) : std::string()});
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> types(type_counts.begin(), type_counts.end());
  // The map gives byte order; a stable sort by count keeps it among equals.
  std::stable_sort(types.begin(), types.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cut after the sort, so the commonest types stay. With Bags 2, Hats 2 and Shoes 5 the order is
  // Shoes, Bags, Hats, and a cap of two would drop Hats.
  if (types.size() > PROFILE_MAX_TYPES) types.resize(PROFILE_MAX_TYPES);
  profile.product_types = std::move(types);
  // With no readable price both bounds stay unset; the iterators below couldn't be dereferenced
  // for an empty list.
  if (!prices.empty()) {
    profile.price_min = *std::min_element(prices.begin(), prices.end());
    profile.price_max = *std::max_element(prices.begin(), prices.end());
  }
}

void read_meta(const json& page, StoreProfile& profile) {
  if (!page.is_object()) return;
  profile.name = trimmed_text(page, "name");
  profile.currency = trimmed_text(page, "currency");
  profile.description = std::string(text::take_chars(trimmed_text(page, "description"), PROFILE_DESCRIPTION_CHARS));
}

void read_collections(const json& page, StoreProfile& profile) {
  const json* collections = array_member(page, "collections");
  if (!collections) return;
  // first_real_title shortens this view as it goes, so skipped titles don't use up the cap and the
  // loop ends when the list does.
  std::span<const json> rest(collections->get_ref<const json::array_t&>());
  while (profile.collections.size() < PROFILE_MAX_COLLECTIONS) {
    auto title = first_real_title(rest);
    if (!title) break;
    profile.collections.push_back(std::move(*title));
  }
}

std::unique_ptr<http::Client> make_client(const ProfileHttpOptions& options) {
  http::ClientOptions client;
  client.timeout = options.timeout;
  // The dev server's base is plain http on the loopback address; the store's
  // own base is https by how it is built.
  client.https_only = false;
  // Redirects aren't followed, and fetch_store_json takes only a 2xx status, so a base that
  // answers with a redirect counts as not serving the page.
  client.max_redirects = 0;
  client.ca_file = options.ca_file;
  client.connect_to = options.connect_to;
  try {
    return std::make_unique<http::Client>(std::move(client));
  } catch (...) {
    return nullptr;
  }
}

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

// The order is the preference: build_store_profile stops at the first base that answers, so an
// open preview comes before the public store.
std::vector<std::string> store_profile_bases(bool preview_open, const std::optional<std::string>& store_domain) {
  std::vector<std::string> bases;
  if (preview_open) bases.emplace_back(PROFILE_DEV_SERVER_BASE);
  if (store_domain && !store_domain->empty()) bases.push_back("https://" + *store_domain);
  return bases;
}

std::optional<json> fetch_store_json(const http::Client& client, std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return std::nullopt;
  http::Request request;
  request.url = parsed->href();
  auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto body = text::parse_json(response->body);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::optional<double> read_price_text(std::string_view text) {
  // Checked first because from_chars would also take words such as "inf" and "nan".
  if (!is_decimal_number(text)) return std::nullopt;
  // from_chars reads a leading minus but not a plus, so "+5" would fail without this. The check
  // above has ruled out empty text.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range reads as no price rather than as an infinity.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string format_price(double price) {
  // The largest double has 309 digits before the point; with sign, point, two decimals and the
  // final zero byte it still fits.
  char buffer[400];
  const int n = std::snprintf(buffer, sizeof buffer, "%.2f", price);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Does no fetching itself. A page of the wrong shape, null included, leaves its fields at their
// defaults.
StoreProfile profile_from_pages(const json& products_page, const json& meta_page, const json& collections_page,
                                std::uint64_t now) {
  StoreProfile profile;
  read_products(products_page, profile);
  read_meta(meta_page, profile);
  read_collections(collections_page, profile);
  profile.fetched_at = now;
  return profile;
}

void build_store_profile(const fs::path& project_folder, const std::vector<std::string>& bases, std::uint64_t now,
                         const ProfileHttpOptions& options) {
  if (auto cached = load_store_profile(project_folder)) {
    // A fetch time ahead of the clock counts as age 0, because the unsigned subtraction would wrap
    // to a huge age: with now 100 and fetched_at 130 the profile is fresh, not expired.
    const std::uint64_t age = cached->fetched_at > now ? 0 : now - cached->fetched_at;
    if (age < PROFILE_MAX_AGE_SECONDS) return;
  }
  const auto client = make_client(options);
  if (!client) return;
  std::optional<std::string> base;
  json products;
  for (const auto& candidate : bases) {
    std::string trimmed = without_trailing_slashes(candidate);
    // A 2xx answer that parses as JSON settles the choice, even if it lists no products; later
    // bases are then not tried.
    if (auto page = fetch_store_json(*client, trimmed + "/products.json?limit=250")) {
      base = std::move(trimmed);
      products = std::move(*page);
      break;
    }
  }
  if (!base) return;
  // A failed fetch becomes a null value, which the page readers treat as an empty page.
  const json meta = fetch_store_json(*client, *base + "/meta.json").value_or(json());
  const json collections = fetch_store_json(*client, *base + "/collections.json?limit=50").value_or(json());
  const StoreProfile profile = profile_from_pages(products, meta, collections, now);

  // Not into a linked .quillmere folder: the profile stays in the project.
  const auto file = detail::project_data_file(project_folder, "store-profile.json");
  if (!file) return;
  std::error_code ignored;
  fs::create_directories(file->parent_path(), ignored);
  (void)files::write_file_atomic(*file, store_profile_to_json(profile));
}

}  // namespace quillmere::workspace
