#include "quillmere/workspace/git.h"

#include <algorithm>
#include <system_error>

#include "git_repo.h"
#include "quillmere/async/pool.h"
#include "quillmere/text/utf8.h"

namespace quillmere::workspace {

using namespace detail;

namespace {

template <class T>
async::Future<T> failed_future(std::string message) {
  auto [tx, rx] = async::oneshot<Result<T>>();
  tx.send(fail(std::move(message)));
  return async::Future<T>(std::move(rx));
}

// The blob id of the raw bytes (no line-ending filters), or nothing when no
// regular file is there now.
Result<std::optional<std::string>> content_id(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  git_oid id;
  if (git_odb_hashfile(&id, file.c_str(), GIT_OBJECT_BLOB) < 0) return fail(git_message());
  return full_id(&id);
}

const char* status_path(const git_status_entry* entry) {
  if (entry->head_to_index && entry->head_to_index->old_file.path) return entry->head_to_index->old_file.path;
  if (entry->index_to_workdir) return entry->index_to_workdir->old_file.path;
  return nullptr;
}

}  // namespace

Status open_or_init_blocking(const fs::path& folder) {
  ensure_libgit2();
  git_repository_init_options options;
  git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  options.initial_head = "main";  // a re-init leaves an existing HEAD where it is
  git_repository* raw = nullptr;
  if (git_repository_init_ext(&raw, folder.c_str(), &options) < 0) return fail(git_message());
  Repository repo(raw);
  disable_autocrlf(repo.get());
  return {};
}

async::Future<void> open_or_init(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)] { return open_or_init_blocking(folder); });
}

Result<std::optional<std::string>> commit_all_blocking(const fs::path& folder, const std::string& message) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo->get()) < 0) return fail(git_message());
  Index index(raw);
  char star[] = "*";
  char* patterns[] = {star};
  const git_strarray pathspec = {patterns, 1};
  if (git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr) < 0 ||
      git_index_update_all(index.get(), &pathspec, nullptr, nullptr) < 0) {
    return fail(git_message());
  }
  auto tree = write_index_tree(repo->get(), index.get());
  if (!tree) return fail(tree.error());
  auto head = head_commit(repo->get());
  if (head && git_oid_equal(git_commit_tree_id(head.get()), git_tree_id(tree->get()))) return std::nullopt;
  auto id = create_checkpoint(repo->get(), tree->get(), message, head.get());
  if (!id) return fail(id.error());
  return short_id(&*id);
}

async::Future<std::optional<std::string>> commit_all(fs::path folder, std::string message) {
  return async::run_blocking(
      [folder = std::move(folder), message = std::move(message)] { return commit_all_blocking(folder, message); });
}

Result<std::string> head_id_blocking(const fs::path& folder) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto head = head_commit(repo->get());
  if (!head) return fail("no commits yet");
  return short_id(git_commit_id(head.get()));
}

async::Future<std::string> head_id(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)] { return head_id_blocking(folder); });
}

Result<WorkingState> working_state_blocking(const fs::path& folder) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  const char* workdir = git_repository_workdir(repo->get());
  if (!workdir) return fail("not a working folder");
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo->get(), &options) < 0) return fail(git_message());
  StatusList list(raw);
  WorkingState state;
  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const char* path = status_path(git_status_byindex(list.get(), i));
    if (!path || !text::is_valid_utf8(path)) continue;
    auto id = content_id(fs::path(workdir) / path);
    if (!id) return fail(id.error());
    state[path] = std::move(*id);
  }
  return state;
}

async::Future<WorkingState> working_state(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)] { return working_state_blocking(folder); });
}

Result<std::string> file_at_checkpoint_blocking(const fs::path& folder, const std::string& id,
                                                const std::string& path) {
  if (!is_hex_id(id) || !is_safe_relative_path(path)) return fail("invalid file");
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto tree = resolve_id(repo->get(), id, GIT_OBJECT_TREE);
  if (!tree) return fail(tree.error());
  auto blob = object_at_path(repo->get(), reinterpret_cast<const git_tree*>(tree->get()), forward_slashes(path),
                             GIT_OBJECT_BLOB);
  if (!blob) return fail(blob.error());
  if (!*blob) return std::string();
  const auto* raw_blob = reinterpret_cast<const git_blob*>(blob->get());
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(raw_blob));
  return text::to_valid_utf8(std::string_view(bytes, static_cast<std::size_t>(git_blob_rawsize(raw_blob))));
}

async::Future<std::string> file_at_checkpoint(fs::path folder, std::string id, std::string path) {
  if (!is_hex_id(id) || !is_safe_relative_path(path)) return failed_future<std::string>("invalid file");
  return async::run_blocking([folder = std::move(folder), id = std::move(id), path = std::move(path)] {
    return file_at_checkpoint_blocking(folder, id, path);
  });
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 511) return false;
  if (path.front() == '/' || path.front() == '\\' || path.front() == '-') return false;
  if (path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find_first_of("/\\", start), path.size());
    const auto component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_hex_id(std::string_view text) {
  if (text.size() < 4 || text.size() > 40) return false;
  return std::all_of(text.begin(), text.end(), is_hex_digit);
}

}  // namespace quillmere::workspace
