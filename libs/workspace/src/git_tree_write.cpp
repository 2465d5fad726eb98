#include "git_tree_write.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "parallel.h"

namespace quillmere::workspace::detail {

namespace {

// A few projects at most are checkpointed at once.
constexpr std::size_t kMaxRecordedIndexes = 8;

struct Recorded {
  git_oid checksum;
  FolderTrees folders;
  std::uint64_t last_used = 0;
};

struct TreeIdRecord {
  std::mutex mutex;
  std::unordered_map<std::string, Recorded> indexes;  // by index file path
  std::uint64_t clock = 0;
};

TreeIdRecord& record() {
  // Never destroyed: blocking jobs may still record at exit.
  static auto* instance = new TreeIdRecord;
  return *instance;
}

// The folders recorded for the index file with `checksum`, or nothing.
std::optional<FolderTrees> recorded_for(git_repository* repo, const git_oid* checksum) {
  if (git_oid_is_zero(checksum)) return std::nullopt;
  auto& r = record();
  std::lock_guard lock(r.mutex);
  const auto found = r.indexes.find(index_file(repo));
  if (found == r.indexes.end() || !git_oid_equal(&found->second.checksum, checksum)) return std::nullopt;
  found->second.last_used = ++r.clock;
  return found->second.folders;
}

// The modes a tree entry may carry; anything else is libgit2's to refuse.
bool tree_mode(std::uint32_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK ||
         mode == GIT_FILEMODE_COMMIT;
}

// Names written as they are. Others (".", "..", anything git could take for
// its own folder, on any file system) go through libgit2, which refuses them
// with its own message or writes them with its own rules.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos) return false;
  const auto starts = [&](std::string_view with) {
    return name.size() >= with.size() && ::strncasecmp(name.data(), with.data(), with.size()) == 0;
  };
  if (starts(".git") || starts("git~")) return false;
  // Names that some file systems fold to ".git" (ignorable code points).
  if (name.front() == '.' && std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; })) {
    return false;
  }
  return true;
}

struct TreeItem {
  std::string_view name;
  std::uint32_t mode;
  git_oid id;
  bool folder;
};

// git's tree order: names compared byte by byte, a folder's as if it ended in '/'.
bool tree_order(const TreeItem& a, const TreeItem& b) {
  const auto n = std::min(a.name.size(), b.name.size());
  if (const int c = std::memcmp(a.name.data(), b.name.data(), n); c != 0) return c < 0;
  const auto next = [n](const TreeItem& item) -> unsigned char {
    return item.name.size() > n ? static_cast<unsigned char>(item.name[n]) : (item.folder ? '/' : '\0');
  };
  return next(a) < next(b);
}

void put_octal(std::string& out, std::uint32_t value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// Builds the trees of one index, folder by folder, in the index's order.
struct Builder {
  Builder(git_index* i, git_odb* o, const LooseObjects& l, const TouchedFolders& t, const FolderTrees* r, bool s)
      : index(i), odb(o), loose(l), touched(t), recorded(r), store(s), count(git_index_entrycount(i)) {}

  git_index* index;
  git_odb* odb;
  const LooseObjects& loose;
  const TouchedFolders& touched;
  const FolderTrees* recorded;
  bool store;
  std::size_t count;
  FolderTrees folders{};
  std::unordered_set<std::string> reused{};
  bool unusual = false;  // left to libgit2
  std::string body{};
  std::vector<std::string> bodies{};  // the trees to store

  static bool under(std::string_view path, const std::string& prefix) {
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
  }

  std::size_t past(const std::string& prefix, std::size_t pos) const {
    while (pos < count && under(git_index_get_byindex(index, pos)->path, prefix)) ++pos;
    return pos;
  }

  // The tree of the folder `prefix`, whose entries begin at `start`; the
  // result is the position past its entries.
  Result<std::size_t> folder(const std::string& prefix, std::size_t start, git_oid& id) {
    if (recorded && !touched.contains(prefix)) {
      // As git does: a recorded tree is reused only while it is stored.
      const auto found = recorded->find(prefix);
      if (found != recorded->end() && git_odb_exists(odb, &found->second) == 1) {
        id = found->second;
        folders[prefix] = id;
        reused.insert(prefix);
        return past(prefix, start);
      }
      git_error_clear();
    }
    std::vector<TreeItem> items;
    std::size_t pos = start;
    while (pos < count) {
      const git_index_entry* entry = git_index_get_byindex(index, pos);
      const std::string_view path(entry->path);
      if (!under(path, prefix)) break;
      if (GIT_INDEX_ENTRY_STAGE(entry) != 0) {
        unusual = true;
        return pos;
      }
      const auto rest = path.substr(prefix.size());
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) {
        if (!tree_mode(entry->mode) || !plain_name(rest) || git_oid_is_zero(&entry->id)) {
          unusual = true;
          return pos;
        }
        items.push_back({rest, entry->mode, entry->id, false});
        ++pos;
        continue;
      }
      const auto name = rest.substr(0, slash);
      if (!plain_name(name)) {
        unusual = true;
        return pos;
      }
      git_oid sub{};
      auto next = folder(prefix + std::string(name) + "/", pos, sub);
      if (!next) return next;
      if (unusual) return *next;
      items.push_back({name, GIT_FILEMODE_TREE, sub, true});
      pos = *next;
    }
    if (!std::is_sorted(items.begin(), items.end(), tree_order)) {
      std::stable_sort(items.begin(), items.end(), tree_order);
    }
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i - 1].name == items[i].name) {  // a file and a folder of one name
        unusual = true;
        return pos;
      }
    }
    body.clear();
    for (const auto& item : items) {
      put_octal(body, item.mode);
      body.push_back(' ');
      body.append(item.name);
      body.push_back('\0');
      body.append(reinterpret_cast<const char*>(item.id.id), GIT_OID_RAWSZ);
    }
    auto tree = object_id(GIT_OBJECT_TREE, body.data(), body.size());
    if (!tree) return fail(tree.error());
    if (store) bodies.push_back(body);
    id = *tree;
    folders[prefix] = id;
    return pos;
  }

  // Writes the trees built, unless the database holds them, as libgit2's
  // tree builder does; several at once, since nothing refers to them yet.
  Status store_all() const {
    std::vector<std::string> errors(bodies.size());
    parallel_for(bodies.size(), 2, [&](std::size_t i) {
      auto stored = store_loose(odb, loose, GIT_OBJECT_TREE, bodies[i].data(), bodies[i].size());
      if (!stored) errors[i] = stored.error();
    });
    for (const auto& error : errors) {
      if (!error.empty()) return fail(error);
    }
    return {};
  }

  // Folders under a reused one keep their recorded ids as well.
  void carry_reused() {
    if (!recorded || reused.empty()) return;
    for (const auto& [prefix, id] : *recorded) {
      if (folders.contains(prefix)) continue;
      std::string ancestor = prefix;
      while (!ancestor.empty()) {
        const auto cut = ancestor.rfind('/', ancestor.size() - 2);
        ancestor.resize(cut == std::string::npos ? 0 : cut + 1);
        if (reused.contains(ancestor)) {
          folders.emplace(prefix, id);
          break;
        }
      }
    }
  }
};

}  // namespace

void TouchedFolders::add_path(const std::string& path) {
  folders_.emplace();
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    folders_.insert(path.substr(0, slash + 1));
  }
}

bool TouchedFolders::contains(const std::string& folder) const { return folders_.contains(folder); }

Result<IndexTree> index_tree(git_repository* repo, git_index* index, const git_oid& checksum, git_odb* odb,
                             const TouchedFolders& touched, bool store, const LooseObjects& loose) {
  const bool ignore_case = (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0;
  if (!ignore_case && !git_index_has_conflicts(index)) {
    const auto recorded = recorded_for(repo, &checksum);
    Builder builder(index, odb, loose, touched, recorded ? &*recorded : nullptr, store);
    IndexTree tree{};
    auto done = builder.folder("", 0, tree.id);
    if (!done) return fail(done.error());
    if (!builder.unusual) {
      if (auto stored = builder.store_all(); !stored) return fail(stored.error());
      builder.carry_reused();
      tree.folders = std::move(builder.folders);
      return tree;
    }
  }
  // libgit2's own writer, with its own checks and messages.
  IndexTree tree{};
  if (git_index_write_tree(&tree.id, index) < 0) return fail(git_message());
  return tree;
}

void remember_tree_ids(git_repository* repo, const git_oid& checksum, FolderTrees folders) {
  if (folders.empty() || git_oid_is_zero(&checksum)) return;
  FolderTrees replaced;
  Recorded evicted;
  auto& r = record();
  std::lock_guard lock(r.mutex);
  auto& slot = r.indexes[index_file(repo)];
  slot.checksum = checksum;
  replaced.swap(slot.folders);
  slot.folders = std::move(folders);
  slot.last_used = ++r.clock;
  evicted = take_oldest_past(r.indexes, kMaxRecordedIndexes);
}

void rekey_tree_ids(git_repository* repo, const git_oid& from, const git_oid& to) {
  auto& r = record();
  std::lock_guard lock(r.mutex);
  auto it = r.indexes.find(index_file(repo));
  if (it != r.indexes.end() && git_oid_equal(&it->second.checksum, &from)) it->second.checksum = to;
}

void clear_tree_ids() {
  auto& r = record();
  std::lock_guard lock(r.mutex);
  r.indexes.clear();
}

}  // namespace quillmere::workspace::detail
