#pragma once
// Store page errors: what the store's home page on the theme dev server shows
// of Shopify's upload errors or of Liquid errors in changed files, with a hint
// about section schemas when Shopify's words point there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/agent/turn/context.h"

namespace quillmere::agent::checks {

inline constexpr std::size_t MAX_HINT_KEYS = 12;

// Asks the host for the page's problems with the changed paths; "[Quillmere] ",
// the text and the schema hint when the text mentions schemas, translations
// or a missing section file. None when the page shows nothing.
std::optional<std::string> check_store_page(const TurnContext& turn);

// The valid ids named as "Section type '<name>'" in `text`, in order, once each.
std::vector<std::string> section_type_names(std::string_view text);

// The hint added to a page problem `text` that points at section schemas:
// a line break, the explanation, and one line per candidate file whose schema
// uses labels the schema locale lacks.
std::string schema_hint(const std::filesystem::path& project_folder, std::string_view text,
                        const ChangedPaths& changed_paths);

}  // namespace quillmere::agent::checks
