#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

#include "quillmere/files/files.h"
#include "quillmere/process/lookup.h"

namespace quillmere::process::detail {

namespace {

RunError start_error(int error_number) { return {RunFailure::StartFailed, files::system_message(error_number)}; }

// Both ends close on exec, so a child started by another thread at the same
// moment never inherits them; dup2 in the file actions clears the flag on the
// copies our own child gets.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Own process group (so the whole group can be killed), no blocked signals
// and every signal at its default, whatever this process set for itself.
int set_attributes(posix_spawnattr_t& attr) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int rc = ::posix_spawnattr_setpgroup(&attr, 0)) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(&attr, &none)) return rc;
  if (int rc = ::posix_spawnattr_setsigdefault(&attr, &all)) return rc;
  return ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

std::expected<fs::path, RunError> locate(const ProcessSpec& spec) {
  const std::string name = spec.program.string();
  if (name.empty()) return std::unexpected(start_error(ENOENT));
  if (name.find('/') != std::string::npos) return spec.program;
  auto found = find_executable(name, spec.env.get("PATH").value_or(""));
  if (!found) return std::unexpected(start_error(ENOENT));
  return *found;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<Child, RunError> spawn_child(const ProcessSpec& spec) {
  auto program = locate(spec);
  if (!program) return std::unexpected(program.error());

  Child child;
  UniqueFd stdout_write, stderr_write, stdin_read;
  if (!make_pipe(child.stdout_read, stdout_write) || !make_pipe(child.stderr_read, stderr_write) ||
      (spec.input && !make_pipe(stdin_read, child.stdin_write))) {
    return std::unexpected(start_error(errno));
  }

  SpawnSetup setup;
  auto& actions = setup.actions_;
  int rc = spec.input ? ::posix_spawn_file_actions_adddup2(&actions, stdin_read.get(), 0)
                      : ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!rc) rc = ::posix_spawn_file_actions_adddup2(&actions, stdout_write.get(), 1);
  if (!rc) rc = ::posix_spawn_file_actions_adddup2(&actions, stderr_write.get(), 2);
  if (!rc && !spec.cwd.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  if (!rc) rc = set_attributes(setup.attr_);
  if (rc) return std::unexpected(start_error(rc));

  std::vector<std::string> argv{spec.program.string()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> envp = spec.env.entries();
  auto argv_ptrs = pointers(argv);
  auto envp_ptrs = pointers(envp);

  // glibc's posix_spawn reports a failed exec (or chdir) as its own result.
  rc = ::posix_spawn(&child.pid, program->c_str(), &actions, &setup.attr_, argv_ptrs.data(), envp_ptrs.data());
  if (rc) return std::unexpected(start_error(rc));

  for (const UniqueFd* fd : {&child.stdout_read, &child.stderr_read, &child.stdin_write}) {
    if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  return child;
}

}  // namespace quillmere::process::detail
