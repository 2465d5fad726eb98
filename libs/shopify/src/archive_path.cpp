#include <vector>

#include "quillmere/shopify/archive.h"

namespace quillmere::shopify {
namespace {

// The components of an entry name. A leading "/" and a leading "." stand as
// components of their own, so that dropping the first one never turns an
// absolute name into one that keeps its root.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> out;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) out.push_back("/");
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    const bool leading = out.empty();
    if (!part.empty() && (part != "." || leading)) out.push_back(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<std::optional<fs::path>> safe_archive_path(std::string_view name) {
  const auto parts = components(name);
  if (parts.size() <= 1) return std::optional<fs::path>();
  fs::path relative;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "..") return fail("unsafe path in archive: " + std::string(name));
    relative /= fs::path(std::string(parts[i]));
  }
  return std::optional<fs::path>(std::move(relative));
}

}  // namespace quillmere::shopify
