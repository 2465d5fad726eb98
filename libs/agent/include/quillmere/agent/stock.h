#pragma once
// Stock photos found for a request.
#include <cstdint>
#include <map>
#include <string>

namespace quillmere::agent {

// One photo as the service's image search answers it.
struct StockPhoto {
  std::string id;
  std::string source = "unsplash";  // "pexels", "pixabay"; anything else counts as Unsplash
  std::string alt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string url;
  std::string photographer;
  std::string profile_url;  // "profileUrl"
};

// The photos found in the current request, by id.
using FoundPhotos = std::map<std::string, StockPhoto>;

}  // namespace quillmere::agent
