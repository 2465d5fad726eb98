/*
 * Works out the user's home, data, config and Downloads folders from environment variables,
 * falling back step by step, and holds one process-wide folder record. The environment is read
 * afresh at each lookup, and a failure to find home is handed up unchanged by the functions that
 * need it. The record is separate: no lookup here fills it, so it stays empty until a caller sets
 * it.
 */
#include "quillmere/platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace quillmere::platform {
namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;  // relative values are ignored, as XDG says
  return fs::path(value);
}

// The value of `key` in an XDG user-dirs file: "$HOME/..." or an absolute path.
std::optional<fs::path> user_dir_entry(const fs::path& file, std::string_view key, const fs::path& home) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The size check refuses a line that is only the key, "=" and one quote: there the opening
    // quote would also pass as the closing one, and the length below would wrap.
    if (line.rfind(std::string(key) + "=\"", 0) != 0 || line.size() < key.size() + 3 || line.back() != '"') continue;
    std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    // relative_path() drops the leading slash, since joining an absolute path would replace home.
    if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  return std::nullopt;
}

struct Cell {
  std::mutex mutex;
  std::optional<fs::path> folder;
};

Cell& cell() {
  static Cell c;
  return c;
}

}  // namespace

Result<fs::path> home_folder() {
  if (auto home = absolute_env("HOME")) return *home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    return fs::path(entry->pw_dir);
  }
  return fail("the home folder can't be found (HOME isn't set)");
}

Result<fs::path> user_data_folder() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data;
  auto home = home_folder();
  if (!home) return home;
  return *home / ".local" / "share";
}

Result<fs::path> user_config_folder() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config;
  auto home = home_folder();
  if (!home) return home;
  return *home / ".config";
}

Result<fs::path> default_app_data_folder() {
  auto data = user_data_folder();
  if (!data) return data;
  return *data / std::string(kAppIdentifier);
}

Result<fs::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return home;
  auto config = user_config_folder();
  if (!config) return config;
  if (auto dir = user_dir_entry(*config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR", *home)) return *dir;
  return *home / "Downloads";
}

bool record_app_data_folder(fs::path folder) {
  std::lock_guard lock(cell().mutex);
  if (cell().folder) return false;
  cell().folder = std::move(folder);
  return true;
}

std::optional<fs::path> app_data_folder() {
  std::lock_guard lock(cell().mutex);
  return cell().folder;
}

}  // namespace quillmere::platform
