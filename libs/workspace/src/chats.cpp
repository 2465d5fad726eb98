/*
 * Keeps a project's chats as JSON files, one per chat, in a folder named after the project. Paths
 * for a request are built only from ids that pass the character checks. A save goes through a lock
 * and an atomic write, and then prunes the oldest chats of the folder. Changes to a stored chat
 * run as one read-change-write under the same per-file lock, so another save can't land between
 * its read and its write. Listing parses each file but keeps only the head members, without
 * building items or history.
 */
#include "quillmere/workspace/chats.h"

#include <algorithm>

#include "quillmere/async/clock.h"
#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "strict_json.h"

namespace quillmere::workspace {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_lower_digit_or_dash(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_ascii_alnum_dash_underscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

Result<std::string> string_member(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return fail(std::string("missing member \"") + key + "\"");
  if (!it->is_string()) return fail(std::string("member \"") + key + "\" must be a string");
  return it->get<std::string>();
}

Result<std::uint64_t> u64_member(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return fail(std::string("missing member \"") + key + "\"");
  auto n = text::as_u64(*it);
  if (!n) return fail(std::string("member \"") + key + "\" must be a whole non-negative number");
  return *n;
}

// A missing list counts as empty, so a chat stored without "items" or "aiHistory" still loads; a
// member that is present but isn't a list, null included, is an error.
Result<std::vector<json>> list_member(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return std::vector<json>{};
  if (!it->is_array()) return fail(std::string("member \"") + key + "\" must be a list");
  return it->get<std::vector<json>>();
}

Result<json> chat_object(std::string_view text) {
  auto v = detail::parse_strict_json(text);
  if (!v) return fail(v.error());
  if (!v->is_object()) return fail("a chat must be a JSON object");
  return v;
}

// Shared by the full reader and by HeadSax, so a listed chat and a loaded one are held to the same
// rules for these three members.
Result<Head> head_of(const json& v) {
  auto id = string_member(v, "id");
  if (!id) return fail(id.error());
  auto title = string_member(v, "title");
  if (!title) return fail(title.error());
  auto updated = u64_member(v, "updatedAt");
  if (!updated) return fail(updated.error());
  return Head{std::move(*id), std::move(*title), *updated};
}

// Reads a chat file's head without building its items and history: the whole
// text is still checked as the chat reader checks it (strict JSON, the nesting
// limit, an object at the top), but only the top level's "id", "title" and
// "updatedAt" are kept, the last one of each when a member repeats.
class HeadSax : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(json()); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  // Does what scalar() does, but moves the parser's own string into the target.
  bool string(string_t& v) override {
    if (depth_ == 1 && target_) *target_ = std::move(v);
    target_ = nullptr;
    return true;
  }
  bool binary(binary_t&) override { return scalar(json()); }
  bool start_object(std::size_t) override { return enter(true); }
  bool start_array(std::size_t) override { return enter(false); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool key(string_t& k) override {
    // Keys below the top level clear the target and stop here, so an "id" inside an item never
    // replaces the chat's own. In {"id":"a","items":[{"id":"b"}]} the second "id" arrives at depth
    // 3 and is ignored.
    target_ = nullptr;
    if (depth_ != 1) return true;
    if (k == "id") target_ = &id_;
    if (k == "title") target_ = &title_;
    if (k == "updatedAt") target_ = &updated_;
    // A member given again replaces what its first value left.
    if (target_) *target_ = json();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Returning false stops the parse; the first message is the one kept for head() to report.
    if (error_.empty()) error_ = e.what();
    return false;
  }

  // Call it after the parse. Members that never came up are left out of the rebuilt object, so
  // head_of() reports them as missing, while a null "id" is reported as not being a string.
  Result<Head> head() const {
    if (!error_.empty()) return fail(error_);
    if (!object_) return fail("a chat must be a JSON object");
    json v = json::object();
    for (auto [key, value] : {std::pair{"id", &id_}, std::pair{"title", &title_}, std::pair{"updatedAt", &updated_}})
      if (!value->is_discarded()) v[key] = *value;
    return head_of(v);
  }

 private:
  // The target is cleared after each value, so one key can't catch a later value as well.
  bool scalar(json value) {
    if (depth_ == 1 && target_) *target_ = std::move(value);
    target_ = nullptr;
    return true;
  }
  bool enter(bool object) {
    // At depth 0 this is the outermost container; a bare scalar at the top never gets here and
    // leaves object_ false.
    if (depth_ == 0) object_ = object;
    // A container as a head member's value is no text or count.
    if (depth_ == 1 && target_) *target_ = json::array();
    target_ = nullptr;
    // Checked before the depth grows, so exactly kMaxJsonDepth nested containers are accepted and
    // the next one stops the parse.
    if (depth_ >= text::kMaxJsonDepth) {
      error_ = "the JSON nests more than " + std::to_string(text::kMaxJsonDepth) + " levels deep";
      return false;
    }
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool object_ = false;
  // Points at id_, title_ or updated_ between a wanted key and its value, and is null otherwise.
  json* target_ = nullptr;
  // Discarded means that the key never came up, which is different from the JSON null that key()
  // puts there.
  json id_ = json(json::value_t::discarded);
  json title_ = json(json::value_t::discarded);
  json updated_ = json(json::value_t::discarded);
  std::string error_;
};

Result<Head> head_from_json(std::string_view text) {
  if (auto strict = text::check_strict_json_bytes(text); !strict) return fail(strict.error());
  HeadSax sax;
  // The returned flag isn't needed: a stopped parse leaves its message in error_, which head()
  // checks first.
  json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  return sax.head();
}

std::string list_to_json(const std::vector<json>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += text::dump_compact(values[i]);
  }
  return out + "]";
}

struct ListedChat {
  Head head;
  fs::file_time_type modified;
  fs::path file;
};

// Every readable chat file of the folder, newest first; damaged or foreign files
// are left out. A folder that can't be read lists as empty.
std::vector<ListedChat> read_chat_folder(const fs::path& dir) {
  // A chat's save killed before its rename leaves a temporary file that only a
  // later save of that same chat would remove; reading the folder removes them all.
  files::sweep_stale_files(dir, [](std::string_view entry) {
    // Only a temporary file that stands for a chat file is swept: the five characters of ".json"
    // are cut off its target, so "abcd1234.json" leaves "abcd1234", which must pass as a chat id.
    const auto target = files::temporary_target(entry);
    return target && target->ends_with(".json") && is_valid_chat_id(target->substr(0, target->size() - 5));
  });
  std::vector<ListedChat> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that fails midway still returns the chats read so far.
    if (ec) break;
    const auto& entry = *it;
    if (entry.path().extension() != ".json") continue;
    auto bytes = files::read_file(entry.path());
    if (!bytes) continue;
    auto head = head_from_json(*bytes);
    if (!head || !is_valid_chat_id(head->id)) continue;
    std::error_code time_ec;
    auto modified = entry.last_write_time(time_ec);
    // An unknown time sorts last among chats with the same updated_at, instead of costing the chat
    // its place in the list.
    if (time_ec) modified = fs::file_time_type::min();
    out.push_back({std::move(*head), modified, entry.path()});
  }
  // Chats with an equal updated_at are ordered by the file's own time; a tie there too keeps the
  // order in which the folder gave them.
  std::stable_sort(out.begin(), out.end(), [](const ListedChat& a, const ListedChat& b) {
    if (a.head.updated_at != b.head.updated_at) return a.head.updated_at > b.head.updated_at;
    return a.modified > b.modified;
  });
  return out;
}

// Drops every chat past the newest 200. The listed file itself is removed, so a
// file whose inner id names another chat never costs that other chat.
void prune_chats(const fs::path& dir) {
  auto listed = read_chat_folder(dir);
  // With 203 listed chats and the limit of 200, indexes 200 to 202 go. Damaged files aren't
  // listed, so they neither count towards the limit nor get removed here, and a removal that fails
  // is passed over.
  for (std::size_t i = kMaxChatsPerProject; i < listed.size(); ++i) {
    std::error_code ec;
    fs::remove(listed[i].file, ec);
  }
}

}  // namespace

// These characters leave no room for a dot, a slash or a capital letter, so an id stays a single
// file name and two ids can't differ in case alone.
bool is_valid_chat_id(std::string_view id) {
  return id.size() >= 8 && id.size() <= 64 && std::ranges::all_of(id, is_lower_digit_or_dash);
}

// Wider than a chat id: one character is enough, and capitals and underscores are allowed.
bool is_valid_project_id(std::string_view id) {
  return !id.empty() && id.size() <= 100 && std::ranges::all_of(id, is_ascii_alnum_dash_underscore);
}

Result<fs::path> project_chats_dir(const fs::path& chats, std::string_view project_id) {
  if (!is_valid_project_id(project_id)) return fail("invalid project");
  return chats / std::string(project_id);
}

// Loading, saving, updating and deleting all get their path here, and both ids are checked before
// either is joined to it.
Result<fs::path> chat_file_path(const fs::path& chats, std::string_view project_id, std::string_view chat_id) {
  if (!is_valid_chat_id(chat_id)) return fail("invalid chat id");
  auto dir = project_chats_dir(chats, project_id);
  if (!dir) return fail(dir.error());
  return *dir / (std::string(chat_id) + ".json");
}

// Building the text by hand keeps the members in this order, with the head ahead of the long
// lists; a plain json object would sort its keys. Strings go through dump_compact for their quotes
// and escapes.
std::string chat_to_json(const Chat& chat) {
  std::string out = "{\"id\":" + text::dump_compact(json(chat.id));
  out += ",\"title\":" + text::dump_compact(json(chat.title));
  out += ",\"createdAt\":" + std::to_string(chat.created_at);
  out += ",\"updatedAt\":" + std::to_string(chat.updated_at);
  out += ",\"items\":" + list_to_json(chat.items);
  out += ",\"aiHistory\":" + list_to_json(chat.ai_history);
  return out + "}";
}

// Every member but the two lists is required. Members not named here are dropped, so they are gone
// from the file after the next save.
Result<Chat> chat_from_json(std::string_view text) {
  auto v = chat_object(text);
  if (!v) return fail(v.error());
  auto head = head_of(*v);
  if (!head) return fail(head.error());
  auto created = u64_member(*v, "createdAt");
  if (!created) return fail(created.error());
  auto items = list_member(*v, "items");
  if (!items) return fail(items.error());
  auto history = list_member(*v, "aiHistory");
  if (!history) return fail(history.error());
  return Chat{std::move(head->id), std::move(head->title), *created,
              head->updated_at,    std::move(*items),      std::move(*history)};
}

// No file gives an empty optional, while a file that is there but can't be read or parsed gives an
// error. It takes no lock itself, so rewrite_chat() can call it while holding the one on the file.
Result<std::optional<Chat>> load_chat(const fs::path& chats, std::string_view project_id, std::string_view chat_id) {
  auto file = chat_file_path(chats, project_id, chat_id);
  if (!file) return fail(file.error());
  auto bytes = files::read_file(*file);
  if (!bytes) {
    std::error_code ec;
    if (!fs::exists(*file, ec)) return std::optional<Chat>{};
    return fail(bytes.error());
  }
  auto chat = chat_from_json(*bytes);
  if (!chat) return fail("couldn't read this chat: " + chat.error());
  return std::optional<Chat>(std::move(*chat));
}

// The chat is changed in place: the caller sees the trimmed items and the new updated_at even when
// the write then fails. The file is replaced without being read first; update_chat() is the one
// that builds on what is stored.
Status save_chat(const fs::path& chats, std::string_view project_id, Chat& chat) {
  auto file = chat_file_path(chats, project_id, chat.id);
  if (!file) return fail(file.error());
  // Cuts from the front: with three items over the limit, the first three go. The history isn't
  // cut.
  if (chat.items.size() > kMaxChatItems)
    chat.items.erase(chat.items.begin(), chat.items.end() - static_cast<std::ptrdiff_t>(kMaxChatItems));
  chat.updated_at = async::unix_now();
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return fail(ec.message());
  {
    // The end of a turn and the interface's own save may overlap: one at a time,
    // each through its own temporary file.
    auto lock = files::lock_path(*file);
    auto written = files::write_file_atomic(*file, chat_to_json(chat));
    if (!written) return written;
  }
  // Runs after the write and outside the lock's scope, so the chat just saved is counted with its
  // new time.
  prune_chats(file->parent_path());
  return {};
}

namespace {

// One read-change-write of a chat's file under its lock. `initial` stands in
// for a chat that has no file; without it such a chat is left alone (false).
Result<bool> rewrite_chat(const fs::path& chats, std::string_view project_id, std::string_view chat_id,
                          const Chat* initial, const std::function<Status(Chat&)>& change) {
  auto file = chat_file_path(chats, project_id, chat_id);
  if (!file) return fail(file.error());
  std::error_code ec;
  if (initial) {
    fs::create_directories(file->parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  {
    // The lock covers the read as well as the write; otherwise a save landing between the two
    // would be overwritten with older content.
    auto lock = files::lock_path(*file);
    auto stored = load_chat(chats, project_id, chat_id);
    // A stored chat that can't be read is an error and not a reason to start over from `initial`,
    // so its file stays as it was.
    if (!stored) return fail(stored.error());
    if (!*stored && !initial) return false;
    Chat chat = *stored ? std::move(**stored) : *initial;
    // Nothing has been written yet, so a refused change leaves the stored file alone.
    if (auto changed = change(chat); !changed) return fail(changed.error());
    // The id follows the file name, whatever the callback or the stored text put there.
    chat.id = std::string(chat_id);
    if (chat.items.size() > kMaxChatItems)
      chat.items.erase(chat.items.begin(), chat.items.end() - static_cast<std::ptrdiff_t>(kMaxChatItems));
    chat.updated_at = async::unix_now();
    auto written = files::write_file_atomic(*file, chat_to_json(chat));
    if (!written) return fail(written.error());
  }
  prune_chats(file->parent_path());
  return true;
}

}  // namespace

// This callback can't refuse, and with `initial` given a success means the chat was written, so
// the bool from rewrite_chat() adds nothing and is dropped.
Status update_chat(const fs::path& chats, std::string_view project_id, const Chat& initial,
                   const std::function<void(Chat&)>& change) {
  auto written = rewrite_chat(chats, project_id, initial.id, &initial, [&](Chat& chat) -> Status {
    change(chat);
    return {};
  });
  if (!written) return fail(written.error());
  return {};
}

// Gives false when the chat has no file, without calling `change` or creating a folder.
Result<bool> update_stored_chat(const fs::path& chats, std::string_view project_id, std::string_view chat_id,
                                const std::function<Status(Chat&)>& change) {
  return rewrite_chat(chats, project_id, chat_id, nullptr, change);
}

Result<std::vector<Head>> list_chats(const fs::path& chats, std::string_view project_id) {
  auto dir = project_chats_dir(chats, project_id);
  if (!dir) return fail(dir.error());
  std::vector<Head> heads;
  for (auto& listed : read_chat_folder(*dir)) heads.push_back(std::move(listed.head));
  return heads;
}

Status delete_chat(const fs::path& chats, std::string_view project_id, std::string_view chat_id) {
  auto file = chat_file_path(chats, project_id, chat_id);
  if (!file) return fail(file.error());
  std::error_code ec;
  fs::remove(*file, ec);
  // A chat that is already gone counts as deleted.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return {};
}

}  // namespace quillmere::workspace
