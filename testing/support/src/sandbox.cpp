/*
 * Gives tests temporary folders that remove themselves, writes and reads whole folder trees, and
 * runs outside programs. write_tree goes through write_text and read_tree through read_text, all
 * in binary mode, so a tree can be compared byte for byte. run_command collects a child's output
 * to its end before asking for the exit status.
 */
#include "quillmere/testing/sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillmere::testing {

fs::path testing_dir() { return QM_TESTING_DIR; }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "qm-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves links in the temporary folder's path, so it compares equal to paths that tools report
  // in resolved form.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Deleting an entry needs write permission on its folder. is_directory follows links, so
    // without the is_symlink test a link could change the permissions of a folder outside this
    // tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_text(const fs::path& file, const std::string& content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("can't write " + file.string());
}

void write_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  // Keys have to be relative: joining an absolute path with / would drop root.
  for (const auto& [rel, content] : files) write_text(root / rel, content);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> read_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = read_text(entry.path());
  }
  return files;
}

void copy_fixture(const std::string& fixture, const fs::path& dest) {
  fs::create_directories(dest);
  fs::copy(testing_dir() / fixture, dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

CommandResult run_command(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::map<std::string, std::string>& env) {
  // Everything the child needs is built before it starts: tests run thread
  // pools, and a forked child that allocates can deadlock on a lock another
  // thread held at the fork.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // With HOME in env, the inherited HOME entry is left out here, so the child sees only the
    // given value.
    if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
    env_strings.push_back(entry);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // Pointers are taken only once env_strings is complete; a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy(argv);
  std::vector<char*> args;
  for (auto& a : args_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int pipefd[2];
  // Close-on-exec keeps the write end out of other children started meanwhile, which would hold
  // the pipe open. The dup2 copies on 1 and 2 don't carry the flag.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  CommandResult result;
  if (rc != 0) {
    ::close(pipefd[0]);
    result.exit_code = 127;
    result.out = std::string("can't start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  char buf[4096];
  ssize_t n;
  // Reading goes to the end before waitpid: a child with more output than the pipe holds would
  // block, and waiting for it first would never return.
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) result.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code and gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quillmere::testing
