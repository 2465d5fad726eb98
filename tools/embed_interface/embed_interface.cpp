// Build-time generator of the embedded interface table.
//
//   qm_embed_interface <dist folder> <out.cpp> <function> [<listing.txt>]
//
// Compresses every file under the folder with Brotli, computes each HTML
// page's inline-script hashes in CSP form ('sha256-<base64>'), and writes a
// C++ source defining `quillmere::desktop::EmbeddedAssets <function>()`. The
// source starts with a digest of the inputs: when the inputs are unchanged the
// file is left alone, so nothing recompiles. The optional listing holds one
// line per file: path, size, hashes.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/..." with "/" separators
  std::string bytes;
  std::vector<std::string> hashes;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("can't read " + file.string());
  return out.str();
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Whether the opening tag's attributes name `src` (outside quoted values).
bool has_src_attribute(std::string_view attributes) {
  std::string lowered = ascii_lower(attributes);
  char quote = 0;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    const bool starts_name = i == 0 || lowered[i - 1] == ' ' || lowered[i - 1] == '\t' || lowered[i - 1] == '\n' ||
                             lowered[i - 1] == '\r' || lowered[i - 1] == '/';
    if (starts_name && lowered.compare(i, 3, "src") == 0) {
      const std::size_t after = i + 3;
      if (after == lowered.size() || lowered[after] == '=' || lowered[after] == ' ' || lowered[after] == '\t' ||
          lowered[after] == '\n' || lowered[after] == '/' || lowered[after] == '>')
        return true;
    }
  }
  return false;
}

// 'sha256-…' of every inline script of an HTML page, in page order.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  const std::string lowered = ascii_lower(html);
  std::size_t at = 0;
  while ((at = lowered.find("<script", at)) != std::string::npos) {
    const std::size_t name_end = at + 7;
    if (name_end < lowered.size() && lowered[name_end] != '>' && lowered[name_end] != ' ' &&
        lowered[name_end] != '\t' && lowered[name_end] != '\n' && lowered[name_end] != '\r' &&
        lowered[name_end] != '/') {
      at = name_end;
      continue;
    }
    const std::size_t open_end = lowered.find('>', name_end);
    if (open_end == std::string::npos) break;
    const std::size_t close = lowered.find("</script", open_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(html.substr(name_end, open_end - name_end))) {
      const std::string_view body = html.substr(open_end + 1, close - open_end - 1);
      hashes.push_back("'sha256-" + base64(sha256(body)) + "'");
    }
    at = close + 8;
  }
  return hashes;
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

void write_if_changed(const fs::path& file, const std::string& text) {
  if (fs::exists(file) && read_file(file) == text) return;
  const fs::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("can't write " + temporary.string());
  }
  fs::rename(temporary, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: qm_embed_interface <dist folder> <out.cpp> <function> [<listing.txt>]\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    const fs::path out = argv[2];
    const std::string function = argv[3];
    if (!fs::is_directory(dist)) throw std::runtime_error("no interface folder at " + dist.string());

    std::vector<Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
      if (!item.is_regular_file()) continue;
      const std::string relative = fs::relative(item.path(), dist).generic_string();
      entries.push_back({"/" + relative, read_file(item.path()), {}});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    std::string inputs = function;
    for (const auto& entry : entries) inputs += "\n" + entry.path + "\n" + sha256(entry.bytes);
    const std::string stamp = "// inputs " + hex(sha256(inputs)) + "\n";
    if (fs::exists(out)) {
      std::ifstream existing(out);
      std::string first;
      std::getline(existing, first);
      if (first + "\n" == stamp && (argc < 5 || fs::exists(argv[4]))) return 0;
    }

    std::ostringstream code;
    std::ostringstream listing;
    code << stamp << "// Generated by qm_embed_interface from the interface's build output; do not edit.\n"
         << "#include <array>\n#include <string_view>\n\n#include \"app/embedded.h\"\n\n"
         << "namespace quillmere::desktop {\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto& entry = entries[i];
      if (entry.path.ends_with(".html")) entry.hashes = inline_script_hashes(entry.bytes);
      const std::string packed = compress(entry.bytes);
      code << "// " << entry.path << "\nalignas(16) constexpr unsigned char k" << i << "[] = {";
      for (std::size_t b = 0; b < packed.size(); ++b) {
        if (b % 24 == 0) code << "\n";
        code << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
      }
      code << "0};\nconstexpr std::size_t k" << i << "_size = " << packed.size() << ";\n";
      code << "constexpr std::array<std::string_view, " << entry.hashes.size() << "> k" << i << "_hashes = {";
      for (const auto& hash : entry.hashes) code << cpp_string(hash) << "sv, ";
      code << "};\n\n";
      listing << entry.path << " " << entry.bytes.size();
      for (const auto& hash : entry.hashes) listing << " " << hash;
      listing << "\n";
    }
    code << "const std::array<EmbeddedFile, " << entries.size() << "> kFiles = {{\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      code << "    {" << cpp_string(entries[i].path) << "sv, {reinterpret_cast<const char*>(k" << i << "), k" << i
           << "_size}, " << entries[i].bytes.size() << ", k" << i << "_hashes},\n";
    }
    code << "}};\n\n}  // namespace\n\nEmbeddedAssets " << function << "() { return {kFiles, {}}; }\n\n"
         << "}  // namespace quillmere::desktop\n";
    if (argc == 5) write_if_changed(argv[4], listing.str());
    write_if_changed(out, code.str());
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "qm_embed_interface: " << error.what() << "\n";
    return 1;
  }
}
