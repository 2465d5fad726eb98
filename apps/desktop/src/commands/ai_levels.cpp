/*
 * Turns the service's reply about AI levels, or the built-in catalog, into one list, and turns the
 * merchant's setting into a model spec for a turn. A list request goes through fetch_levels, which
 * tries the fresh cache, then the network, then the cache at whatever age, then the catalog.
 * Network lists are parsed whole before they reach the cache, so a broken reply leaves the earlier
 * list in place. The cache is the shared state, guarded by its own mutex, which isn't held during
 * the request. Choosing a spec takes the list as an argument and touches neither cache nor
 * network.
 */
#include "commands/ai_levels.h"

#include "commands/dispatch.h"
#include "commands/service_requests.h"
#include "quillmere/client/account.h"
#include "quillmere/protocol/catalog.h"

namespace quillmere::desktop {

namespace {

constexpr std::string_view kUnknownLevel = "Unknown Quillmere AI level";

std::string unusable_spec(std::string_view spec) {
  return "Unknown AI level setting \u201c" + std::string(spec) + "\u201d";
}

// One piece of a level's spec: a catalog model other than "auto", with a
// catalog effort after the first "@" when there is one.
bool valid_piece(std::string_view piece) {
  // Without "@", `at` is npos and substr(0, npos) yields the whole piece as the model. The split
  // is at the first "@", so "m@a@b" is checked as model "m" with effort "a@b".
  const auto at = piece.find('@');
  const std::string_view model = piece.substr(0, at);
  if (model == "auto" || protocol::find_model(model) == nullptr) return false;
  return at == std::string_view::npos || protocol::is_known_effort(piece.substr(at + 1));
}

// Checks the pieces between ">" marks and adds the "ladder:" prefix when there are several: "a>b"
// becomes "ladder:a>b", while "a" comes back unchanged. One bad piece refuses the whole spec, and
// the error quotes the full spec rather than the piece.
Result<std::string> spec_of_level(const std::string& spec) {
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    const auto end = spec.find('>', start);
    const std::string_view piece = std::string_view(spec).substr(start, end == std::string::npos ? end : end - start);
    // The count is raised before the test, so a fifth piece is refused without being looked up. A
    // trailing ">" leaves an empty last piece, which goes through valid_piece like the others.
    if (++pieces > MAX_LEVEL_PIECES || !valid_piece(piece)) return fail(unusable_spec(spec));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (pieces == 1) return spec;
  return "ladder:" + spec;
}

}  // namespace

LevelCache::LevelCache(std::shared_ptr<const async::Clock> clock) : clock_(std::move(clock)) {}

std::optional<LevelCache::Entry> LevelCache::get() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

std::optional<std::vector<Level>> LevelCache::fresh() const {
  // The clock is read before the lock is taken, so the mutex covers nothing but the entry. If a
  // put slips in between, the age comes out slightly negative and the list counts as fresh.
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  if (!entry_) return std::nullopt;
  // Whole seconds elapsed: 299.999 s is still fresh, 300 s isn't.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - entry_->stored) >= LEVELS_FRESH_FOR) return std::nullopt;
  return entry_->levels;
}

void LevelCache::put(std::vector<Level> levels) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  entry_ = Entry{std::move(levels), now};
}

// Credits are looked up under the normalised form of the default spec, so the keys of
// change_credits have to be in that form to be found. A level without an entry gets the general
// wording instead of an error.
std::vector<Level> catalog_levels(const protocol::Catalog& catalog) {
  std::vector<Level> levels;
  for (const auto& info : catalog.levels) {
    // The credits text goes in as written ("4–11"): nothing is computed from it.
    auto credits = catalog.change_credits.find(protocol::normalize_model_spec(info.default_spec));
    levels.push_back({info.id, info.label, info.hint, info.default_spec,
                      credits != catalog.change_credits.end() ? "about " + credits->second + " credits a change"
                                                              : "credits depend on the change"});
  }
  return levels;
}

Result<std::vector<Level>> levels_from_reply(const nlohmann::json& reply) {
  static const nlohmann::json kNull;
  // Both branches are const lvalues, so `tiers` refers into the reply without copying it. A reply
  // that isn't an object, or has no "tiers", ends up as null and is refused by the array check.
  const nlohmann::json& tiers = reply.is_object() && reply.contains("tiers") ? reply.at("tiers") : kNull;
  if (!tiers.is_array()) return fail("the reply holds no list of levels");
  std::vector<Level> levels;
  levels.reserve(tiers.size());
  for (const auto& tier : tiers) {
    if (!tier.is_object()) return fail("a level isn't an object");
    Level level;
    // Pairs each key with the address of the field it fills. The pointers aim at this round's
    // `level`, so it may be moved into the list only after the loop is done.
    for (auto [key, field] : {std::pair{"id", &level.id}, std::pair{"label", &level.label},
                              std::pair{"hint", &level.hint}, std::pair{"spec", &level.spec},
                              std::pair{"cost", &level.cost}}) {
      auto member = tier.find(key);
      if (member == tier.end() || !member->is_string()) return fail(std::string("a level lacks its text \"") + key + "\"");
      *field = member->get<std::string>();
    }
    levels.push_back(std::move(level));
  }
  return levels;
}

std::vector<Level> fetch_levels(const client::Account& account, LevelCache& cache, const std::atomic<bool>* stop) {
  if (auto fresh = cache.fresh()) return std::move(*fresh);
  // The flag matters to the waiting request alone: a fresh cached list is returned before it is
  // looked at, and a null `stop` means waiting until the request ends.
  const auto keep_going = [stop] { return stop == nullptr || !stop->load(); };
  // The token call holds the session lock only while it reads or refreshes.
  if (auto token = client::valid_access_token(account)) {
    if (auto reply = client::await_api_json(service_get(account, "/ai/tiers", *token), keep_going)) {
      if (auto levels = levels_from_reply(*reply); levels && !levels->empty()) {
        // The cache gets a copy because the list itself is moved out to the caller on the next
        // line.
        cache.put(*levels);
        return std::move(*levels);
      }
    }
  }
  // Whatever failed stays unsaid: the last list received stands in, else the catalog's.
  if (auto cached = cache.get()) return std::move(cached->levels);
  return catalog_levels();
}

Result<std::string> choose_model_spec(const std::optional<std::string>& ai_model,
                                      const std::optional<std::string>& ai_effort, std::span<const Level> levels) {
  const std::string setting = ai_model.value_or("everyday");
  // Level ids are compared before anything else, so a level named "auto" or named like a catalog
  // model wins over the fallbacks below. The effort isn't used here; the level's own spec decides
  // it.
  for (const auto& level : levels)
    if (level.id == setting) return spec_of_level(level.spec);
  if (setting == "auto") return std::string("auto:sonnet");
  if (protocol::find_model(setting) == nullptr) return fail(std::string(kUnknownLevel));
  // Setting "x" with a known effort "y" gives "x@y". An unknown effort is dropped without an error
  // and the bare model is used.
  if (ai_effort && protocol::is_known_effort(*ai_effort)) return setting + "@" + *ai_effort;
  return setting;
}

nlohmann::ordered_json level_to_json(const Level& level) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = level.id;
  out["label"] = level.label;
  out["hint"] = level.hint;
  out["spec"] = level.spec;
  out["cost"] = level.cost;
  return out;
}

}  // namespace quillmere::desktop

namespace quillmere::desktop {

std::vector<Command> level_commands() {
  return {
      command("ai_levels", Runs::Task, {managed::account(), managed::level_cache()},
              [](Call& call, const NoArgs&) -> Outcome {
                auto account = call.state<client::Account>("account");
                if (!account) return fail(account.error());
                auto cache = call.state<LevelCache>("cache");
                if (!cache) return fail(cache.error());
                Json list = Json::array();
                // No stop flag is passed, so the command may wait on the network for the whole
                // request; that is why it runs as a task and not on the main thread.
                for (const auto& level : fetch_levels(**account, **cache)) list.push_back(level_to_json(level));
                return list;
              }),
  };
}

}  // namespace quillmere::desktop
