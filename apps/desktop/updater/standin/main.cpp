// A small program that updates itself through the real install path: it
// checks the update endpoint under <base-url>, installs what it finds over its
// own file and starts again with the same arguments.
// Usage: standin <base-url> <ca-file> <pubkey-setting>
#include <cstdio>

#include "quillmere/updater/install.h"

namespace {

class PrintProgress : public quillmere::updater::ProgressSink {
 public:
  void send(const nlohmann::ordered_json& message) override {
    std::printf("progress %s\n", message.dump().c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere::updater;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <base-url> <ca-file> <pubkey-setting>\n", argv[0]);
    return 64;
  }
  std::printf("running %s\n", QM_STANDIN_VERSION);
  CheckOptions check;
  check.base_url = argv[1];
  check.current_version = QM_STANDIN_VERSION;
  check.settings.pubkey = argv[3];
  check.http.ca_file = argv[2];
  check.packaged = [] { return false; };
  PendingUpdate pending;
  auto found = update_check(check, pending);
  if (!found) {
    std::printf("check failed: %s\n", found.error().c_str());
    return 2;
  }
  if (!*found) {
    std::printf("up to date %s\n", QM_STANDIN_VERSION);
    return 0;
  }
  std::printf("found %s\n", (*found)->version.c_str());
  PrintProgress progress;
  InstallOptions install;
  install.http.ca_file = argv[2];
  install.stop_all_terminals = [] { std::printf("stopping terminals\n"); };
  install.restart = restart_process;
  auto ok = update_install(pending, progress, install);
  std::printf("install failed: %s\n", ok ? "restart returned" : ok.error().c_str());
  return 3;
}
