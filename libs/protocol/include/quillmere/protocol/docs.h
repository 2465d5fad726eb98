#pragma once
// One passage of Shopify's developer documentation as the maker's service's
// documentation search ("/ai/docs") answers it.
#include <string>

namespace quillmere::protocol {

struct DocsResult {
  std::string title;
  std::string url;
  std::string content;

  bool operator==(const DocsResult&) const = default;
};

}  // namespace quillmere::protocol
