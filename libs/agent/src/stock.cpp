/*
 * Turns stock photos into file names, setting values, Liquid text and index entries, and downloads
 * Pixabay images. Pixabay differs from the other sources: its setting value holds the name of a
 * file in the theme, while the others hold the photo's URL. Text from a photo passes through a
 * cleaning step before it enters the setting value or the Liquid tag, since both formats break on
 * certain characters. The download accepts a URL only through is_pixabay_url, and applies that
 * test again to each redirect target.
 */
#include "quillmere/agent/stock.h"

#include <charconv>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/files/files.h"
#include "quillmere/http/client.h"
#include "quillmere/http/url.h"
#include "quillmere/shopify/digest.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

#ifndef QM_PIXABAY_DOMAIN
#error "QM_PIXABAY_DOMAIN must be set by the build"
#endif

namespace quillmere::agent {

const std::string_view PIXABAY_DOMAIN = QM_PIXABAY_DOMAIN;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The host equals the domain or is a subdomain of it.
bool names_pixabay(std::string_view host) {
  if (host == PIXABAY_DOMAIN) return true;
  // The size test leaves room for at least one character before the dot and keeps the index below
  // from wrapping. With "cdn." in front the domain passes; with a bare "x" in front it fails,
  // because the character before the domain isn't a dot.
  return host.size() > PIXABAY_DOMAIN.size() + 1 && host.ends_with(PIXABAY_DOMAIN) &&
         host[host.size() - PIXABAY_DOMAIN.size() - 1] == '.';
}

std::string shape_of(const StockPhoto& photo) {
  // A side must exceed the other by more than a fifth. At 1200×1000 the limit is 1000 * 12 / 10 =
  // 1200, so the photo is square; at 1201×1000 it is landscape. Working in 64 bits keeps 32-bit
  // sizes from overflowing when multiplied by 12.
  const std::uint64_t w = photo.width;
  const std::uint64_t h = photo.height;
  if (w > (h * 12) / 10) return "landscape";
  if (h > (w * 12) / 10) return "portrait";
  return "square";
}

bool is_redirect(long status) {
  // Other 3xx codes, such as 304, are not followed and end up as a refusal in the download.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string stock_source_name(std::string_view source) {
  if (source == "pixabay") return "Pixabay";
  if (source == "pexels") return "Pexels";
  // Any source other than the two above gets this name, an empty one included.
  return "Unsplash";
}

std::string stock_file_name(const StockPhoto& photo) {
  std::string id;
  for (char c : photo.id) {
    // Caps the kept part at 40 characters. A longer id then differs from photo.id below, so it
    // gets a digest just like one that lost a character.
    if (id.size() == 40) break;
    if (is_ascii_alnum(c) || c == '-') id += c;
  }
  // An id that lost characters on the way ("ab/1" and "ab1") gets the start
  // of its digest after "_", which a kept id never holds: no two ids share a
  // file, so no photo shows another's credit. Plain ids keep their old name.
  if (id != photo.id) {
    const auto digest = shopify::sha256(photo.id);
    // Eight digest bytes give 16 hex digits, so "ab/1" becomes "ab1_" plus 16 digits while "ab1"
    // stays "ab1". The digest covers the full original id, not the shortened one.
    id += "_" + shopify::hex_encode(std::span<const std::uint8_t>(digest).first(8));
  }
  const bool png = text::ascii_lower(photo.url).find(".png") != std::string::npos;
  return "quillmere-" + photo.source + "-" + id + (png ? ".png" : ".jpg");
}

std::string clean_stock_field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The bar separates the fields in stock_value, so one inside a field would shift all the
    // fields after it. A space takes its place, and the ends are trimmed afterwards.
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  }
  return std::string(text::trim(out));
}

std::string stock_value(const StockPhoto& photo) {
  // The order is fixed: image, photographer, profile URL, width, height, source. The cleaning
  // keeps it at exactly five bars when the source is not Pixabay, even if a name holds a bar of
  // its own.
  const std::string first = photo.source == "pixabay" ? stock_file_name(photo) : clean_stock_field(photo.url);
  return first + "|" + clean_stock_field(photo.photographer) + "|" + clean_stock_field(photo.profile_url) + "|" +
         std::to_string(photo.width) + "|" + std::to_string(photo.height) + "|" + clean_stock_field(photo.source);
}

std::string liquid_string_literal(std::string_view text) {
  // Liquid's strings have no escapes: the text can only be enclosed by a
  // quote it doesn't hold.
  const std::string valid = text::to_valid_utf8(text);
  std::string cleaned;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const auto c = text::decode_next(valid, pos);
    if (!c) break;
    // Line breaks and tabs become spaces so words stay apart; the remaining control characters,
    // DEL and U+0080 to U+009F included, are dropped.
    if (*c == '\n' || *c == '\r' || *c == '\t') {
      cleaned += ' ';
    } else if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      continue;
    } else {
      text::append_utf8(cleaned, *c);
    }
  }
  // "%}" would end the tag even inside quotes.
  for (auto at = cleaned.find("%}"); at != std::string::npos; at = cleaned.find("%}", at + 3)) {
    cleaned.insert(at + 1, " ");
  }
  if (cleaned.find('"') == std::string::npos) return "\"" + cleaned + "\"";
  if (cleaned.find('\'') == std::string::npos) return "'" + cleaned + "'";
  // Both kinds of quote occur, so the text goes in double quotes and each straight double quote
  // inside becomes a curly one: 5" 'x' is written as "5” 'x'".
  std::string out = "\"";
  for (char c : cleaned) {
    if (c == '"') {
      out += "”";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string format_stock_results(std::string_view query, std::span<const StockPhoto> photos) {
  const std::string q(query);
  // This early return also guarantees that photos.front() below has an element.
  if (photos.empty()) return "No photos found for \"" + q + "\". Try simpler words (a subject and a mood).";
  std::string lines;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& p = photos[i];
    if (i > 0) lines += '\n';
    lines += std::to_string(i + 1) + ". id " + p.id + ": " + (p.alt.empty() ? std::string("no description") : p.alt) +
             " (" + shape_of(p) + ", " + std::to_string(p.width) + "×" + std::to_string(p.height) + ") by " +
             p.photographer;
  }
  // The first photo's source stands for the whole list.
  return "Photos for \"" + q + "\" (from " + stock_source_name(photos.front().source) + "):\n" + lines +
         "\nPick one that fits the store and this part of the page, then call use_image with its id.";
}

// Only builds the message; nothing is written here. The text says that a Pixabay file is already
// in the theme and, when added is true, that the snippet was added, so both must have happened
// before the call.
std::string save_stock_photo(const StockPhoto& photo, bool added) {
  const std::string name = stock_source_name(photo.source);
  const std::string pixabay_note =
      photo.source == "pixabay" ? " Saved it in the theme as assets/" + stock_file_name(photo) + "." : "";
  const std::string snippet_note =
      added ? " (Added " + std::string(STOCK_SNIPPET_PATH) + ", which shows it with its credit.)" : "";
  return "Photo " + photo.id + " by " + photo.photographer + " is ready to place." + pixabay_note + snippet_note +
         "\nPut this exact value in a text setting of the section or block (for example `stock_photo`, label "
         "\"Stock photo\", info \"From " +
         name +
         ". Pick an image above to use your own instead.\"), as the value in the template or as the setting's "
         "default:\n" +
         stock_value(photo) +
         "\nRender it next to the image setting, so the merchant's own image wins when they pick one:\n"
         "{% render 'quillmere-stock-image', image: section.settings.image, stock: section.settings.stock_photo, "
         "alt: " +
         liquid_string_literal(photo.alt) + ", sizes: '100vw' %}\nIn your summary, credit it: Photo by " +
         photo.photographer + " on " + name + ".";
}

// Rewrites the index with this photo as its last entry. It returns nothing, so a refused path or a
// failed write goes unreported to the caller.
void stock_photo_index(const fs::path& project_folder, const StockPhoto& photo, std::uint64_t placed_at) {
  const fs::path folder = project_folder / ".quillmere";
  // Never through a link out of the project.
  const auto unlinked = tools::unlinked_theme_path(project_folder, ".quillmere/images.json");
  if (!unlinked) return;
  const fs::path path = *unlinked;
  Json list = Json::array();
  std::error_code ec;
  // A missing index is simply an empty list. Anything else at the path must either parse as a JSON
  // array or be moved aside before a new index takes its place.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
    auto bytes = read_project_file(path);
    auto parsed = bytes ? text::parse_json(*bytes) : Result<Json>(fail(bytes.error()));
    if (parsed && parsed->is_array()) {
      list = std::move(*parsed);
    } else if (!files::keep_aside(path)) {
      // The old index can't be moved out of the way: leave it as it is.
      return;
    }
  }
  Json kept = Json::array();
  for (auto& element : list) {
    const auto id = text::json_item_id(element);
    // Drops the earlier entry with this id, so placing a photo again moves it to the end with a
    // new time instead of listing it twice. Elements without a readable id are kept.
    if (id && *id == photo.id) continue;
    kept.push_back(std::move(element));
  }
  kept.push_back(Json{{"id", photo.id},
                      {"source", photo.source},
                      {"photographer", photo.photographer},
                      {"profileUrl", photo.profile_url},
                      {"url", photo.url},
                      {"placedAt", placed_at}});
  fs::create_directories(folder, ec);
  (void)files::write_file_atomic(path, text::dump_indented(kept, 2));
}

bool is_pixabay_url(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  // The match is case-sensitive, so a scheme in capitals is refused.
  if (!address.starts_with(kScheme)) return false;
  const std::string_view rest = address.substr(kScheme.size());
  // The host runs up to the first slash, question mark or hash, or to the end of the text. A port
  // stays in it, so an address with one fails the domain test, even the default port.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;
  if (!names_pixabay(host)) return false;
  // The text must also mean what it says to a URL parser ("\" ends a host
  // there, and tabs or line breaks vanish), since the parsed form is fetched.
  const auto url = http::parse_url(address);
  // The parsed host must equal the host cut from the text, so both readings agree on where the
  // request goes.
  if (!url || url->scheme() != "https" || !url->username().empty() || !url->password().empty() || url->port() ||
      url->host_kind() != http::HostKind::domain || !url->host() || *url->host() != host) {
    return false;
  }
  return true;
}

bool is_pixabay_image_type(std::string_view content_type) {
  if (content_type.empty()) return false;
  for (char c : content_type) {
    // Bytes above 0x7E fail whether char is signed or not: signed, they are negative and fall
    // below 0x20.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  // Only the start is compared, so parameters after the type, as in "image/jpeg; q=1", are
  // accepted.
  return content_type.starts_with("image/jpeg") || content_type.starts_with("image/png");
}

// Makes one request per pass of the loop, and returns the whole image in memory or the reason it
// was refused.
Result<std::string> download_pixabay_image(std::string_view address, const PixabayDownloadOptions& options) {
  if (!is_pixabay_url(address)) return fail("not a Pixabay image");
  http::ClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.https_only = true;
  client_options.max_redirects = 0;  // each hop is checked here, and a refused one is the answer
  client_options.ca_file = options.ca_file;
  client_options.connect_to = options.connect_to;
  const http::Client client(client_options);

  const auto started = std::chrono::steady_clock::now();
  // The parser's own spelling of the address is fetched; the test above has already shown that it
  // parses.
  std::string url = http::parse_url(address)->href();
  for (int hops = 0;; ++hops) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (spent >= options.timeout) return fail("the download took longer than its time limit");
    http::Request request;
    request.url = url;
    // All hops share one time limit. With 30 seconds allowed and 12 spent, the next request gets
    // 18.
    request.timeout = options.timeout - spent;

    std::optional<std::string> refusal;  // why the transfer was stopped here
    long status = 0;
    std::optional<std::string> location;
    std::string body;
    http::StreamHandler handler;
    // Returning false stops the transfer. The handlers write to this pass's locals, so each hop
    // starts with no refusal, no location and an empty body.
    handler.on_head = [&](const http::ResponseHead& head) {
      status = head.status;
      // A redirect without a Location header falls through to the status test and is refused
      // there.
      if (is_redirect(status) && head.header("Location")) {
        location = head.header("Location");
        return false;  // the redirect's own body isn't needed
      }
      if (status < 200 || status > 299) {
        refusal = "Pixabay answered " + std::to_string(status);
        return false;
      }
      const auto type = head.header("Content-Type");
      if (!type || !is_pixabay_image_type(*type)) {
        refusal = "not an image";
        return false;
      }
      if (const auto length = head.header("Content-Length")) {
        std::uint64_t declared = 0;
        const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
        // A declared size over the limit is refused before any of the body is read, as is a number
        // too large for 64 bits. A value that isn't a plain number is ignored, since on_data
        // counts the real bytes.
        if ((ec == std::errc() && end == length->data() + length->size() && declared > MAX_PIXABAY_IMAGE_BYTES) ||
            ec == std::errc::result_out_of_range) {
          refusal = "the image is too big";
          return false;
        }
      }
      return true;
    };
    handler.on_data = [&](std::string_view chunk) {
      // Tested before appending, so body never grows past the limit; an image of exactly the limit
      // is accepted.
      if (body.size() + chunk.size() > MAX_PIXABAY_IMAGE_BYTES) {
        refusal = "the image is too big";
        return false;
      }
      body.append(chunk);
      return true;
    };
    auto head = client.stream(request, handler);
    // Looked at before head, so a stop made by a handler is reported with its own reason rather
    // than as a transfer error.
    if (refusal) return fail(*refusal);
    if (location) {
      // Followed only inside Pixabay's domain and only twice; otherwise the
      // redirect itself is the answer.
      const auto base = http::parse_url(url);
      const auto next = base ? http::parse_url(*location, *base) : Result<http::Url>(fail("no base"));
      // Counting starts at 0, so with a limit of 2 the hops 0 and 1 may be followed and a redirect
      // on hop 2 is the answer.
      if (hops >= MAX_PIXABAY_REDIRECTS || !next || !is_pixabay_url(next->href())) {
        return fail("Pixabay answered " + std::to_string(status));
      }
      url = next->href();
      continue;
    }
    if (!head) return fail(head.error());
    if (body.empty()) return fail("the image is empty");
    return body;
  }
}

}  // namespace quillmere::agent
