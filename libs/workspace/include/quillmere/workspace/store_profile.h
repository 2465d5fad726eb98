#pragma once
// The cached summary of a project's connected store (.quillmere/store-profile.json,
// snake_case keys), the value helpers its builder uses, and the helpers of the
// store ideas command.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::workspace {

struct Product {
  std::string title;
  std::string kind;   // the product's type
  std::string price;  // as the store states it

  bool operator==(const Product&) const = default;
};

struct StoreProfile {
  std::uint64_t fetched_at = 0;
  std::string name;
  std::string currency;
  std::string description;
  std::uint64_t product_count = 0;
  std::vector<std::pair<std::string, std::uint64_t>> product_types;
  std::optional<double> price_min;
  std::optional<double> price_max;
  std::vector<Product> products;
  std::vector<std::string> collections;

  bool operator==(const StoreProfile&) const = default;
};

struct StoreIdea {
  std::string title;
  std::string why;
  std::string prompt;
};

// None for a missing, unreadable or invalid file (strict JSON).
std::optional<StoreProfile> load_store_profile(const std::filesystem::path& project_folder);

// The file's form: indented by two, all ten keys, null for an absent price.
std::string store_profile_to_json(const StoreProfile& profile);

// Consumes values up to and including the first whose trimmed "title" is neither
// empty, "Frontpage" nor "Home page", and gives that title; none at the end.
std::optional<std::string> first_real_title(std::span<const nlohmann::json>& rest);

// A string's text without surrounding Unicode white space; "" for anything else.
std::string text_of_value(const nlohmann::json* value);

// A project file read as theme JSON (byte-order mark and comments allowed).
std::optional<nlohmann::json> read_project_json(const std::filesystem::path& project_folder,
                                                const std::filesystem::path& relative_path);

// Appends the lower-cased text of every string "type" member, an object's own
// before its members', members in key order.
void collect_type_values(const nlohmann::json& value, std::vector<std::string>& types);

StoreIdea new_store_idea(std::string_view title, std::string_view why, std::string_view prompt);

}  // namespace quillmere::workspace
