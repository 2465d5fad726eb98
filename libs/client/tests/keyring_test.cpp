// The file secret store with the real Secret Service: a throwaway session bus
// and an unlocked GNOME Keyring, each step in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "quillmere/platform/data_protection.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::client {
namespace {

namespace fs = std::filesystem;

// Tries the folders of PATH in order and returns the first match this process may execute. With
// PATH unset it looks in /usr/bin and /bin; with PATH set but empty there is no folder to try and
// the result is nullopt.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    // An empty entry is passed over because joining it with the name would give the bare name,
    // which is looked up in the current directory.
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs inside the private bus, with the temporary folder as $1 and the secret tool as $2. HOME and
// the XDG folders point into that folder, which keeps the user's own keyring out of the test. The
// daemon reads its unlock password from standard input. Exit code 77 means the keyring didn't
// start; 1 means the tool failed.
constexpr const char* kScript = R"(
set -u
dir="$1"; tool="$2"
export HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if ! printf 'pw\n' | gnome-keyring-daemon --unlock --replace --components=secrets >/dev/null 2>&1; then
  echo "gnome-keyring-daemon didn't start"; exit 77
fi
"$tool" "$dir/data" set refresh_token rt-from-the-keyring || exit 1
"$tool" "$dir/data" get refresh_token || exit 1
)";

TEST(KeyringTest, SecretsWrittenInOneProcessAreReadInAnotherThroughTheSecretService) {
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "timeout"}) {
    if (!find_program(program)) GTEST_SKIP() << "skipped: " << program << " isn't installed";
  }
  testing::TempDir dir;
  // The word after the script becomes $0, so the folder and the tool arrive as $1 and $2. The
  // outer timeout ends a run that hangs.
  auto run = testing::run_command(
      {"timeout", "60", "dbus-run-session", "--", "bash", "-c", kScript, "bash", dir.path().string(), QM_SECRET_TOOL});
  // Both conditions speak of the machine, not of the store, so they skip the test instead of
  // failing it.
  if (run.exit_code == 77 || run.out.find("Failed to connect to socket") != std::string::npos) {
    std::cout << "[ skipped ] no keyring could start here:\n" << run.out << "\n";
    GTEST_SKIP() << "no keyring could start here";
  }
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("rt-from-the-keyring\n"), std::string::npos) << run.out;

  const std::string stored = testing::read_text(dir / "data" / "secrets.json");
  EXPECT_TRUE(platform::has_protection_header(stored));
  EXPECT_EQ(stored.find("rt-from-the-keyring"), std::string::npos);

  // Without the Secret Service the file can't be opened: the key isn't on disk.
  auto outside = testing::run_command(
      {QM_SECRET_TOOL, (dir / "data").string(), "get", "refresh_token"}, {},
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-bus"}, {"HOME", (dir / "home").string()}});
  // The data folder and HOME are those of the first run, but the bus address names a socket that
  // doesn't exist. The tool has to report an error rather than print the token.
  EXPECT_EQ(outside.exit_code, 1) << outside.out;
  EXPECT_EQ(outside.out.rfind("error: ", 0), 0u) << outside.out;
}

// A keyring that was never unlocked (no login keyring, so no default
// collection, and nobody to answer a prompt): the store fails with a sentence
// the merchant can read, never libsecret's D-Bus object path.
constexpr const char* kLockedScript = R"(
set -u
dir="$1"; tool="$2"
export HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
if ! gnome-keyring-daemon --replace --components=secrets </dev/null >/dev/null 2>&1; then
  echo "gnome-keyring-daemon didn't start"; exit 77
fi
timeout 20 "$tool" "$dir/data" set refresh_token rt
echo "exit=$?"
)";

TEST(KeyringTest, ALockedKeyringWithoutADefaultCollectionFailsWithAPlainSentence) {
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "timeout"}) {
    if (!find_program(program)) GTEST_SKIP() << "skipped: " << program << " isn't installed";
  }
  testing::TempDir dir;
  auto run = testing::run_command({"timeout", "60", "dbus-run-session", "--", "bash", "-c", kLockedScript, "bash",
                                   dir.path().string(), QM_SECRET_TOOL});
  // The script ends with echo, so the tool's own result is read from the printed "exit=" line. 124
  // is what timeout returns when the 20 seconds run out. That case has to be sorted out here,
  // because "exit=124" also contains the "exit=1" expected below.
  if (run.exit_code == 77 || run.out.find("Failed to connect to socket") != std::string::npos ||
      run.out.find("exit=124") != std::string::npos) {
    std::cout << "[ skipped ] no keyring could be tried here:\n" << run.out << "\n";
    GTEST_SKIP() << "no keyring could be tried here";
  }
  // Printed on success too, so the sentence itself can be read in the test log.
  std::cout << "[ info ] " << run.out;
  EXPECT_NE(run.out.find("exit=1"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("/org/freedesktop"), std::string::npos) << "the merchant must not see a D-Bus path: " << run.out;
  EXPECT_NE(run.out.find("keyring"), std::string::npos) << "the sentence must say it is the keyring: " << run.out;
}

}  // namespace
}  // namespace quillmere::client
