#pragma once
// A certificate authority and a server certificate for 127.0.0.1 and localhost,
// made fresh with OpenSSL for each fake server, so no key is ever kept in the tree.
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::testing {

struct TestCertificates {
  std::filesystem::path ca_file;    // PEM of the authority, for the client to trust
  std::filesystem::path cert_file;  // PEM of the server's certificate
  std::filesystem::path key_file;   // PEM of the server's private key
};

// Writes the three files into `folder`; throws std::runtime_error on failure.
// The server's certificate also names `extra_names` (DNS names).
TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& extra_names = {});

}  // namespace quillmere::testing
