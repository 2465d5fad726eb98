#pragma once
// The interface files built into the program: each stored Brotli-compressed
// under its path ("/index.html", "/assets/..."), with each HTML page's inline
// script hashes in CSP form. The table is generated at build time from the
// interface's build output (tools/embed_interface).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::desktop {

struct EmbeddedFile {
  std::string_view path;        // begins with "/"
  std::string_view compressed;  // Brotli
  std::size_t size = 0;         // decompressed
  std::span<const std::string_view> script_hashes;  // "'sha256-…'", HTML pages only
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;  // sorted by path
  // Added to every HTML page's script-src; none: the shell's bridge is a user
  // script, outside the page's policy.
  std::string_view global_script_hash;
};

// The program's interface files (generated).
EmbeddedAssets interface_assets();

// The policy's directives in order, each with its sources.
using CspDirectives = std::vector<std::pair<std::string, std::string>>;
CspDirectives csp_directives();
// The header text for a page: "directive sources; ...", script-src extended by
// the hashes.
std::string csp_header(const CspDirectives& directives, std::span<const std::string_view> extra_script_sources);

struct ServedFile {
  std::string path;  // the key that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // HTML pages
};

// The content type for a path's extension.
std::string content_type_for(std::string_view path);

// Decodes percent-escapes; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Answers a request path: the file, the entry page for paths without one, or
// "asset not found: {path}".
Result<ServedFile> serve_embedded_file(const EmbeddedAssets& assets, std::string_view path,
                                       const CspDirectives& directives);

// Decompresses one file; an error for a damaged entry.
Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace quillmere::desktop
