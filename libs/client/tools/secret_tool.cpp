// Uses the file secret store from a process of its own, with the system's data
// protection: qm_secret_tool <data folder> get NAME | set NAME VALUE.
// Prints the value (get) and exits 0, or prints the error and exits 1. Tests
// that run without a keyring hand it their key in QM_SECRET_TOOL_KEY (base64).
#include <cstdlib>
#include <iostream>
#include <string>

#include "quillmere/client/secrets.h"
#include "quillmere/platform/data_protection.h"
#include "quillmere/text/base64.h"

int main(int argc, char** argv) {
  const std::string action = argc > 2 ? argv[2] : "";
  if (argc < 4 || (action != "get" && action != "set") || (action == "set" && argc < 5)) {
    std::cerr << "usage: qm_secret_tool FOLDER get NAME | set NAME VALUE\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::shared_ptr<quillmere::platform::DataProtection> protection;
  if (const char* key = std::getenv("QM_SECRET_TOOL_KEY")) {
    auto bytes = quillmere::text::base64_decode(key);
    if (!bytes) return 2;
    protection = std::make_shared<quillmere::platform::KeyedProtection>(
        std::make_shared<quillmere::platform::FixedKeyProvider>(*bytes));
  }
  quillmere::client::FileSecretStore store({[folder] { return std::optional(folder); }, protection});
  if (action == "set") {
    auto done = store.set(argv[3], argv[4]);
    if (!done) std::cout << "error: " << done.error().text << "\n";
    return done ? 0 : 1;
  }
  auto value = store.get(argv[3]);
  if (!value) {
    std::cout << "error: " << value.error().text << "\n";
    return 1;
  }
  std::cout << value->value_or("(none)") << "\n";
  return 0;
}
