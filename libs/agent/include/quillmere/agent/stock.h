#pragma once
// Stock photos: the photos a request found, and the rules for placing one in
// a theme (source names, the Pixabay copy's file name, the one-line value the
// snippet reads, the tools' texts, the project's photo index and the Pixabay
// download).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/protocol/stock_photo.h"

namespace quillmere::agent {

// One photo as the service's image search answers it.
using StockPhoto = protocol::StockPhoto;

// The photos found in the current request, by id.
using FoundPhotos = std::map<std::string, StockPhoto>;

// Pixabay's web domain, a setting of the build; its subdomains count too.
extern const std::string_view PIXABAY_DOMAIN;

// The largest Pixabay image the download holds in memory.
inline constexpr std::size_t MAX_PIXABAY_IMAGE_BYTES = 15 * 1024 * 1024;
// Redirects a download follows, each inside Pixabay's domain.
inline constexpr int MAX_PIXABAY_REDIRECTS = 2;

// Where the stock image snippet lives in a theme.
inline constexpr std::string_view STOCK_SNIPPET_PATH = "snippets/quillmere-stock-image.liquid";

// The snippet that shows the merchant's image, else the stock photo of a
// stock value, with the credit Unsplash asks for. Built into the program.
std::string_view STOCK_IMAGE_SNIPPET();

// "Pixabay", "Pexels", else "Unsplash" (exact, lower-case source texts).
std::string stock_source_name(std::string_view source);

// "quillmere-{source}-{id}.{png|jpg}" for the theme's copy of a Pixabay photo:
// the id keeps its first 40 ASCII letters, digits and "-", and an id that
// lost any character gets "_" and the first 16 hex digits of its SHA-256, so
// different ids never share a name; png when the url holds ".png" in any
// letter case.
std::string stock_file_name(const StockPhoto& photo);

// "|" and line breaks become spaces, then White_Space is trimmed.
std::string clean_stock_field(std::string_view text);

// The one-line value a section's text setting holds for the snippet:
// url (or the Pixabay file name)|photographer|profile url|width|height|source.
std::string stock_value(const StockPhoto& photo);

// The alt text as a quoted Liquid string: line breaks and tabs become
// spaces, other control characters go, "%}" (which would end the tag) gets a
// space inside, and the quote the text lacks encloses it; a text holding both
// quotes gets ” for each ".
std::string liquid_string_literal(std::string_view text);

// find_image's answer for the query's photos.
std::string format_stock_results(std::string_view query, std::span<const StockPhoto> photos);

// use_image's answer; `added` when this call wrote the snippet. Writes nothing.
std::string save_stock_photo(const StockPhoto& photo, bool added);

// Records the placed photo at the end of `.quillmere/images.json` (an earlier
// entry of the same id is removed). A file that can't be read or isn't an
// array is kept aside first. Failures are ignored.
void stock_photo_index(const std::filesystem::path& project_folder, const StockPhoto& photo, std::uint64_t placed_at);

// An https address on PIXABAY_DOMAIN or a subdomain of it, with no user part
// and no port, written exactly so (byte for byte) and read so by the URL
// parser.
bool is_pixabay_url(std::string_view address);

// The content types a Pixabay copy may have: "image/jpeg" or "image/png" at
// the start, visible ASCII and tabs only.
bool is_pixabay_image_type(std::string_view content_type);

struct PixabayDownloadOptions {
  std::chrono::milliseconds timeout{30000};  // the whole download, redirects included
  // Tests: the authority to trust and where the names connect.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
};

// The image bytes of a Pixabay address, or why not: "not a Pixabay image",
// "Pixabay answered {status}", "not an image", "the image is too big", "the
// image is empty" or the HTTP client's text.
Result<std::string> download_pixabay_image(std::string_view address, const PixabayDownloadOptions& options = {});

}  // namespace quillmere::agent
