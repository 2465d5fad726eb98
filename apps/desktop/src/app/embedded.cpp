/*
 * Turns a request path into a decompressed interface file with its content type and, for HTML, its
 * security policy header. A request is decoded to a key, looked up under several candidate names
 * in the sorted table, inflated and then labelled by the path that matched, not the one requested.
 * The table's entries are views, so the bytes behind them must outlive the assets, while the
 * served file owns copies.
 */
#include "app/embedded.h"

#include <brotli/decode.h>

#include <algorithm>

#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

namespace {

const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view key) {
  // The binary search relies on the table being sorted by path in byte order; an unsorted table
  // would make existing files look absent. It gives the first path not less than the key, so
  // equality still has to be checked.
  auto found = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                                [](const EmbeddedFile& file, std::string_view k) { return file.path < k; });
  if (found == assets.files.end() || found->path != key) return nullptr;
  return &*found;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CspDirectives csp_directives() {
  // The bridge talks through the web view's script messages, so the page
  // needs no connection of any kind.
  return {{"base-uri", "'none'"},       {"connect-src", "'none'"},      {"default-src", "'self'"},
          {"font-src", "'self'"},       {"form-action", "'none'"},      {"frame-ancestors", "'none'"},
          {"img-src", "'self' data:"},  {"object-src", "'none'"},       {"script-src", "'self'"},
          {"style-src", "'self' 'unsafe-inline'"}};
}

std::string csp_header(const CspDirectives& directives, std::span<const std::string_view> extra_script_sources) {
  std::string header;
  for (const auto& [directive, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += directive + " " + sources;
    // With one source 'sha256-x' the directive becomes "script-src 'self' 'sha256-x'". Without a
    // script-src entry in the directives the extra sources go nowhere.
    if (directive == "script-src")
      for (auto source : extra_script_sources)
        if (!source.empty()) header += " " + std::string(source);
  }
  return header;
}

std::string content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension. The
  // comparison below is case-sensitive, so "A.PNG" gets the fallback type as well.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  const std::string_view extension = path.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},          {"woff2", "font/woff2"},   {"woff", "font/woff"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},      {"jpg", "image/jpeg"},
      {"ico", "image/x-icon"},      {"json", "application/json"}, {"txt", "text/plain"},
      {"webp", "image/webp"},       {"wasm", "application/wasm"}};
  for (const auto& [ext, type] : kTypes)
    if (extension == ext) return std::string(type);
  return "application/octet-stream";
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end or "%zz" stays as written. Decoded
    // bytes aren't scanned again: "%2541" gives "%41". UTF-8 is repaired only at the end, because
    // one character may span several escapes.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return text::to_valid_utf8(bytes);
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes produced; a stream
  // that is longer or shorter than the recorded size is therefore an error.
  std::size_t size = out.size();
  // Empty input isn't a valid Brotli stream, so an empty file stored without data must be answered
  // before the decoder sees it.
  if (file.size == 0 && file.compressed.empty()) return out;
  const auto status =
      BrotliDecoderDecompress(file.compressed.size(), reinterpret_cast<const std::uint8_t*>(file.compressed.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
    return fail("the embedded file " + std::string(file.path) + " is damaged");
  return out;
}

Result<ServedFile> serve_embedded_file(const EmbeddedAssets& assets, std::string_view path,
                                       const CspDirectives& directives) {
  std::string_view trimmed = path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string key = percent_decode(trimmed);
  // The slash is removed after decoding, so an escaped leading slash counts too; the candidates
  // below put exactly one back. "/docs/" becomes "docs" and is tried as "/docs", "/docs.html" and
  // "/docs/index.html".
  if (key.starts_with('/')) key.erase(0, 1);
  if (key.empty()) key = "index.html";

  const EmbeddedFile* file = nullptr;
  // The order decides: an exact file wins over a page, and the entry page comes last so that the
  // interface's own routes load it. A missing script is thus answered with HTML too, and the error
  // below is reached only when the table has no "/index.html".
  for (const std::string& candidate : {"/" + key, "/" + key + ".html", "/" + key + "/index.html",
                                       std::string("/index.html")}) {
    if ((file = find_file(assets, candidate))) break;
  }
  if (!file) return fail("asset not found: " + std::string(path));

  auto body = decompress(*file);
  if (!body) return fail(body.error());
  ServedFile served{std::string(file->path), content_type_for(file->path), std::move(*body), std::nullopt};
  if (file->path.ends_with(".html")) {
    std::vector<std::string_view> sources;
    if (!assets.global_script_hash.empty()) sources.push_back(assets.global_script_hash);
    sources.insert(sources.end(), file->script_hashes.begin(), file->script_hashes.end());
    served.csp = csp_header(directives, sources);
  }
  return served;
}

}  // namespace quillmere::desktop
