/*
 * Builds the table of kinds that the kill test drives, each a bundle of lambdas over one file or
 * repository below a root folder. Whatever step n writes is derived from n alone, so the expected
 * state can be worked out without touching the disk, and the read side can rebuild what a stored
 * record should contain from the number found in it. Both sides boil down to a short text of step
 * numbers or ids, usually through the same helper, and a damaged record becomes either a mark in
 * that text or an error. The steps share no memory, only the files below root, so a step run in a
 * new process carries on from whatever the last one left there.
 */
#include "kinds.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "quillmere/agent/checkpoints.h"
#include "quillmere/agent/planning/plan.h"
#include "quillmere/agent/stock.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/agent/turn/request_log.h"
#include "quillmere/client/secrets.h"
#include "quillmere/files/files.h"
#include "quillmere/platform/data_protection.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/testing/fake_host.h"
#include "quillmere/text/json.h"
#include "quillmere/workspace/chats.h"
#include "quillmere/workspace/git.h"
#include "quillmere/workspace/git_history.h"
#include "quillmere/workspace/notes.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::kill {
namespace {

using nlohmann::json;

// Records big enough that a write takes a while, so kills land inside writes
// as well as between them.
std::string filler(std::uint64_t n, std::size_t size) {
  // The same n and size give the same bytes in any process, which is what lets the readers rebuild
  // a text and compare it. The loop overshoots and the final resize cuts to the exact size, often
  // inside a word: filler(7, 20) is "step 7 of the kill t".
  std::string out;
  out.reserve(size);
  while (out.size() < size) out += "step " + std::to_string(n) + " of the kill test; ";
  out.resize(size);
  return out;
}

// No parts give an empty text, which is the state of a list before its first write. The comma
// depends on the text so far being non-empty, so the parts themselves must not be empty.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ',';
    out += part;
  }
  return out;
}

// ---- projects.json: one record stored per step, forty project folders in turn.

workspace::Project project_of(std::uint64_t n) {
  workspace::Project p;
  p.id = "project-" + std::to_string(n);
  p.name = "Store " + std::to_string(n) + " " + filler(n, 200);
  // Step 41 comes back to the folder of step 1 under a new id and name, so from then on each save
  // meets a path that is already in the list.
  p.path = "/home/merchant/Quillmere/store-" + std::to_string(n % 40);
  // Every third project has no domain. As 3 doesn't divide 40, one folder gets records with and
  // without it over time: steps 1 and 41 have a domain, step 81 has none.
  if (n % 3 != 0) p.store_domain = "store-" + std::to_string(n % 40) + ".myshopify.com";
  // The time doubles as the step number: projects_state subtracts the same base to learn which
  // project it is looking at.
  p.created_at = 1700000000 + n;
  return p;
}

std::string projects_state(const std::vector<workspace::Project>& list) {
  std::vector<std::string> ids;
  for (const auto& p : list) {
    // The long name isn't copied into the state. It is rebuilt from the step number and only a
    // mismatch leaves a trace, "!name", which the expected text never has, so the comparison fails
    // there.
    ids.push_back(p.id + "@" + p.path + (p.store_domain ? "+" + *p.store_domain : "") +
                  (p.name == project_of(p.created_at - 1700000000).name ? "" : "!name"));
  }
  return join(ids);
}

Kind projects_kind() {
  Kind k{"projects", "projects.json", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) {
    return workspace::save_project(root / "projects.json", project_of(n));
  };
  // Replays the saves in memory. A project with the same path is dropped and the new one goes to
  // the end, so after step 41 the list runs from project-2 to project-41 and still holds forty.
  k.expected = [](std::uint64_t n) {
    std::vector<workspace::Project> list;
    for (std::uint64_t i = 1; i <= n; ++i) {
      auto p = project_of(i);
      std::erase_if(list, [&](const workspace::Project& q) { return q.path == p.path; });
      list.push_back(p);
    }
    return projects_state(list);
  };
  // The loader's result goes straight into the state, so a file that lost records shows as a text
  // that differs from the expected one rather than as an error.
  k.read = [](const fs::path& root) -> Result<std::string> {
    return projects_state(workspace::load_projects(root / "projects.json"));
  };
  return k;
}

// ---- chats/<projectId>/<chatId>.json: one item added per step by the read-change-write the turn's end uses.

constexpr std::string_view kChatProject = "project-kill";
constexpr std::string_view kChatId = "kill-chat-0001";
// The step trims to this size and the expected state computes its first item from it, so both must
// keep using the same constant.
constexpr std::size_t kChatWindow = 40;

Kind chats_kind() {
  Kind k{"chats", "chats/<projectId>/<chatId>.json", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) {
    workspace::Chat initial;
    initial.id = std::string(kChatId);
    initial.title = "Kill test";
    initial.created_at = 1700000000;
    return workspace::update_chat(root / "chats", kChatProject, initial, [n](workspace::Chat& chat) {
      // Title, items and history all take the number of the step within one update, so a file that
      // mixed two saves would give a state that fits neither.
      chat.title = "Kill test " + std::to_string(n);
      chat.items.push_back(json{{"type", "user"}, {"seq", n}, {"text", filler(n, 120)}});
      // A window of the newest items keeps each save quick in a sanitized
      // build; what matters here is that saves survive kills, not their size.
      if (chat.items.size() > kChatWindow) chat.items.erase(chat.items.begin());
      chat.ai_history = {json{{"role", "user"}, {"content", "step " + std::to_string(n)}}};
    });
  };
  k.expected = [](std::uint64_t n) {
    if (n == 0) return std::string("no chat");
    // The oldest item still in the window: at step 40 it is 1, at step 41 it is 41 - 40 + 1 = 2.
    // The test for n above 40 comes first because the subtraction is unsigned.
    const std::uint64_t first = n > kChatWindow ? n - kChatWindow + 1 : 1;
    std::vector<std::string> seqs;
    for (std::uint64_t i = first; i <= n; ++i) seqs.push_back(std::to_string(i));
    return "Kill test " + std::to_string(n) + ":" + join(seqs) + ":history step " + std::to_string(n);
  };
  k.read = [](const fs::path& root) -> Result<std::string> {
    auto loaded = workspace::load_chat(root / "chats", kChatProject, kChatId);
    if (!loaded) return fail(loaded.error());
    // The outer result says whether the chat could be read, the inner one whether there is a chat
    // at all. Only the latter is the legitimate state of step 0.
    if (!*loaded) return std::string("no chat");
    const auto& chat = **loaded;
    std::vector<std::string> seqs;
    for (const auto& item : chat.items) {
      // An item without a number counts as 0 and then fails the text check below, since steps
      // start at 1 and the text holds its step's number.
      const auto n = item.value("seq", std::uint64_t{0});
      if (item.value("text", "") != filler(n, 120)) return fail("item " + std::to_string(n) + " lost its text");
      seqs.push_back(std::to_string(n));
    }
    // Each step replaces the history with a single message, so any other length becomes "?" and
    // makes the state differ instead of indexing into an empty list.
    const auto history = chat.ai_history.size() == 1 ? chat.ai_history[0].value("content", "") : std::string("?");
    return chat.title + ":" + join(seqs) + ":history " + history;
  };
  return k;
}

// ---- .quillmere/notes.json: one note added per step, then pruned as the agent does.

workspace::Note note_of(std::uint64_t n) {
  // Kind changes with n % 3 and author with n % 2, so six steps in a row cover each pairing once.
  static constexpr const char* kinds[] = {"preference", "brand", "built"};
  return workspace::Note{"note-" + std::to_string(n), "Note " + std::to_string(n) + ": " + filler(n, 150), kinds[n % 3],
                         n % 2 ? "ai" : "you", 1700000000 + n};
}

std::string notes_state(const std::vector<workspace::Note>& notes) {
  std::vector<std::string> ids;
  // The whole note is compared with the one its time says it should be, and "!" after the id marks
  // a difference in any compared field.
  for (const auto& note : notes) ids.push_back(note.id + (note == note_of(note.at - 1700000000) ? "" : "!"));
  return join(ids);
}

Kind notes_kind() {
  Kind k{"notes", ".quillmere/notes.json", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) {
    // The list is read, changed and written in one call. Pruning after each added note matters,
    // because the expected state prunes after each one too.
    return workspace::update_store_notes(root, [n](std::vector<workspace::Note>& notes) {
      notes.push_back(note_of(n));
      workspace::prune_notes(notes);
      return true;
    });
  };
  k.expected = [](std::uint64_t n) {
    // Uses the application's own pruning rather than a copy of its limits, so a change to those
    // limits needs no change here. What gets compared is whether the notes survive, not which ones
    // pruning ought to keep.
    std::vector<workspace::Note> notes;
    for (std::uint64_t i = 1; i <= n; ++i) {
      notes.push_back(note_of(i));
      workspace::prune_notes(notes);
    }
    return notes_state(notes);
  };
  k.read = [](const fs::path& root) -> Result<std::string> {
    return notes_state(workspace::load_store_notes(root).notes);
  };
  return k;
}

// ---- deploys.json: one record per step, three projects in turn, each list capped.

shopify::DeployRecord deploy_of(std::uint64_t n) {
  static constexpr shopify::DeployDestination destinations[] = {
      shopify::DeployDestination::Unpublished, shopify::DeployDestination::Share, shopify::DeployDestination::Live,
      shopify::DeployDestination::Existing};
  // The theme id carries the step number, 100000 + n, and deploys_state takes it from there to
  // rebuild the record.
  return shopify::DeployRecord{destinations[n % 4], 100000 + n, "Quillmere " + std::to_string(n) + " " + filler(n, 80),
                               "abc" + std::to_string(n), 1700000000 + n};
}

// Step 3 goes to project-0, step 4 to project-1 again, so each list grows by one every third step.
std::string deploy_project(std::uint64_t n) { return "project-" + std::to_string(n % 3); }

std::string deploys_state(const shopify::DeployHistory& history) {
  std::vector<std::string> parts;
  for (const auto& [project, records] : history) {
    std::vector<std::string> ids;
    for (const auto& r : records) {
      // Ids stand in for whole records, with "!" after one that differs from its rebuilt record.
      // After step 4 the part for the second project reads "project-1:100004,100001", newest
      // first.
      ids.push_back(std::to_string(r.theme_id) + (r == deploy_of(r.theme_id - 100000) ? "" : "!"));
    }
    parts.push_back(project + ":" + join(ids));
  }
  std::string out;
  for (const auto& part : parts) out += part + ";";
  return out;
}

Kind deploys_kind() {
  Kind k{"deploys", "deploys.json", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) {
    return shopify::record_deploy(root / "deploys.json", deploy_project(n), deploy_of(n));
  };
  k.expected = [](std::uint64_t n) {
    shopify::DeployHistory history;
    for (std::uint64_t i = 1; i <= n; ++i) {
      auto& list = history[deploy_project(i)];
      // The newest record goes to the front, so cutting the list at its end drops the oldest. The
      // stored order must match, as the state keeps it.
      list.insert(list.begin(), deploy_of(i));
      if (list.size() > shopify::MAX_DEPLOYS_PER_PROJECT) list.resize(shopify::MAX_DEPLOYS_PER_PROJECT);
    }
    return deploys_state(history);
  };
  k.read = [](const fs::path& root) -> Result<std::string> {
    return deploys_state(shopify::load_deploy_history(root / "deploys.json"));
  };
  return k;
}

// ---- secrets.json: protected with a fixed test key; ten store passwords set in turn.

constexpr std::size_t kSecretSlots = 10;

client::FileSecretStore secret_store(const fs::path& root) {
  client::FileSecretStoreOptions options;
  // The folder is copied into the lambda, which therefore doesn't depend on the caller's path
  // living on.
  options.folder = [folder = root / "data"]() -> std::optional<fs::path> { return folder; };
  // Each call builds a new store, in the writer as in the reader, so the key has to be the same
  // each time or one couldn't read what the other protected.
  options.protection = std::make_shared<platform::KeyedProtection>(
      std::make_shared<platform::FixedKeyProvider>(std::string(platform::kDataKeyBytes, 'k')));
  return client::FileSecretStore(std::move(options));
}

std::string slot_name(std::size_t slot) { return "theme-access:store-" + std::to_string(slot) + ".myshopify.com"; }

Kind secrets_kind() {
  Kind k{"secrets", "secrets.json", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) -> Status {
    auto store = secret_store(root);
    // One save of the whole file per step.
    auto set = store.set(slot_name(n % kSecretSlots), "shptka_" + std::to_string(n) + filler(n, 64));
    if (!set) return fail(set.error().text);
    return {};
  };
  // For each slot, finds the last step up to n that wrote it, with 0 meaning none since steps
  // start at 1. After step 12 slots 0, 1 and 2 hold 10, 11 and 12 and slot 3 still holds 3, so the
  // text starts "10;11;12;3;". At step 0 it is ten times "-;".
  k.expected = [](std::uint64_t n) {
    std::string out;
    for (std::size_t slot = 0; slot < kSecretSlots; ++slot) {
      std::uint64_t last = 0;
      for (std::uint64_t i = n; i >= 1 && last == 0; --i) {
        if (i % kSecretSlots == slot) last = i;
      }
      out += last ? std::to_string(last) + ";" : "-;";
    }
    return out;
  };
  k.read = [](const fs::path& root) -> Result<std::string> {
    auto store = secret_store(root);
    std::string out;
    for (std::size_t slot = 0; slot < kSecretSlots; ++slot) {
      auto value = store.get(slot_name(slot));
      if (!value) return fail(value.error().text);
      // An empty slot is a valid state, as it is for the first nine steps; a store that can't be
      // read is an error and has returned already.
      if (!*value) {
        out += "-;";
        continue;
      }
      const std::string& stored = **value;
      // Skips the 7 characters of "shptka_" and takes the digits up to the filler, which starts
      // with a letter: "shptka_12step 12 of" gives "12".
      const auto digits = stored.substr(7, stored.find_first_not_of("0123456789", 7) - 7);
      // The check for no digits must come before stoull, which throws when there is nothing to
      // convert. The value is then rebuilt whole from the number and compared.
      if (digits.empty() || stored != "shptka_" + digits + filler(std::stoull(digits), 64)) {
        return fail("a password was damaged");
      }
      out += digits + ";";
    }
    return out;
  };
  return k;
}

// ---- .quillmere/plan.json: the whole plan saved each step, statuses moving on.

agent::planning::Plan plan_of(std::uint64_t n) {
  agent::planning::Plan plan;
  static constexpr std::string_view statuses[] = {agent::planning::STATUS_OPEN, agent::planning::STATUS_DONE,
                                                  agent::planning::STATUS_BLOCKED};
  for (std::size_t i = 0; i < agent::planning::PLAN_MAX_ITEMS; ++i) {
    // Every item carries the step number in its last text and moves to the next status with each
    // step: the first is done at step 1, blocked at step 2 and open at step 3. Parts of two saves
    // can't pass for one plan.
    plan.push_back(agent::planning::Item{"p" + std::to_string(i + 1), "Part " + std::to_string(i + 1), "new section",
                                         "The merchant sees part " + std::to_string(i + 1),
                                         std::string(statuses[(n + i) % 3]),
                                         "Step " + std::to_string(n) + " " + filler(n, 60)});
  }
  return plan;
}

Kind plan_kind() {
  Kind k{"plan", ".quillmere/plan.json", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) -> Status {
    agent::planning::save_plan(plan_of(n), root);
    return {};
  };
  // Both sides go through plan_json, so the comparison covers every field that function writes and
  // doesn't depend on how the file is laid out.
  k.expected = [](std::uint64_t n) { return n == 0 ? std::string("no plan") : agent::planning::plan_json(plan_of(n)); };
  k.read = [](const fs::path& root) -> Result<std::string> {
    std::error_code ec;
    // Only a file that isn't there counts as the state before the first step. One that exists but
    // doesn't load is an error.
    if (!fs::exists(root / agent::planning::PLAN_FILE, ec)) return std::string("no plan");
    auto plan = agent::planning::load_plan(root);
    if (!plan) return fail(plan.error());
    return agent::planning::plan_json(*plan);
  };
  return k;
}

// ---- .quillmere/images.json: one placed photo per step, thirty photos in turn.

agent::StockPhoto photo_of(std::uint64_t n) {
  agent::StockPhoto photo;
  // Step 31 places photo-1 again, while its url and photographer hold the new step number, so an
  // old entry can be told from its replacement. The source stays the same for one id, as 30 is
  // even.
  photo.id = "photo-" + std::to_string(n % 30);
  photo.source = n % 2 ? "unsplash" : "pexels";
  photo.photographer = "Photographer " + std::to_string(n);
  photo.profile_url = "https://unsplash.com/@p" + std::to_string(n);
  photo.url = "https://images.unsplash.com/photo-" + std::to_string(n) + "?" + filler(n, 100);
  return photo;
}

Kind images_kind() {
  Kind k{"images", ".quillmere/images.json", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) -> Status {
    agent::stock_photo_index(root, photo_of(n), 1700000000 + n);
    return {};
  };
  // Tracks step numbers instead of photos: a step removes the earlier one with the same remainder
  // and goes to the end. After step 31 the list is 2 to 31.
  k.expected = [](std::uint64_t n) {
    std::vector<std::uint64_t> placed;
    for (std::uint64_t i = 1; i <= n; ++i) {
      std::erase_if(placed, [&](std::uint64_t j) { return j % 30 == i % 30; });
      placed.push_back(i);
    }
    std::vector<std::string> ids;
    for (auto i : placed) ids.push_back(std::to_string(i));
    return join(ids);
  };
  // Nothing but the index's own writer reads it: a JSON array of the photos.
  k.read = [](const fs::path& root) -> Result<std::string> {
    const auto file = root / ".quillmere/images.json";
    std::error_code ec;
    // No file gives the same empty text as the expected state of step 0.
    if (!fs::exists(file, ec)) return std::string();
    auto bytes = files::read_file(file);
    if (!bytes) return fail(bytes.error());
    auto parsed = text::parse_json(*bytes);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_array()) return fail("not an array");
    std::vector<std::string> ids;
    for (const auto& element : *parsed) {
      // The placing time gives the step back. If it is missing, the unsigned subtraction wraps to
      // a huge number whose photo can't match the stored url, so the element is reported as
      // damaged.
      const auto n = element.value("placedAt", std::uint64_t{0}) - 1700000000;
      const auto photo = photo_of(n);
      if (element.value("id", "") != photo.id || element.value("url", "") != photo.url) {
        return fail("photo " + std::to_string(n) + " was damaged");
      }
      ids.push_back(std::to_string(n));
    }
    return join(ids);
  };
  return k;
}

// ---- .quillmere/requests.jsonl: one line appended per closed request.

class NullSink final : public protocol::EventSink {
 public:
  void emit(const protocol::AgentEvent&) override {}
};

Kind requests_kind() {
  Kind k{"requests", ".quillmere/requests.jsonl", {}, {}, {}, {}};
  k.prepare = [](const fs::path&) -> Status { return {}; };
  k.step = [](const fs::path& root, std::uint64_t n) -> Status {
    testing::FakeHost host;
    NullSink sink;
    agent::PendingApprovals approvals;
    agent::TurnContext turn(root, "project-kill", host, sink, approvals, agent::ApprovalMode::auto_);
    turn.requested_spec = "sonnet@high " + filler(n, 100);
    turn.changed_paths = {"sections/hero.liquid", "templates/index.json"};
    // The step number is passed as the request's count of steps, and the reader finds it again as
    // the "steps" value of the line. That is what ties line n to request n.
    agent::log_request(turn, "Done.", static_cast<std::uint32_t>(n));
    return {};
  };
  k.expected = [](std::uint64_t n) { return std::to_string(n) + " lines"; };
  // Nothing in the program reads the log back; whoever does reads it line by
  // line, so every line ended by a line feed must be whole JSON, and a last
  // line without one is a torn append that such a reader skips.
  k.read = [](const fs::path& root) -> Result<std::string> {
    const auto file = root / agent::REQUEST_LOG_FILE;
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::string("0 lines");
    auto bytes = files::read_file(file);
    if (!bytes) return fail(bytes.error());
    // Line n is request n's: none lost, none doubled, none run into the next.
    // Its keys come in byte order, so "steps" closes it; the newest lines,
    // where a kill would strike, are read as JSON whole.
    std::vector<std::string_view> lines;
    std::string_view rest = *bytes;
    // Only text that ends in a line feed becomes a line. What remains after the last one is left
    // in rest and not counted: "a\nb\nc" yields two lines.
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      lines.push_back(rest.substr(0, end));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto line = lines[i];
      const std::string ending = "\"steps\":" + std::to_string(i + 1) + "}";
      // The ending must also be the first place where "steps" occurs. A torn line with the next
      // request appended to it could start and end correctly, but where the torn part already held
      // its own count the search finds that one first. The subtraction can't wrap, because
      // ends_with has been tested before it.
      bool whole =
          line.starts_with('{') && line.ends_with(ending) && line.find("\"steps\":") == line.size() - ending.size();
      // True for the last three lines. Adding to i instead of subtracting from the size keeps this
      // right for logs of fewer than three lines.
      if (whole && i + 3 >= lines.size()) {
        auto parsed = text::parse_json(line);
        whole = parsed && parsed->is_object() && parsed->value("steps", std::uint64_t{0}) == i + 1;
      }
      if (!whole) {
        return fail("line " + std::to_string(i + 1) + " isn't request " + std::to_string(i + 1) +
                    "'s: " + std::string(line.substr(0, 120)));
      }
    }
    return std::to_string(lines.size()) + " lines";
  };
  return k;
}

// ---- the checkpoint repository: a request's edits and its "Agent: " checkpoint per step.

std::map<std::string, std::string> theme_files(std::uint64_t n) {
  // All three files hold the step number, so files of different steps can be told apart. The
  // section is by far the largest, which makes its write the long one.
  return {{"sections/kill-hero.liquid", "<h1>Step " + std::to_string(n) + "</h1>\n" + filler(n, 30000) + "\n"},
          {"templates/index.json", "{\"sections\": {\"hero\": {\"type\": \"kill-hero\", \"settings\": {\"step\": " +
                                       std::to_string(n) + "}}}, \"order\": [\"hero\"]}\n"},
          {"assets/kill.css", ".hero { --step: " + std::to_string(n) + "; }\n"}};
}

Status write_theme(const fs::path& root, std::uint64_t n) {
  // The map hands out paths in sorted order, so the stylesheet is written first, then the section,
  // and templates/index.json last. A kill in between leaves newer files next to an index that
  // still names the older step.
  for (const auto& [path, content] : theme_files(n)) {
    std::error_code ec;
    fs::create_directories((root / path).parent_path(), ec);
    if (auto written = files::write_file(root / path, content); !written) return written;
  }
  return {};
}

// Must match the subject that checkpoint_agent_change gives a commit for the label "request n",
// since the reader recognises agent checkpoints by it.
constexpr std::string_view kRequestPrefix = "Agent: request ";

Kind checkpoints_kind() {
  Kind k{"checkpoints", "checkpoint repository", {}, {}, {}, {}};
  k.prepare = [](const fs::path& root) -> Status {
    if (auto opened = workspace::open_or_init_blocking(root); !opened) return opened;
    // Commits the files of step 0, so that the reader finds "request 0" before the first step,
    // just as the expected state says.
    if (auto written = write_theme(root, 0); !written) return written;
    auto committed = workspace::commit_all_blocking(root, "Created from the theme");
    if (!committed) return fail(committed.error());
    return {};
  };
  // One request as the turn runs it: outside edits first, the snapshot, the
  // agent's edits, then its checkpoint.
  k.step = [](const fs::path& root, std::uint64_t n) -> Status {
    // Each get() waits for its operation to finish before the next begins. The snapshot has to be
    // taken before the theme is written, because the checkpoint is handed it as the state before
    // the agent's edits.
    if (auto outside = agent::checkpoint_outside_changes(root).get(); !outside) return fail(outside.error());
    auto before = agent::snapshot_working_folder(root).get();
    if (!before) return fail(before.error());
    if (auto written = write_theme(root, n); !written) return written;
    auto done = agent::checkpoint_agent_change(root, "request " + std::to_string(n), *before).get();
    if (!done) return fail(done.error());
    return {};
  };
  k.expected = [](std::uint64_t n) { return "request " + std::to_string(n); };
  // The newest checkpoint that holds one request's files whole. A kill in the
  // middle of a request's edits leaves some of them, which the next request
  // commits first as outside changes: such a checkpoint holds a mix and is
  // passed over; an agent checkpoint never may. A repository that doesn't
  // open, a history that doesn't walk or a status that can't be taken is
  // damage.
  k.read = [](const fs::path& root) -> Result<std::string> {
    auto status = workspace::working_state_blocking(root);
    if (!status) return fail("status: " + status.error());
    auto entries = workspace::history_blocking(root, 4);
    if (!entries) return fail("history: " + entries.error());
    for (const auto& entry : *entries) {
      // The index names the step that the checkpoint's other files are then measured against.
      auto stored = workspace::file_at_checkpoint_blocking(root, entry.sha, "templates/index.json");
      if (!stored) return fail("checkpoint " + entry.sha + ": " + stored.error());
      auto settings = text::parse_json(*stored);
      const bool whole = [&] {
        if (!settings) return false;
        // A missing number falls back to 0, which proves nothing by itself: all three files must
        // still equal those of that step byte for byte.
        const auto n = settings->value("/sections/hero/settings/step"_json_pointer, std::uint64_t{0});
        for (const auto& [path, content] : theme_files(n)) {
          auto file = workspace::file_at_checkpoint_blocking(root, entry.sha, path);
          if (!file || *file != content) return false;
        }
        return true;
      }();
      const bool agent = entry.subject.starts_with(kRequestPrefix);
      if (whole) {
        // Plain indexing is fine here, because the index has just been found identical to the one
        // theme_files builds.
        const auto n = (*settings)["sections"]["hero"]["settings"]["step"].get<std::uint64_t>();
        // Only agent checkpoints must name the request they hold. An outside one may hold a whole
        // request too, when the kill came after the last edit but before its own checkpoint, and
        // it then counts as that request.
        if (agent && entry.subject != std::string(kRequestPrefix) + std::to_string(n)) {
          return fail("checkpoint " + entry.sha + " \"" + entry.subject + "\" holds request " + std::to_string(n));
        }
        return "request " + std::to_string(n);
      }
      // Only a mix committed as outside changes lets the search go on to an older entry. If step 8
      // dies after its stylesheet, the next step commits that mix, and a read at that moment
      // passes it over and returns "request 7" from the checkpoint below.
      if (agent || entry.subject != agent::OUTSIDE_CHANGES_MESSAGE) {
        return fail("checkpoint " + entry.sha + " \"" + entry.subject + "\" doesn't hold its request's files");
      }
    }
    return fail("no checkpoint among the newest four holds a request's files");
  };
  return k;
}

}  // namespace

const std::vector<Kind>& kinds() {
  // Built on the first call and unchanged afterwards, so the pointers that find_kind returns stay
  // valid until the program ends. A new kind has to be added here to be found.
  static const std::vector<Kind> all = {projects_kind(), chats_kind(),    notes_kind(),
                                        deploys_kind(),  secrets_kind(),  plan_kind(),
                                        images_kind(),   requests_kind(), checkpoints_kind()};
  return all;
}

const Kind* find_kind(std::string_view name) {
  // The name must match exactly. An unknown one gives a null pointer, which the caller has to
  // check.
  for (const auto& kind : kinds()) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::size_t leftovers(const fs::path& root) {
  std::size_t count = 0;
  std::error_code ec;
  // Errors go to ec instead of being thrown, both at the start and at each advance. A root that
  // can't be opened gives 0, and an error on the way ends the walk with the count so far. Folders
  // with a leading dot are entered as well, so git's own lock files are seen.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".lock")) ++count;
  }
  return count;
}

}  // namespace quillmere::kill
