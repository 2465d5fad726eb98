/*
 * Hard-links a file about to be replaced, so the rename drops only one of its names and the unlink
 * posted by the destructor frees the blocks. A RetiredFile must therefore be built before the
 * rename and outlive it.
 */
#include "git_retire.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "quillmere/async/pool.h"

namespace quillmere::workspace::detail {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRetiredFolder = "quillmere-retired";

std::atomic<std::uint64_t> retired_count{0};

// The dash ends the number: "12-" doesn't match process 123's "123-0".
std::string own_prefix() { return std::to_string(::getpid()) + "-"; }

std::string folder_of(const std::string& git_dir) {
  std::string folder = git_dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + kRetiredFolder;
}

}  // namespace

RetiredFile::RetiredFile(const std::string& git_dir, const std::string& path) {
  if (path.empty()) return;
  const std::string folder = folder_of(git_dir);
  std::string name = folder + "/" + own_prefix() + std::to_string(retired_count++);
  if (::link(path.c_str(), name.c_str()) == 0) {
    name_ = std::move(name);
    return;
  }
  // The folder is made only once a link fails with ENOENT, sparing later calls the mkdir.
  if (errno != ENOENT || ::mkdir(folder.c_str(), 0755) != 0) return;  // no file, or no second name: replaced as it is
  if (::link(path.c_str(), name.c_str()) == 0) name_ = std::move(name);
}

RetiredFile::~RetiredFile() {
  if (name_.empty()) return;
  async::blocking_pool().post([name = std::move(name_)] { ::unlink(name.c_str()); });
}

void sweep_retired_files(const std::string& git_dir) {
  const auto own = own_prefix();
  std::error_code ec;
  // A missing folder sets `ec` and gives an empty range.
  for (const auto& entry : fs::directory_iterator(folder_of(git_dir), ec)) {
    if (!entry.path().filename().string().starts_with(own)) fs::remove(entry.path(), ec);
  }
}

}  // namespace quillmere::workspace::detail
