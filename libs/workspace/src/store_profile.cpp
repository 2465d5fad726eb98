/*
 * Loads and serialises the cached store profile, and offers helpers that pull titles, texts and
 * types out of loosely shaped JSON. Loading is all or nothing: the bytes pass a size limit, a
 * strict parse and the field readers, and a failure at any step gives no profile. The serialiser
 * writes the keys those readers ask for, so the two must change together. The helpers at the end
 * are lenient instead and skip values that don't fit.
 */
#include "quillmere/workspace/store_profile.h"

#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/json/reader.h"
#include "store_file.h"
#include "strict_json.h"

namespace quillmere::workspace {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A missing key and a wrong type fail alike, and `out` then keeps its old value.
bool read_string(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_u64(const json& obj, const char* key, std::uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  auto n = text::as_u64(*it);
  if (n) out = *n;
  return n.has_value();
}

// Missing or null is absent; any other non-number makes the profile invalid.
bool read_price(const json& obj, const char* key, std::optional<double>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// The pointer leads into `obj`, so it is good only while `obj` lives unchanged.
const json* array_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? &*it : nullptr;
}

// Each entry is a pair such as ["Shoes", 12]; another length or a non-string name fails the whole
// list. Entries read before a failure stay in `p`, which profile_from_json then discards.
bool read_product_types(const json& obj, StoreProfile& p) {
  auto list = array_member(obj, "product_types");
  if (!list) return false;
  for (const auto& pair : *list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return false;
    auto count = text::as_u64(pair[1]);
    if (!count) return false;
    p.product_types.emplace_back(pair[0].get<std::string>(), *count);
  }
  return true;
}

// `price` is already formatted text here. It may be empty, for a product without a usable price,
// but the key must be present.
bool read_products(const json& obj, StoreProfile& p) {
  auto list = array_member(obj, "products");
  if (!list) return false;
  for (const auto& item : *list) {
    Product product;
    if (!item.is_object() || !read_string(item, "title", product.title) || !read_string(item, "kind", product.kind) ||
        !read_string(item, "price", product.price))
      return false;
    p.products.push_back(std::move(product));
  }
  return true;
}

bool read_collections(const json& obj, StoreProfile& p) {
  auto list = array_member(obj, "collections");
  if (!list) return false;
  for (const auto& title : *list) {
    if (!title.is_string()) return false;
    p.collections.push_back(title.get<std::string>());
  }
  return true;
}

// The chain stops at the first reader that fails. Making another key required would turn down
// every profile saved without it, and build_store_profile would then fetch afresh.
std::optional<StoreProfile> profile_from_json(const json& obj) {
  StoreProfile p;
  if (!obj.is_object() || !read_u64(obj, "fetched_at", p.fetched_at) || !read_string(obj, "name", p.name) ||
      !read_string(obj, "currency", p.currency) || !read_string(obj, "description", p.description) ||
      !read_u64(obj, "product_count", p.product_count) || !read_product_types(obj, p) ||
      !read_price(obj, "price_min", p.price_min) || !read_price(obj, "price_max", p.price_max) ||
      !read_products(obj, p) || !read_collections(obj, p))
    return std::nullopt;
  return p;
}

}  // namespace

std::optional<StoreProfile> load_store_profile(const fs::path& project_folder) {
  const auto file = detail::project_data_file(project_folder, "store-profile.json");
  if (!file) return std::nullopt;
  auto bytes = files::read_regular_file(*file, detail::MAX_STORE_FILE_BYTES);
  if (!bytes) return std::nullopt;
  auto parsed = detail::parse_strict_json(*bytes);
  if (!parsed) return std::nullopt;
  return profile_from_json(*parsed);
}

std::string store_profile_to_json(const StoreProfile& p) {
  ordered_json out = ordered_json::object();
  out["fetched_at"] = p.fetched_at;
  out["name"] = p.name;
  out["currency"] = p.currency;
  out["description"] = p.description;
  out["product_count"] = p.product_count;
  out["product_types"] = ordered_json::array();
  for (const auto& [type, count] : p.product_types) out["product_types"].push_back(ordered_json::array({type, count}));
  // An absent price is written as null, which read_price reads back as absent.
  out["price_min"] = p.price_min ? ordered_json(*p.price_min) : ordered_json(nullptr);
  out["price_max"] = p.price_max ? ordered_json(*p.price_max) : ordered_json(nullptr);
  out["products"] = ordered_json::array();
  for (const auto& product : p.products)
    out["products"].push_back(ordered_json{{"title", product.title}, {"kind", product.kind}, {"price", product.price}});
  out["collections"] = p.collections;
  return text::dump_indented(out, 2);
}

// Moves `rest` past the element it returns, so repeated calls walk through the list. For the
// titles "Frontpage", "", "Shoes", "Hats" the first call gives "Shoes" and leaves one element. The
// two skipped names are matched exactly, case included.
std::optional<std::string> first_real_title(std::span<const json>& rest) {
  while (!rest.empty()) {
    const json& value = rest.front();
    rest = rest.subspan(1);
    const json* title = nullptr;
    if (value.is_object()) {
      if (auto it = value.find("title"); it != value.end()) title = &*it;
    }
    auto text = text_of_value(title);
    if (!text.empty() && text != "Frontpage" && text != "Home page") return text;
  }
  return std::nullopt;
}

// A null pointer, a non-string and a blank string all give empty text, so callers can pass a
// failed lookup straight in and test once.
std::string text_of_value(const json* value) {
  if (!value || !value->is_string()) return {};
  return std::string(text::trim(value->get_ref<const std::string&>()));
}

// A file that can't be read, isn't UTF-8 or doesn't parse gives the same empty result, so the
// caller can't tell these apart.
std::optional<json> read_project_json(const fs::path& project_folder, const fs::path& relative_path) {
  auto bytes = files::read_file(project_folder / relative_path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return theme::parse_theme_json(*bytes);
}

// An object's own type is added before those nested in it, in lower case and with repeats kept:
// {"type":"Hero","blocks":{"a":{"type":"Text"}}} adds "hero", then "text". The recursion goes as
// deep as the JSON is nested.
void collect_type_values(const json& value, std::vector<std::string>& types) {
  if (value.is_array()) {
    for (const auto& element : value) collect_type_values(element, types);
  } else if (value.is_object()) {
    if (auto type = value.find("type"); type != value.end() && type->is_string())
      types.push_back(text::to_lower(type->get_ref<const std::string&>()));
    for (const auto& [key, member] : value.items()) collect_type_values(member, types);
  }
}

StoreIdea new_store_idea(std::string_view title, std::string_view why, std::string_view prompt) {
  return StoreIdea{std::string(title), std::string(why), std::string(prompt)};
}

}  // namespace quillmere::workspace
