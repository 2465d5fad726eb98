#include "git_repo.h"

#include <git2/sys/odb_backend.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <limits>
#include <memory>

#include "git_repo_pool.h"
#include "git_retire.h"

namespace quillmere::workspace::detail {

namespace {
// Not a real mailbox: it only marks checkpoints made where no identity is set.
constexpr const char* kFallbackName = "Quillmere";
constexpr const char* kFallbackEmail = "quillmere@localhost";
constexpr std::string_view kRevertsMarker = "This reverts commit ";
}  // namespace

void ensure_libgit2() {
  // Never shut down: blocking jobs may still run while the process exits.
  static const int initialised = [] {
    const int count = git_libgit2_init();
    // Every tree we write comes from an index whose blobs libgit2 has just
    // stored or read; checking each entry's object again costs one lookup per
    // file of the theme on every checkpoint.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 0);
    // A theme's folders make trees of tens of kilobytes, past the default
    // limit of what the object cache keeps; the diff of a checkpoint reads
    // the trees the commit just wrote again.
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<std::size_t>(1) << 20);
    // As git itself, objects read back aren't hashed again to check them:
    // the line counts of a checkpoint read every blob it just wrote.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    // Repositories are kept open between operations, each with its cache of
    // objects: all of them together hold at most this much.
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(32) << 20);
    return count;
  }();
  (void)initialised;
}

std::string git_message() {
  const git_error* error = git_error_last();
  if (error && error->message && *error->message) return error->message;
  return "unknown git error";
}

Status check(int code) {
  if (code < 0) return fail(git_message());
  return {};
}

Result<git_oid> object_id(git_object_t type, const void* data, std::size_t size) {
  // OpenSSL's SHA-1, several times quicker than libgit2's collision-detecting
  // one; the ids are the same.
  std::string header = std::string(git_object_type2string(type)) + ' ' + std::to_string(size);
  header.push_back('\0');
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  git_oid id;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), header.data(), header.size()) != 1 ||
      (size > 0 && EVP_DigestUpdate(context.get(), data, size) != 1) ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != GIT_OID_RAWSZ ||
      git_oid_fromraw(&id, digest) != 0) {
    return fail("could not hash an object");
  }
  return id;
}

Result<git_oid> store_object(git_odb* odb, git_object_t type, const void* data, std::size_t size) {
  auto id = object_id(type, data, size);
  if (!id) return fail(id.error());
  if (git_odb_exists_ext(odb, &*id, GIT_ODB_LOOKUP_NO_REFRESH) != 1) {
    git_error_clear();
    // The first backend that writes is the repository's own loose objects
    // (alternates come after it), as for git_odb_write.
    for (std::size_t i = 0, count = git_odb_num_backends(odb); i < count; ++i) {
      git_odb_backend* backend = nullptr;
      if (git_odb_get_backend(&backend, odb, i) < 0 || !backend->write) continue;
      if (backend->write(backend, &*id, data, size, type) == 0) return id;
      break;
    }
    git_error_clear();
  }
  git_oid written;
  if (git_odb_write(&written, odb, data, size, type) < 0) return fail(git_message());
  return written;
}

LooseObjects loose_objects(git_repository* repo, git_config* config) {
  LooseObjects loose;
  loose.objects_dir = std::string(git_repository_commondir(repo)) + "objects/";
  loose.packs = std::make_shared<PackIndexes>(loose.objects_dir);
  int sync = 0;
  if (config && git_config_get_bool(&sync, config, "core.fsyncobjectfiles") == 0) loose.sync = sync != 0;
  git_error_clear();
  return loose;
}

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The object (its header, then its bytes) in zlib's format at `level`.
bool zlib_object(git_object_t type, const void* data, std::size_t size, int level, std::string& out) {
  std::string header = std::string(git_object_type2string(type)) + " " + std::to_string(size);
  header.push_back('\0');
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return false;
  out.resize(deflateBound(&stream, header.size() + size));
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  stream.next_in = reinterpret_cast<Bytef*>(header.data());
  stream.avail_in = static_cast<uInt>(header.size());
  bool done = deflate(&stream, Z_NO_FLUSH) == Z_OK;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  stream.avail_in = static_cast<uInt>(size);
  done = done && deflate(&stream, Z_FINISH) == Z_STREAM_END;
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return done;
}

}  // namespace

bool compress_fast(std::string_view head, std::string_view data, std::string& out) {
  // One compressor per thread: it holds its tables between files.
  thread_local const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(1), libdeflate_free_compressor);
  if (!compressor) return false;
  std::string joined;
  if (!head.empty()) {
    joined.reserve(head.size() + data.size());
    joined.append(head).append(data);
    data = joined;
  }
  out.resize(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  const auto size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  out.resize(size);
  return size != 0;
}

namespace {

std::string loose_path(const LooseObjects& loose, const git_oid& id) {
  const std::string hex = full_id(&id);
  return loose.objects_dir + hex.substr(0, 2) + "/" + hex.substr(2);
}

// Whether the object is stored already: a loose file of its name, or an entry
// of a pack's index; libgit2 is asked only where those can't tell.
bool stored_already(git_odb* odb, const LooseObjects& loose, const git_oid& id) {
  if (::access(loose_path(loose, id).c_str(), F_OK) == 0) return true;
  if (errno == ENOENT && loose.packs) {
    if (const auto packed = loose.packs->contains(id)) return *packed;
  }
  const bool found = git_odb_exists_ext(odb, &id, GIT_ODB_LOOKUP_NO_REFRESH) == 1;
  git_error_clear();
  return found;
}

// Writes a loose object the way git does, so that its name never shows a
// partial object: a read-only file without a name, given one when whole (one
// change to the folder instead of three); where the file system or /proc
// can't do that, a temporary file linked to the name (or renamed where links
// aren't possible).
bool write_loose(const LooseObjects& loose, const git_oid& id, const std::string& compressed) {
  const std::string hex = full_id(&id);
  const std::string folder = loose.objects_dir + hex.substr(0, 2);
  const std::string name = loose_path(loose, id);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0444);
  if (fd < 0 && errno == ENOENT) {
    // The object's folder is made when first needed, as git does.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0444);
  }
  if (fd >= 0) {
    bool written = write_all(fd, compressed) && (!loose.sync || ::fsync(fd) == 0);
    if (written) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      written = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 || errno == EEXIST;
    }
    written = ::close(fd) == 0 && written;
    if (written) return true;
  }
  std::string temporary = folder + "/tmp_obj_XXXXXX";
  const int named = ::mkstemp(temporary.data());
  if (named < 0) return false;
  bool written = write_all(named, compressed);
  written = written && (!loose.sync || ::fsync(named) == 0) && ::fchmod(named, 0444) == 0;
  written = ::close(named) == 0 && written;
  if (written && ::link(temporary.c_str(), name.c_str()) != 0 && errno != EEXIST) {
    written = ::rename(temporary.c_str(), name.c_str()) == 0;
  }
  ::unlink(temporary.c_str());
  return written;
}

}  // namespace

Result<git_oid> store_loose(git_odb* odb, const LooseObjects& loose, git_object_t type, const void* data,
                            std::size_t size) {
  auto id = object_id(type, data, size);
  if (!id) return fail(id.error());
  if (!stored_already(odb, loose, *id)) {
    // Trees hardly compress (a third of each entry is an object id); blobs
    // take git's own level for loose objects.
    std::string compressed;
    bool ready = false;
    if (type == GIT_OBJECT_TREE) {
      ready = zlib_object(type, data, size, Z_NO_COMPRESSION, compressed);
    } else {
      std::string header = std::string(git_object_type2string(type)) + " " + std::to_string(size);
      header.push_back('\0');
      ready = compress_fast(header, std::string_view(static_cast<const char*>(data), size), compressed);
    }
    if (ready && write_loose(loose, *id, compressed)) return id;
  }
  // Already stored (freshened then), or not writable here: libgit2's way.
  return store_object(odb, type, data, size);
}

Result<std::optional<std::string>> read_loose(const LooseObjects& loose, const git_oid& id, git_object_t type) {
  const std::string hex = full_id(&id);
  const int fd = ::open(loose_path(loose, id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("could not read object " + hex);
  }
  std::string compressed;
  char chunk[16384];
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail("could not read object " + hex);
    }
    if (n == 0) break;
    compressed.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // zlib counts in 32 bits; an object that large is left to libgit2.
  if (compressed.size() > std::numeric_limits<uInt>::max()) return std::optional<std::string>();
  const auto corrupt = [&] { return fail("object " + hex + " is corrupt"); };
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return corrupt();
  const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  // The header ("blob 1234" and a NUL) is short: inflate just enough for it.
  char head[64];
  stream.next_out = reinterpret_cast<Bytef*>(head);
  stream.avail_out = sizeof head;
  int status = inflate(&stream, Z_SYNC_FLUSH);
  if (status != Z_OK && status != Z_STREAM_END) return corrupt();
  const std::size_t got = sizeof head - stream.avail_out;
  const auto* nul = static_cast<const char*>(std::memchr(head, '\0', got));
  if (!nul) return corrupt();
  const std::string_view header(head, static_cast<std::size_t>(nul - head));
  const std::string expected = std::string(git_object_type2string(type)) + " ";
  if (!header.starts_with(expected)) return corrupt();
  std::size_t size = 0;
  const auto digits = header.substr(expected.size());
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return corrupt();
  const std::size_t already = got - header.size() - 1;
  if (already > size) return corrupt();
  if (size > std::numeric_limits<uInt>::max()) return std::optional<std::string>();
  std::string bytes(size, '\0');
  std::memcpy(bytes.data(), nul + 1, already);
  stream.next_out = reinterpret_cast<Bytef*>(bytes.data() + already);
  stream.avail_out = static_cast<uInt>(size - already);
  if (status != Z_STREAM_END) status = inflate(&stream, Z_FINISH);
  // Exactly `size` bytes, then the end of the stream.
  if (status != Z_STREAM_END || stream.avail_out != 0) return corrupt();
  return std::optional<std::string>(std::move(bytes));
}

std::optional<std::vector<std::string>> search_path_files(git_config_level_t level, const char* name) {
  git_buf paths{};
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &paths) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const std::string list(paths.ptr ? paths.ptr : "", paths.size);
  git_buf_dispose(&paths);
  std::vector<std::string> files;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find(GIT_PATH_LIST_SEPARATOR, start), list.size());
    if (end > start) files.push_back(list.substr(start, end - start) + "/" + name);
    start = end + 1;
  }
  return files;
}

std::int64_t nanos_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t time_granularity(const struct stat& st) {
  // A file system that keeps whole seconds (two on FAT) stamps no fraction;
  // otherwise file times advance with the kernel's coarse clock tick.
  struct timespec tick {};
  if (st.st_mtim.tv_nsec == 0 || ::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return 2'000'000'000;
  return std::max<std::int64_t>(2 * nanos_of(tick), 10'000'000);
}

std::string index_file(git_repository* repo) { return std::string(git_repository_path(repo)) + "index"; }

std::string full_id(const git_oid* id) {
  char buffer[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buffer, sizeof buffer, id);
  return buffer;
}

std::string short_id(git_repository* repo, const git_oid* id) {
  std::string full = full_id(id);
  git_odb* raw = nullptr;
  if (git_repository_odb(&raw, repo) < 0) {
    git_error_clear();
    return full;
  }
  std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(raw, git_odb_free);
  // Lengthened one digit at a time while another object shares the prefix.
  for (std::size_t length = SHORT_ID_DIGITS; length < full.size(); ++length) {
    git_oid found;
    const int lookup = git_odb_exists_prefix(&found, odb.get(), id, length);
    if (lookup == 0 && git_oid_equal(&found, id)) return full.substr(0, length);
    git_error_clear();
    if (lookup != GIT_EAMBIGUOUS) break;
  }
  return full;
}

void RepositoryRelease::operator()(git_repository* repo) const { release_repository(repo); }

Result<Repository> open_repository(const fs::path& folder) {
  ensure_libgit2();
  if (git_repository* kept = take_kept_repository(folder)) return Repository(kept);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t opened_at = nanos_of(now);
  git_repository* raw = nullptr;
  // git_repository_open never searches parent folders, so a project folder
  // without its own .git can't land in an enclosing repository.
  if (git_repository_open(&raw, folder.c_str()) < 0) return fail(git_message());
  Repository repo(raw);
  disable_autocrlf(repo.get());
  track_repository(repo.get(), folder, opened_at);
  return repo;
}

void disable_autocrlf(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) < 0) return git_error_clear();
  Config all(raw);
  if (git_config_open_level(&raw, all.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) return git_error_clear();
  Config local(raw);
  int value = 0;
  if (git_config_get_bool(&value, local.get(), "core.autocrlf") == 0) return;
  git_config_set_bool(local.get(), "core.autocrlf", 0);
  git_error_clear();
}

Result<Signature> commit_signature(git_repository* repo) {
  git_signature* raw = nullptr;
  if (git_signature_default(&raw, repo) == 0) return Signature(raw);
  if (git_signature_now(&raw, kFallbackName, kFallbackEmail) == 0) return Signature(raw);
  return fail(git_message());
}

Commit head_commit(git_repository* repo) {
  git_reference* ref = nullptr;
  if (git_repository_head(&ref, repo) < 0) {
    git_error_clear();
    return {};
  }
  Reference head(ref);
  git_object* object = nullptr;
  if (git_reference_peel(&object, head.get(), GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return {};
  }
  return Commit(reinterpret_cast<git_commit*>(object));
}

std::vector<const git_commit*> commit_parents(const git_commit* head) {
  if (!head) return {};
  return {head};
}

namespace {

// The loose file of the branch HEAD names, which a commit on it replaces;
// empty when HEAD names no branch.
std::string head_branch_file(git_repository* repo) {
  git_reference* head = nullptr;
  if (git_reference_lookup(&head, repo, "HEAD") < 0) {
    git_error_clear();
    return {};
  }
  std::string file;
  if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC) {
    file = std::string(git_repository_commondir(repo)) + git_reference_symbolic_target(head);
  }
  git_reference_free(head);
  return file;
}

}  // namespace

Result<git_oid> create_checkpoint(git_repository* repo, const git_tree* tree, const std::string& message,
                                  const git_commit* parent) {
  auto signature = commit_signature(repo);
  if (!signature) return fail(signature.error());
  auto parents = commit_parents(parent);
  const auto branch_file = head_branch_file(repo);
  const RetiredFile old_branch(git_repository_commondir(repo), branch_file);
  git_oid id;
  if (git_commit_create(&id, repo, "HEAD", signature->get(), signature->get(), nullptr, message.c_str(), tree,
                        parents.size(), parents.data()) < 0) {
    return fail(git_message());
  }
  return id;
}

Tree first_parent_tree(const git_commit* commit) {
  if (git_commit_parentcount(commit) == 0) return {};
  git_commit* raw = nullptr;
  if (git_commit_parent(&raw, commit, 0) < 0) {
    git_error_clear();
    return {};
  }
  Commit parent(raw);
  git_tree* tree = nullptr;
  if (git_commit_tree(&tree, parent.get()) < 0) {
    git_error_clear();
    return {};
  }
  return Tree(tree);
}

Result<Tree> commit_tree(const git_commit* commit) {
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit) < 0) return fail(git_message());
  return Tree(raw);
}

Result<Revwalk> walk_from_head(git_repository* repo) {
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) < 0) return fail(git_message());
  Revwalk walk(raw);
  if (git_revwalk_push_head(walk.get()) < 0) return fail(git_message());
  return walk;
}

Result<Commit> next_commit(git_repository* repo, git_revwalk* walk) {
  git_oid id;
  const int step = git_revwalk_next(&id, walk);
  if (step == GIT_ITEROVER) return Commit();
  if (step < 0) return fail(git_message());
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &id) < 0) return fail(git_message());
  return Commit(raw);
}

namespace {

// The one checkpoint of HEAD's history whose id begins with `prefix`: a short
// id handed out earlier stays a checkpoint's even once a file or folder object
// shares its digits. Null when none or several do.
Result<Object> checkpoint_with_prefix(git_repository* repo, std::string_view prefix) {
  auto walk = walk_from_head(repo);
  if (!walk) return fail(walk.error());
  Object found;
  for (;;) {
    auto commit = next_commit(repo, walk->get());
    if (!commit) return fail(commit.error());
    if (!*commit) break;
    if (!full_id(git_commit_id(commit->get())).starts_with(prefix)) continue;
    if (found) return Object();
    git_object* raw = nullptr;
    if (git_object_dup(&raw, reinterpret_cast<git_object*>(commit->get())) < 0) return fail(git_message());
    found = Object(raw);
  }
  return found;
}

bool is_hex_prefix(std::string_view id) {
  return id.size() >= 4 && id.size() < GIT_OID_HEXSZ && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

Result<Object> resolve_id(git_repository* repo, const std::string& id, git_object_t type) {
  git_object* raw = nullptr;
  if (const int parsed = git_revparse_single(&raw, repo, id.c_str()); parsed < 0) {
    auto error = fail(git_message());
    if (parsed != GIT_EAMBIGUOUS || !is_hex_prefix(id)) return error;
    auto checkpoint = checkpoint_with_prefix(repo, id);
    if (!checkpoint || !*checkpoint) return error;
    raw = checkpoint->release();
  }
  Object object(raw);
  if (git_object_peel(&raw, object.get(), type) < 0) return fail(git_message());
  return Object(raw);
}

Result<Object> object_at_path(git_repository* repo, const git_tree* tree, const std::string& path, git_object_t type) {
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree, path.c_str()) < 0) {
    git_error_clear();
    return Object();
  }
  TreeEntry entry(raw_entry);
  git_object* raw = nullptr;
  if (git_tree_entry_to_object(&raw, repo, entry.get()) < 0) return fail(git_message());
  Object object(raw);
  if (git_object_peel(&raw, object.get(), type) < 0) return fail(git_message());
  return Object(raw);
}

Result<Diff> diff_trees(git_repository* repo, const git_tree* old_tree, const git_tree* new_tree,
                        const git_diff_options* options) {
  git_diff* raw = nullptr;
  if (git_diff_tree_to_tree(&raw, repo, const_cast<git_tree*>(old_tree), const_cast<git_tree*>(new_tree), options) <
      0) {
    return fail(git_message());
  }
  return Diff(raw);
}

std::string commit_summary(git_commit* commit) {
  const char* summary = git_commit_summary(commit);
  return summary ? summary : "";
}

std::string_view reverted_id(std::string_view message) {
  // Exactly what undo writes: `Revert "<subject>"`, a blank line, the marker,
  // the full lower-case id and a full stop. A subject is one line, so the
  // first line break ends it; anything else (a request that quotes the
  // marker, a hand-written message) marks nothing.
  constexpr std::string_view opening = "Revert \"";
  if (!message.starts_with(opening)) return {};
  const auto line_end = message.find('\n');
  if (line_end == std::string_view::npos || line_end <= opening.size() || message[line_end - 1] != '"') return {};
  auto rest = message.substr(line_end);
  if (!rest.starts_with("\n\n") || !rest.substr(2).starts_with(kRevertsMarker)) return {};
  rest.remove_prefix(2 + kRevertsMarker.size());
  if (rest.size() != GIT_OID_HEXSZ + 1 || rest.back() != '.') return {};
  const auto id = rest.substr(0, GIT_OID_HEXSZ);
  const bool lower_hex =
      std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return lower_hex ? id : std::string_view();
}

bool RevertLedger::visit(const git_commit* commit) {
  const bool undone = reverted_.contains(full_id(git_commit_id(commit)));
  // An undone revert is void: what it named stays in place.
  if (!undone) {
    const char* message = git_commit_message(commit);
    const auto target = reverted_id(message ? message : "");
    if (!target.empty()) reverted_.emplace(target);
  }
  return undone;
}

}  // namespace quillmere::workspace::detail
