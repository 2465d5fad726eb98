#pragma once
// The model catalog built into the program: the models the agent runs on, the
// efforts a model spec may carry, the built-in AI levels, the helper models,
// the credits of one change per spec, retired model ids and the decisions
// model. It is read once, on first use, and never changes afterwards.
//
// A model spec is a model id, optionally followed by "@" and an effort
// ("sonnet@medium"); specs joined by ">" form a ladder, of which the lookups
// here use only the first rung.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::protocol {

struct LongPrompt {
  std::uint64_t over = 0;  // a prompt size
  double factor = 0;
};

struct Price {
  double input = 0;
  double output = 0;
  double cache_write = 0;                 // "cacheWrite"
  double cache_read = 0;                  // "cacheRead"
  std::optional<LongPrompt> long_prompt;  // "longPrompt"
};

struct Model {
  std::string id;
  std::string label;
  std::string family;
  std::string tier;  // "Fast", "Balanced", "Best"
  std::string anthropic;
  // The effort of a spec that names this model without one.
  std::optional<std::string> reasoning;
  bool vision = false;
  Price price;
  std::vector<std::string> fallbacks;
};

struct LevelInfo {
  std::string id;
  std::string label;
  std::string hint;
  std::string default_spec;  // "defaultSpec"
};

struct Helpers {
  std::string brief;
  std::string describer;
  std::string checker;
  std::string auto_start;   // "autoStart"
  std::string auto_second;  // "autoSecond"
};

struct Retired {
  std::string model;
  std::optional<std::string> effort;
};

struct DecisionPrice {
  double input = 0;
};

struct DecisionModel {
  std::string id;
  std::string label;
  std::string openrouter;
  DecisionPrice price;
};

struct Catalog {
  std::vector<Model> models;
  std::vector<std::string> efforts;
  std::vector<LevelInfo> levels;
  Helpers helpers;
  // Normalized spec to the credits shown for one change: "26" or "4–11".
  std::map<std::string, std::string> change_credits;  // "changeCredits"
  std::map<std::string, Retired> retired_models;      // "retiredModels"
  DecisionModel decisions;
};

// Reads a catalog document strictly: every listed member is required (except
// a model's reasoning, a price's longPrompt and a retired entry's effort),
// a member given twice in a record fails, unknown members are skipped, and in
// the two maps a repeated key keeps its later value. The error names the
// member or the expected kind and its line and column.
Result<Catalog> parse_catalog(std::string_view text);

// The built-in catalog document, as it was built into the program.
std::string_view builtin_catalog_text();

struct CatalogDefect : std::logic_error {
  using std::logic_error::logic_error;
};

// A catalog read from a fixed text on first use and kept until the cell goes.
// A text that doesn't read is a defect of the build: get() throws
// CatalogDefect ("<name>: <reader's error>"), keeps nothing, and the next call
// tries again. After the first success every thread reads without locking.
class CatalogCell {
 public:
  CatalogCell(std::string name, std::string_view text) : name_(std::move(name)), text_(text) {}
  const Catalog& get();

 private:
  std::string name_;
  std::string_view text_;
  std::mutex mutex_;
  std::atomic<const Catalog*> ready_{nullptr};
  std::optional<Catalog> catalog_;
};

// The built-in catalog, read on the first call (a process-wide CatalogCell
// named "packages/catalog/catalog.json").
const Catalog& load_catalog();

// The first model with exactly this id (letter case matters); null when none.
const Model* find_model(std::string_view id);

// The first rung of `spec`, trimmed, with the model's own effort added when
// it names a known model without one. Never fails.
std::string normalize_model_spec(std::string_view spec);

// "auto" (without reading the catalog) or the id of a catalog model.
bool is_known_level(std::string_view text);

bool is_known_effort(std::string_view text);

// The credits of one change made with `spec`, looked up by its normalized form.
std::optional<std::string> change_credits_for(std::string_view spec);

}  // namespace quillmere::protocol
