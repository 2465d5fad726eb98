// Writes what the interface's tests check themselves against, straight from
// the back end's own code: the page side of the script bridge, and messages
// of the channels as the back end writes them.
//   qm_web_fixtures <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "quillmere/desktop/pty.h"
#include "quillmere/protocol/account.h"
#include "quillmere/shell/bridge.h"
#include "quillmere/shopify/env_check.h"
#include "quillmere/shopify/toolchain.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qm_web_fixtures <folder>\n");
    return 2;
  }
  namespace desktop = quillmere::desktop;
  namespace shopify = quillmere::shopify;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  nlohmann::ordered_json pty = nlohmann::ordered_json::array();
  for (const desktop::PtyOutput& output :
       {desktop::PtyOutput{desktop::PtyData{"hello \xE2\x94\x80 world\r\n"}},
        desktop::PtyOutput{desktop::PtyExit{0}}, desktop::PtyOutput{desktop::PtyExit{}}}) {
    pty.push_back(nlohmann::ordered_json::parse(desktop::pty_event_json(output)));
  }

  nlohmann::ordered_json install = nlohmann::ordered_json::array();
  shopify::InstallProgress download;
  download.step = shopify::InstallProgress::Step::Download;
  download.done = 1024;
  download.total = 4096;
  shopify::InstallProgress step;
  step.step = shopify::InstallProgress::Step::Install;
  shopify::InstallProgress done;
  done.step = shopify::InstallProgress::Step::Done;
  for (const auto& message : {download, step, done}) install.push_back(message.to_json());

  // Answers of the start commands and the tool check, as the back end writes them.
  nlohmann::ordered_json answers;
  answers["account_status"] = nlohmann::ordered_json::array(
      {nlohmann::ordered_json::parse(quillmere::protocol::account_status_to_json({false, {}, "https://svc.test/account", {}})),
       nlohmann::ordered_json::parse(quillmere::protocol::account_status_to_json(
           {true, "u-1", "https://svc.test/account", "Quillmere couldn’t save your sign-in."}))});
  shopify::RuntimeStatus runtime;
  answers["runtime_status"] = runtime.to_json();
  answers["env_check"] = shopify::to_json(std::vector<shopify::ToolStatus>{
      {"node", "Node.js", "Runs the Shopify CLI", "ready", "22.23.3", "/opt/node/bin/node", "22.12", {"install node"}},
      {"shopify", "Shopify CLI", "theme commands", "missing", std::nullopt, std::nullopt, "4.0", {}}});

  const bool ok = write(dir / "bridge.js", quillmere::shell::bridge_script(false)) &&
                  write(dir / "answers.json", answers.dump(2)) &&
                  write(dir / "pty_events.json", pty.dump(2)) &&
                  write(dir / "install_progress.json", install.dump(2));
  if (!ok) {
    std::fprintf(stderr, "qm_web_fixtures: couldn't write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
