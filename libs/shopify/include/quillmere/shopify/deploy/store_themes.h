#pragma once
// The store's themes as the Shopify CLI names them: read out of its JSON
// output, shown to the interface, and listed from the store.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/shopify/deploy/store_access.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

struct StoreTheme {
  std::uint64_t id = 0;
  std::string name;
  std::string role;  // as the CLI gives it; "live" is the published theme
  std::optional<std::string> preview_url;
  std::optional<std::string> editor_url;

  bool operator==(const StoreTheme&) const = default;
};

// An object whose "id" is a whole non-negative number; "name" and "role" when
// they are texts (else empty), "preview_url" and "editor_url" when texts.
std::optional<StoreTheme> parse_store_theme(const nlohmann::json& value);

// The themes of `theme list --json`'s output, in its order; the elements
// without a usable id are left out. No array at the first bracket: none.
std::vector<StoreTheme> parse_cli_json(std::string_view output);

// The theme that `theme push --json` reports: the first line starting (after
// white space) with a bracket whose value, read from there over any following
// lines, is an object with a usable "theme" member.
std::optional<StoreTheme> find_theme_object(std::string_view output);

// From `position` on, the next theme whose role is "unpublished" (a copy), with
// `position` moved past it; nothing at the end.
std::optional<StoreTheme> find_unpublished_theme(const std::vector<StoreTheme>& themes, std::size_t& position);

// {id, name, role, previewUrl, editorUrl}, null for an absent address.
nlohmann::ordered_json theme_to_json(const StoreTheme& theme);
nlohmann::ordered_json themes_to_json(const std::vector<StoreTheme>& themes);

// `theme list` in `folder` under a 60-second limit. A run that can't start or
// times out answers its own text; a reported failure answers
// cli_failure_message; an output without a list is an empty list.
Result<std::vector<StoreTheme>> list_store_themes(const StoreAccess& access, const fs::path& folder,
                                                  const DeployCliSettings& settings = {});

}  // namespace quillmere::shopify
