#pragma once
// Building the store profile (.quillmere/store-profile.json) from three public
// JSON pages of the storefront: the products, the store's meta page and the
// collections. A profile less than a day old is kept as it is; a build that
// reaches no page leaves the file untouched. Nothing here ever fails its
// caller: the profile is a convenience, read afresh by whoever needs it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/workspace/store_profile.h"

namespace quillmere::http {
class Client;
}

namespace quillmere::workspace {

inline constexpr std::uint64_t PROFILE_MAX_AGE_SECONDS = 86'400;
inline constexpr std::chrono::milliseconds PROFILE_REQUEST_LIMIT{8'000};
// The theme dev server, whose pages the live preview shows.
inline constexpr std::string_view PROFILE_DEV_SERVER_BASE = "http://127.0.0.1:9292";
inline constexpr std::size_t PROFILE_MAX_PRODUCTS = 12;
inline constexpr std::size_t PROFILE_MAX_TYPES = 8;
inline constexpr std::size_t PROFILE_MAX_COLLECTIONS = 15;
inline constexpr std::size_t PROFILE_TITLE_CHARS = 80;
inline constexpr std::size_t PROFILE_DESCRIPTION_CHARS = 300;

// How the profile's requests are made; the defaults are the program's own.
struct ProfileHttpOptions {
  std::chrono::milliseconds timeout = PROFILE_REQUEST_LIMIT;
  // Tests: trust this authority, and send named hosts to a loopback server.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
};

// The bases to try, in order: the theme dev server while the preview is open,
// then "https://" and the store's domain when the project has a store.
std::vector<std::string> store_profile_bases(bool preview_open, const std::optional<std::string>& store_domain);

// One GET of `url`: the body read as JSON when the status is 2xx; none for an
// address that doesn't parse, a failed or timed-out request, any other status
// (a redirect included, since none is followed) or a body that isn't JSON.
std::optional<nlohmann::json> fetch_store_json(const http::Client& client, std::string_view url);

// The profile the three pages give (a page that gave nothing is null).
StoreProfile profile_from_pages(const nlohmann::json& products_page, const nlohmann::json& meta_page,
                                const nlohmann::json& collections_page, std::uint64_t now);

// The price text of a product's first variant as a number: a JSON string that
// reads whole as a finite decimal number ("12.5", "19", "1e2"); none otherwise.
std::optional<double> read_price_text(std::string_view text);

// "19.00", "4.50": the number with exactly two decimals.
std::string format_price(double price);

// Keeps a fresh profile (fetched less than a day before `now`; one from the
// future counts as fresh), else asks each base in turn for its products page
// and builds the profile from the first that answers, writing the file through
// a temporary file and a rename. Blocking: run it on a task.
void build_store_profile(const std::filesystem::path& project_folder, const std::vector<std::string>& bases,
                         std::uint64_t now, const ProfileHttpOptions& options = {});

}  // namespace quillmere::workspace
