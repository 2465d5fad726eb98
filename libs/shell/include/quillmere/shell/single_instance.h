#pragma once
// One running instance per user. The first launch listens on a Unix socket in
// a per-user folder; a later launch connects, hands over its arguments and
// working folder, and ends.
//
// Linux form: the folder is $XDG_RUNTIME_DIR/<identifier> (mode 0700), or, when
// XDG_RUNTIME_DIR is unset, /tmp/<identifier>-<uid>, made 0700 and refused
// unless this user owns it. Both ends check the peer's user id (SO_PEERCRED):
// only the same user hands over or is heard. A socket nobody answers on is
// stale and replaced; a lock file makes two launches at once agree on one
// instance. Every descriptor is close-on-exec. (Windows: a named mutex and a
// pipe, as the shell's single-instance service does it there.)
//
// Hand-over message, one line of JSON: {"args": [...], "cwd": "..."}; the
// running instance answers "ok\n" once it has taken it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::shell {

struct Handover {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

struct SingleInstanceOptions {
  std::string identifier;
  std::optional<std::filesystem::path> folder;  // else from the environment, as above
  std::chrono::milliseconds handover_limit{10000};
  std::optional<uid_t> expected_uid;  // else this process's user
};

// The per-user folder for `identifier`, made and checked.
Result<std::filesystem::path> instance_folder(const std::string& identifier);

class InstanceGuard;

struct Acquired {
  std::unique_ptr<InstanceGuard> guard;  // set when this process is the running instance
  bool handed_over = false;              // set when another instance took the hand-over
};

// Becomes the running instance, calling `on_handover` (on a thread of the
// guard's own) for each later launch, or hands `mine` over to the running one.
Result<Acquired> acquire_single_instance(const SingleInstanceOptions& options, const Handover& mine,
                                         std::function<void(Handover)> on_handover);

class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  const std::filesystem::path& socket_path() const { return path_; }

 private:
  friend Result<Acquired> acquire_single_instance(const SingleInstanceOptions&, const Handover&,
                                                  std::function<void(Handover)>);
  InstanceGuard() = default;
  void serve();

  std::filesystem::path path_;
  int listener_ = -1;
  ino_t inode_ = 0;
  int wake_[2] = {-1, -1};
  uid_t uid_ = 0;
  std::chrono::milliseconds limit_{10000};
  std::function<void(Handover)> on_handover_;
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace quillmere::shell
