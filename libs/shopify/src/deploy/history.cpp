/*
 * Keeps a list of past deploys per project in one JSON file, newest first. read_history streams
 * the bytes into HistoryReader and sorts the outcome into four cases: a history, no file,
 * unreadable content or a failed read. load_deploy_history flattens the last three to an empty
 * history, while record_deploy tells them apart because it is about to replace the file. The
 * writer uses the member names the reader demands, so both sides must change together.
 */
#include "quillmere/shopify/deploy/history.h"

#include <array>
#include <system_error>
#include <variant>

#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "quillmere/text/utf8.h"

namespace quillmere::shopify {
namespace {

using json = nlohmann::json;

// Searched in both directions, when writing and when reading. The names are stored in the file:
// rename one, and a file holding the old name becomes Unreadable as a whole.
constexpr std::array<std::pair<DeployDestination, std::string_view>, 4> kDestinations{{
    {DeployDestination::Unpublished, "unpublished"},
    {DeployDestination::Share, "share"},
    {DeployDestination::Live, "live"},
    {DeployDestination::Existing, "existing"},
}};

// Reads the file's one shape straight into records, so that a member given
// twice inside a record is seen (a DOM would keep the last one silently) while
// a project key given twice simply takes its later array. Any departure stops
// the whole read.
class HistoryReader final : public nlohmann::json_sax<json> {
 public:
  explicit HistoryReader(DeployHistory& out) : out_(out) {}

  bool null() override { return scalar(Scalar::Other); }
  bool boolean(bool) override { return scalar(Scalar::Other); }
  // Integers written with a minus sign arrive here. A value of -5 becomes Other, which themeId and
  // at refuse but an ignored member accepts.
  bool number_integer(number_integer_t v) override {
    if (v < 0) return scalar(Scalar::Other);
    number_ = static_cast<std::uint64_t>(v);
    return scalar(Scalar::Unsigned);
  }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = v;
    return scalar(Scalar::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Other); }
  bool string(string_t& v) override {
    string_ = std::move(v);
    return scalar(Scalar::String);
  }
  bool binary(binary_t&) override { return false; }

  // depth_ decides what an opening brace means: 0 is the root, 2 a new record, 3 the value of a
  // member, which only an ignored member may have. At depth 1 a project's value has to be an
  // array, so an object there ends the read.
  bool start_object(std::size_t) override {
    if (skipping_ > 0) return nest();
    switch (depth_) {
      case 0:
        depth_ = 1;
        return true;
      case 2:
        // All per-record state is reset here, since the previous end_object moved from record_ and
        // left every bit of seen_ set.
        record_ = {};
        seen_ = 0;
        member_ = Member::None;
        depth_ = 3;
        return true;
      case 3:
        return skip_value();
      default:
        return false;
    }
  }
  bool start_array(std::size_t) override {
    if (skipping_ > 0) return nest();
    if (depth_ == 1) {
      list_ = &out_[project_];
      list_->clear();  // a key given twice: its later array counts
      depth_ = 2;
      return true;
    }
    if (depth_ == 3) return skip_value();
    return false;
  }
  bool end_object() override {
    if (skipping_ > 0) return unnest();
    if (depth_ == 3) {
      // Each required member has one bit in seen_, so a record that lacks even one of the five
      // fails the read. Ignored members set no bit.
      if (seen_ != kAllMembers) return false;
      list_->push_back(std::move(record_));
      depth_ = 2;
      return true;
    }
    depth_ = 0;
    return true;
  }
  bool end_array() override {
    if (skipping_ > 0) return unnest();
    depth_ = 1;
    return true;
  }
  bool key(string_t& k) override {
    if (skipping_ > 0) return true;
    if (depth_ == 1) {
      project_ = std::move(k);
      return true;
    }
    member_ = member_of(k);
    if (member_ == Member::Ignored) return true;
    // ThemeId has the value 1, so its bit is 0b10; the five together give 0b11111, which is
    // kAllMembers. A bit already set means the member came twice.
    const unsigned bit = 1u << static_cast<unsigned>(member_);
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
  }
  // Returning false rather than throwing lets malformed JSON reach read_history as a false result
  // from sax_parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Member : unsigned { Destination, ThemeId, ThemeName, Sha, At, Ignored, None };
  enum class Scalar { Unsigned, String, Other };
  static constexpr unsigned kAllMembers = 0b11111;
  // Depth of the record's members is 4; unknown members may nest below it.
  static constexpr int kMaxSkippedDepth = text::kMaxJsonDepth - 3;

  static Member member_of(const std::string& k) {
    if (k == "destination") return Member::Destination;
    if (k == "themeId") return Member::ThemeId;
    if (k == "themeName") return Member::ThemeName;
    if (k == "sha") return Member::Sha;
    if (k == "at") return Member::At;
    return Member::Ignored;
  }

  bool skip_value() {
    if (member_ != Member::Ignored) return false;
    skipping_ = 1;
    return true;
  }
  bool nest() { return ++skipping_ <= kMaxSkippedDepth; }
  bool unnest() {
    --skipping_;
    return true;
  }

  bool scalar(Scalar kind) {
    if (skipping_ > 0) return true;
    if (depth_ != 3) return false;  // the root, a project's value or a list element isn't a container
    switch (member_) {
      case Member::Ignored:
        return true;
      case Member::Destination: {
        if (kind != Scalar::String) return false;
        auto d = parse_destination(string_);
        if (!d) return false;
        record_.destination = *d;
        return true;
      }
      case Member::ThemeId:
        if (kind != Scalar::Unsigned) return false;
        record_.theme_id = number_;
        return true;
      case Member::At:
        if (kind != Scalar::Unsigned) return false;
        record_.at = number_;
        return true;
      case Member::ThemeName:
        if (kind != Scalar::String) return false;
        record_.theme_name = std::move(string_);
        return true;
      case Member::Sha:
        if (kind != Scalar::String) return false;
        record_.sha = std::move(string_);
        return true;
      case Member::None:
        return false;
    }
    return false;
  }

  DeployHistory& out_;
  int depth_ = 0;  // 1 in the root object, 2 in a project's array, 3 in a record
  int skipping_ = 0;
  std::string project_;
  std::vector<DeployRecord>* list_ = nullptr;
  DeployRecord record_;
  unsigned seen_ = 0;
  Member member_ = Member::None;
  std::uint64_t number_ = 0;
  std::string string_;
};

struct Missing {};
// The bytes are there but aren't a history: damaged or foreign content.
struct Unreadable {};
// The bytes couldn't be had (too many open files, an I/O error): the history
// in the file may be whole, so nothing may be written over it.
struct ReadFailed {
  std::string error;
};
using Loaded = std::variant<DeployHistory, Missing, Unreadable, ReadFailed>;

Loaded read_history(const fs::path& path) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link whose target is gone isn't taken for a missing
  // file.
  const auto status = fs::symlink_status(path, ec);
  // Tested before ec, which may be set for a missing file as well.
  if (status.type() == fs::file_type::not_found) return Missing{};
  if (ec) return ReadFailed{ec.message()};
  auto bytes = files::read_file(path);
  if (!bytes) return ReadFailed{bytes.error()};
  if (!text::is_valid_utf8(*bytes)) return Unreadable{};
  DeployHistory history;
  HistoryReader reader(history);
  const bool ok = json::sax_parse(bytes->begin(), bytes->end(), &reader, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  // The reader may have filled history in part by now; returning Unreadable drops those records.
  if (!ok) return Unreadable{};
  return history;
}

}  // namespace

std::string_view destination_name(DeployDestination destination) {
  for (const auto& [d, name] : kDestinations) {
    if (d == destination) return name;
  }
  return "unpublished";
}

std::optional<DeployDestination> parse_destination(std::string_view name) {
  for (const auto& [d, n] : kDestinations) {
    if (n == name) return d;
  }
  return std::nullopt;
}

Result<fs::path> deploys_file_path(const std::optional<fs::path>& app_data_folder) {
  if (!app_data_folder || app_data_folder->empty()) return fail(std::string(APP_DATA_UNAVAILABLE));
  return *app_data_folder / DEPLOYS_FILE_NAME;
}

// Every failure looks like an empty history here, so the result must not be used as the base for
// rewriting the file.
DeployHistory load_deploy_history(const fs::path& path) {
  auto loaded = read_history(path);
  if (auto* history = std::get_if<DeployHistory>(&loaded)) return std::move(*history);
  return {};
}

// Reads, changes and rewrites the whole file with lock in scope from before the read until return,
// so that two callers can't both start from the old list and lose one of the records. A failed
// read stops before anything is written; a missing or unreadable file starts an empty history.
Status record_deploy(const fs::path& path, std::string_view project_id, DeployRecord record) {
  auto lock = files::lock_path(path);
  auto loaded = read_history(path);
  if (auto* failed = std::get_if<ReadFailed>(&loaded)) return fail(failed->error);
  DeployHistory history;
  if (auto* h = std::get_if<DeployHistory>(&loaded)) history = std::move(*h);

  auto& list = history[std::string(project_id)];
  list.insert(list.begin(), std::move(record));
  // The newest record is at the front, so cutting the tail drops the oldest. A full list grows to
  // one over the maximum and loses its last entry.
  if (list.size() > MAX_DEPLOYS_PER_PROJECT) list.resize(MAX_DEPLOYS_PER_PROJECT);

  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // loaded still names its alternative after the move above, so this holds only for unreadable
  // content. Keeping the old file has to come before the write, and a failure to do so cancels the
  // write.
  if (std::holds_alternative<Unreadable>(loaded)) {
    // Writing over it would erase every project's records for good.
    auto aside = files::keep_aside(path);
    if (!aside) return fail(aside.error());
  }
  return files::write_file_atomic(path, deploy_history_text(history));
}

// The list is newest first by order of recording, so the first live record is the latest one; the
// at values aren't compared.
std::optional<DeployRecord> latest_live_deploy(const DeployHistory& history, std::string_view project_id) {
  auto it = history.find(std::string(project_id));
  if (it == history.end()) return std::nullopt;
  for (const auto& record : it->second) {
    if (record.destination == DeployDestination::Live) return record;
  }
  return std::nullopt;
}

nlohmann::ordered_json deploy_record_to_json(const DeployRecord& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["destination"] = destination_name(record.destination);
  j["themeId"] = record.theme_id;
  j["themeName"] = record.theme_name;
  j["sha"] = record.sha;
  j["at"] = record.at;
  return j;
}

nlohmann::ordered_json deploy_records_to_json(const std::vector<DeployRecord>& records) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : records) out.push_back(deploy_record_to_json(r));
  return out;
}

std::string deploy_history_text(const DeployHistory& history) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [project, records] : history) root[project] = deploy_records_to_json(records);
  return text::dump_indented(root);
}

}  // namespace quillmere::shopify
