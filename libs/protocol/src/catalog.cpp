/*
 * Reads the catalog document into plain structs and answers lookups on them. parse_catalog hands
 * read_record two functions: is_catalog_record tells in which objects a repeated key is an error,
 * and read_catalog walks the parsed tree through Fields, which throws on a missing or wrongly
 * typed member. The lookups share the one cell behind load_catalog, so whichever needs it first
 * pays for the parse and may see CatalogDefect.
 */
#include "quillmere/protocol/catalog.h"

#include "json_record.h"
#include "quillmere/text/unicode.h"

namespace quillmere::protocol {
namespace {

using detail::Fields;

LongPrompt read_long_prompt(const Fields& f) { return {f.u64("over"), f.number("factor")}; }

Price read_price(const Fields& f) {
  // Braced initializers run from left to right, so when several members are bad the error names
  // the first in this order.
  Price p{f.number("input"), f.number("output"), f.number("cacheWrite"), f.number("cacheRead"), std::nullopt};
  // A longPrompt of null counts as absent.
  if (auto lp = f.optional_object("longPrompt")) p.long_prompt = read_long_prompt(*lp);
  return p;
}

Model read_model(const Fields& f) {
  Model m;
  m.id = f.string("id");
  m.label = f.string("label");
  m.family = f.string("family");
  m.tier = f.string("tier");
  m.anthropic = f.string("anthropic");
  m.reasoning = f.optional_string("reasoning");
  m.vision = f.boolean("vision");
  m.price = read_price(f.object("price"));
  m.fallbacks = f.strings("fallbacks");
  return m;
}

LevelInfo read_level(const Fields& f) {
  return {f.string("id"), f.string("label"), f.string("hint"), f.string("defaultSpec")};
}

Helpers read_helpers(const Fields& f) {
  return {f.string("brief"), f.string("describer"), f.string("checker"), f.string("autoStart"), f.string("autoSecond")};
}

Retired read_retired(const Fields& f) { return {f.string("model"), f.optional_string("effort")}; }

DecisionModel read_decisions(const Fields& f) {
  return {f.string("id"), f.string("label"), f.string("openrouter"), {f.object("price").number("input")}};
}

Catalog read_catalog(const Fields& root) {
  const auto& doc = root.document();
  Catalog c;
  root.each("models", [&](const std::string& path, const nlohmann::json& v) {
    // `path` has the form "models[2]". It must be passed on, because errors inside the record
    // extend it to look up their line and column.
    c.models.push_back(read_model(Fields(doc, v, path)));
  });
  c.efforts = root.strings("efforts");
  root.each("levels", [&](const std::string& path, const nlohmann::json& v) {
    c.levels.push_back(read_level(Fields(doc, v, path)));
  });
  c.helpers = read_helpers(root.object("helpers"));
  root.each_member("changeCredits", [&](const std::string& name, const std::string& path, const nlohmann::json& v) {
    // The value is a bare string and not a record, so it is checked directly instead of through
    // Fields.
    c.change_credits[name] = detail::string_at(doc, path, v);
  });
  root.each_member("retiredModels", [&](const std::string& name, const std::string& path, const nlohmann::json& v) {
    c.retired_models[name] = read_retired(Fields(doc, v, path));
  });
  c.decisions = read_decisions(root.object("decisions"));
  return c;
}

// The objects of the listed types; the two maps and skipped members' values
// are no records and keep a repeated key's later value.
bool is_catalog_record(const detail::Segments& s) {
  using S = detail::Segments;
  // "[]" stands for any array index, so one entry covers the price of each model. The empty list
  // is the document itself.
  static const std::vector<S> records = {
      {},
      {"models", "[]"},
      {"models", "[]", "price"},
      {"models", "[]", "price", "longPrompt"},
      {"levels", "[]"},
      {"helpers"},
      {"decisions"},
      {"decisions", "price"},
  };
  // These entries are keyed by model id, so no fixed path can list them. The "retiredModels"
  // object itself has one segment, fails this test and stays a map.
  if (s.size() == 2 && s[0] == "retiredModels") return true;
  for (const auto& r : records) {
    if (r == s) return true;
  }
  return false;
}

}  // namespace

Result<Catalog> parse_catalog(std::string_view text) {
  return detail::read_record(text, is_catalog_record, read_catalog);
}

const Catalog& CatalogCell::get() {
  // Acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished catalog behind it.
  if (const auto* ready = ready_.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(mutex_);
  // Another thread may have filled the cell while this one waited. The mutex already orders the
  // memory, so a relaxed load is enough.
  if (const auto* ready = ready_.load(std::memory_order_relaxed)) return *ready;
  auto parsed = parse_catalog(text_);
  if (!parsed) throw CatalogDefect(name_ + ": " + parsed.error());
  catalog_.emplace(std::move(*parsed));
  // Must come after emplace, or readers that skip the lock could reach a half-built catalog. A
  // throw above leaves the pointer null, which is what lets the next call try again.
  ready_.store(&*catalog_, std::memory_order_release);
  return *catalog_;
}

const Catalog& load_catalog() {
  // The cell's construction doesn't parse anything, so a CatalogDefect from get() leaves the
  // static in place for later calls.
  static CatalogCell cell("packages/catalog/catalog.json", builtin_catalog_text());
  return cell.get();
}

const Model* find_model(std::string_view id) {
  for (const auto& model : load_catalog().models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

std::string normalize_model_spec(std::string_view spec) {
  // Without a ">" find returns npos and substr keeps the whole text. If "sonnet" is a model with
  // its own effort "medium", "sonnet > opus" is cut to "sonnet" and ends as "sonnet@medium".
  const auto first_rung = text::trim(spec.substr(0, spec.find('>')));
  // A spec with an effort is returned as written, with neither the model nor the effort checked
  // against the catalog.
  if (first_rung.find('@') != std::string_view::npos) return std::string(first_rung);
  if (const auto* model = find_model(first_rung); model != nullptr && model->reasoning) {
    std::string out;
    out.reserve(first_rung.size() + 1 + model->reasoning->size());
    return out.append(first_rung).append("@").append(*model->reasoning);
  }
  return std::string(first_rung);
}

bool is_known_level(std::string_view text) { return text == "auto" || find_model(text) != nullptr; }

bool is_known_effort(std::string_view text) {
  for (const auto& effort : load_catalog().efforts) {
    if (effort == text) return true;
  }
  return false;
}

std::optional<std::string> change_credits_for(std::string_view spec) {
  const auto& credits = load_catalog().change_credits;
  // The map's keys are compared as stored, so an entry is found only if the document spells it in
  // normalized form.
  auto it = credits.find(normalize_model_spec(spec));
  if (it == credits.end()) return std::nullopt;
  return it->second;
}

}  // namespace quillmere::protocol
