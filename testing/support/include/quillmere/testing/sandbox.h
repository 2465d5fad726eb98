#pragma once
// Test sandboxes: a temporary folder removed at the end of the test, files
// written from a table, fixtures copied in, and a shell-free command runner for
// checking results with outside tools (git, node).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmere::testing {

namespace fs = std::filesystem;

// The folder holding the shared fixtures (testing/ in the source tree).
fs::path testing_dir();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Writes each relative path with its content, creating folders as needed.
void write_tree(const fs::path& root, const std::map<std::string, std::string>& files);
void write_text(const fs::path& file, const std::string& content);
std::string read_text(const fs::path& file);
// Every regular file below `root` (none when it doesn't exist), by its
// relative path with "/" separators, with its content: a folder's whole state
// for comparing before and after.
std::map<std::string, std::string> read_tree(const fs::path& root);

// Copies testing/<fixture> (a folder) into `dest`.
void copy_fixture(const std::string& fixture, const fs::path& dest);

struct CommandResult {
  int exit_code = -1;
  std::string out;  // stdout and stderr together
};

// Runs argv (no shell) in `cwd` with extra environment variables set.
CommandResult run_command(const std::vector<std::string>& argv, const fs::path& cwd = {},
                          const std::map<std::string, std::string>& env = {});

}  // namespace quillmere::testing
