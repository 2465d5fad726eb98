#pragma once
#include <string>

namespace quillmere::workspace {

// 32 bytes from the operating system's secure random source (through OpenSSL's
// per-thread generator) as URL-safe base64 without padding: 43 characters.
// Request ids, the sign-in code verifier and the installation id come from it.
std::string random_token();

}  // namespace quillmere::workspace
