#include "quillmere/workspace/random_token.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "quillmere/text/base64.h"

namespace quillmere::workspace {

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  // A token from a weaker source would be worse than no token at all.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the system's secure random source failed");
  return text::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             text::Base64Alphabet::UrlSafe, text::Base64Padding::Unpadded);
}

}  // namespace quillmere::workspace
