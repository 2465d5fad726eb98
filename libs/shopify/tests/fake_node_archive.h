#pragma once
// A stand-in for the Node.js release archive: its bin/node is a shell script
// that plays `npm ci` as a scenario file tells it (ok, slow, fail, fail-empty,
// fail-blank, hang), records each run in a log, and makes npm's link to the
// CLI when it succeeds, as the real npm would.
#include <filesystem>
#include <string>

#include "archive_builder.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify::test {

namespace fs = std::filesystem;

inline std::string fake_node_script(const fs::path& scenario, const fs::path& log) {
  // Only the node's own folder is on PATH, so outside tools go by full path.
  return "#!/bin/sh\n"
         "log='" +
         log.string() +
         "'\n"
         "read -r scenario < '" +
         scenario.string() +
         "'\n"
         "{\n"
         "  printf 'run pid=%s\\n' \"$$\"\n"
         "  printf 'cwd=%s\\n' \"$(pwd)\"\n"
         "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
         "  printf 'PATH=%s\\n' \"$PATH\"\n"
         "  printf 'npm_config_cache=%s\\n' \"$npm_config_cache\"\n"
         "  printf 'npm_config_update_notifier=%s\\n' \"$npm_config_update_notifier\"\n"
         "  printf 'QM_MARK=%s\\n' \"${QM_MARK-unset}\"\n"
         "  printf 'CI=%s\\n' \"${CI-unset}\"\n"
         "} >> \"$log\"\n"
         "case \"$scenario\" in\n"
         "  slow) /bin/sleep 0.5 ;;\n"
         "  fail) printf 'npm error first\\r\\nnpm error code E404\\r\\n' >&2; exit 1 ;;\n"
         "  fail-empty) exit 1 ;;\n"
         "  fail-blank) printf 'npm error\\n\\n' >&2; exit 1 ;;\n"
         "  hang) exec /bin/sleep 30 ;;\n"
         "esac\n"
         "/bin/mkdir -p node_modules/.bin && : > node_modules/.bin/shopify\n";
}

inline std::string fake_node_archive(const fs::path& scenario, const fs::path& log) {
  const std::string top = "node-v22.23.3-linux-x64/";
  return make_archive(ArchiveFormat::TarGz, {folder(top), file(top + "bin/node", fake_node_script(scenario, log), 0755),
                                             folder(top + "lib/node_modules/npm/bin/"),
                                             file(top + "lib/node_modules/npm/bin/npm-cli.js", "// npm\n"),
                                             file(top + "README.md", "Node.js\n")});
}

}  // namespace quillmere::shopify::test
