#pragma once
// Replacing a file by a rename frees the old file's blocks within the rename,
// which on ext4 costs a quarter of a millisecond for a branch file and about
// a millisecond for an index, whatever their size. Checkpoints replace both
// each time, so the old file first gets a second name in the repository's
// ".git/quillmere-retired/" folder, and a helper thread removes it once the
// rename is done. Git never looks in that folder.
#include <string>

namespace quillmere::workspace::detail {

class RetiredFile {
 public:
  // Links the file at `path` (if any) into `git_dir`'s retired folder.
  RetiredFile(const std::string& git_dir, const std::string& path);
  // Hands the second name to a helper thread to remove.
  ~RetiredFile();
  RetiredFile(const RetiredFile&) = delete;
  RetiredFile& operator=(const RetiredFile&) = delete;

 private:
  std::string name_;
};

// Removes what other processes left in `git_dir`'s retired folder when they
// ended before their helper threads did; this process's own are still being
// removed by its helpers.
void sweep_retired_files(const std::string& git_dir);

}  // namespace quillmere::workspace::detail
