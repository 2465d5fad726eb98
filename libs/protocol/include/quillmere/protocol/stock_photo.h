#pragma once
// One free stock photo as the service's image search answers it.
#include <cstdint>
#include <string>

namespace quillmere::protocol {

struct StockPhoto {
  std::string id;
  std::string source = "unsplash";  // "pexels", "pixabay"; anything else counts as Unsplash
  std::string alt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string url;
  std::string photographer;
  std::string profile_url;  // "profileUrl"

  bool operator==(const StockPhoto&) const = default;
};

}  // namespace quillmere::protocol
