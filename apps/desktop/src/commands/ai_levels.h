#pragma once
// The AI levels the merchant picks from: the service's list, held for five
// minutes and standing in for the service whenever it can't be asked, the
// built-in catalog's list before any was received, and the choice of a turn's
// model spec from the merchant's level setting.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/clock.h"
#include "quillmere/async/result.h"
#include "quillmere/protocol/catalog.h"

namespace quillmere::client {
class Account;
}

namespace quillmere::desktop {

// How long a received list is answered without asking the service.
inline constexpr std::chrono::seconds LEVELS_FRESH_FOR{300};
// A level spec is one to this many pieces joined by ">".
inline constexpr std::size_t MAX_LEVEL_PIECES = 4;

struct Level {
  std::string id;
  std::string label;
  std::string hint;
  std::string spec;
  std::string cost;

  bool operator==(const Level&) const = default;
};

// The last non-empty list the service sent, with the moment it came on the
// cache's monotonic clock. Never cleared; handed out as copies.
class LevelCache {
 public:
  struct Entry {
    std::vector<Level> levels;
    async::Clock::steady_time stored;
  };

  explicit LevelCache(std::shared_ptr<const async::Clock> clock = async::system_clock());

  std::optional<Entry> get() const;
  // The list, when it was stored less than LEVELS_FRESH_FOR ago.
  std::optional<std::vector<Level>> fresh() const;
  // Stores a copy stamped with the clock's current time.
  void put(std::vector<Level> levels);

 private:
  std::shared_ptr<const async::Clock> clock_;
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

// The catalog's levels, each with its typical cost of a change.
std::vector<Level> catalog_levels(const protocol::Catalog& catalog = protocol::load_catalog());

// The service's "tiers" list from a reply; an error when the reply doesn't
// hold a list of complete levels (one bad level drops the whole list).
Result<std::vector<Level>> levels_from_reply(const nlohmann::json& reply);

// The level list: the cached one while fresh; else GET /ai/tiers, stored when
// it holds a level; on any failure or an empty list the cached list whatever
// its age, else the catalog's. Never fails; may wait on the network, unless
// `stop` is set meanwhile: then the request is given up as failed.
std::vector<Level> fetch_levels(const client::Account& account, LevelCache& cache,
                                const std::atomic<bool>* stop = nullptr);

// The turn's model spec from the level setting ("everyday" when absent), the
// effort (used only with a bare catalog model) and the level list.
Result<std::string> choose_model_spec(const std::optional<std::string>& ai_model,
                                      const std::optional<std::string>& ai_effort, std::span<const Level> levels);

// {id, label, hint, spec, cost} in that order.
nlohmann::ordered_json level_to_json(const Level& level);

}  // namespace quillmere::desktop
