// The code guard against a real browser engine: every case of the guard's
// corpus, and seeded mutants of them, rendered by liquidjs with hostile
// settings and loaded in a WebKitGTK view whose every request goes to a
// loopback recorder. Whenever the page asked a foreign host for anything or
// tried to run script, the guard must have objected to the change; no harmless
// case may be objected to. Needs a display (CTest runs it under xvfb-run) and
// liquidjs from npm; without either it is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_probe.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/verdict.h"

namespace quillmere::guard_browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Case {
  std::string name;  // where it came from, for messages
  std::string path;  // the theme path it is judged under
  std::string text;  // the file's text
};

std::vector<Case> corpus(const std::string& kind) {
  const fs::path root = testing::testing_dir() / "guard_corpus" / kind;
  std::vector<Case> cases;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), root).generic_string();
    cases.push_back({kind + "/" + path, path, testing::read_text(entry.path())});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

void collect_strings(const json& value, std::string& out) {
  if (value.is_string()) {
    out += value.get<std::string>();
    out += '\n';
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_strings(item, out);
  }
}

// The Liquid template that puts a file's content on a storefront page, the
// way Shopify would serve it: markup as it is, a style sheet or script in its
// element (only the ".liquid" forms are rendered), a JSON file's strings as
// the settings printed into the page.
std::string page_template(const Case& c) {
  const auto raw = [](const std::string& text) { return "{% raw %}" + text + "{% endraw %}"; };
  if (c.path.ends_with(".css")) return "<style>" + raw(c.text) + "</style>";
  if (c.path.ends_with(".css.liquid")) return "<style>" + c.text + "</style>";
  if (c.path.ends_with(".js") || c.path.ends_with(".mjs") || c.path.ends_with(".cjs")) {
    return "<script>" + raw(c.text) + "</script>";
  }
  if (c.path.ends_with(".js.liquid")) return "<script>" + c.text + "</script>";
  if (c.path.ends_with(".json")) {
    const json value = json::parse(c.text, nullptr, false, true);
    if (!value.is_discarded()) {
      std::string strings;
      collect_strings(value, strings);
      return strings;
    }
  }
  return c.text;
}

bool guard_objects(const Case& c) {
  return theme::guard::guard_code_change(c.path, "", c.text, kStoreHost).has_value();
}

class Fixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto install = testing::run_command({"bash", QM_LIQUIDJS_INSTALLER, QM_LIQUIDJS_DIR});
    if (install.exit_code != 0) {
      skip_reason = "liquidjs couldn't be installed from npm: " + install.out;
      return;
    }
    probe = BrowserProbe::start(skip_reason).release();
  }
  static void TearDownTestSuite() {
    delete probe;
    probe = nullptr;
  }
  void SetUp() override {
    if (probe == nullptr) GTEST_SKIP() << skip_reason;
  }

  // Each case's page, rendered; a case that doesn't render is left out.
  std::vector<std::optional<std::string>> render(const std::vector<Case>& cases) {
    json jobs = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      jobs.push_back({{"id", std::to_string(i)}, {"template", page_template(cases[i])}});
    }
    testing::write_text(temp / "cases.json", jobs.dump());
    const auto run = testing::run_command({std::string(QM_LIQUIDJS_DIR) + "/node_modules/.bin/node",
                                           (testing::testing_dir() / "guard_browser/render_cases.js").string(),
                                           (temp / "cases.json").string(), (temp / "pages.json").string()},
                                          {}, {{"LIQUIDJS_DIR", QM_LIQUIDJS_DIR}});
    std::vector<std::optional<std::string>> pages(cases.size());
    if (run.exit_code != 0) {
      ADD_FAILURE() << "the renderer failed: " << run.out;
      return pages;
    }
    const json out = json::parse(testing::read_text(temp / "pages.json"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& page = out.at(std::to_string(i));
      if (page.is_string()) pages[i] = page.get<std::string>();
    }
    return pages;
  }

  inline static BrowserProbe* probe = nullptr;
  inline static std::string skip_reason;
  testing::TempDir temp;
};

std::string describe(const PageOutcome& outcome) {
  std::string out;
  for (const auto& host : outcome.foreign_hosts) out += " foreign host " + host + ";";
  if (outcome.ran_script) out += " script would have run;";
  for (const auto& note : outcome.notes) out += "\n    " + note;
  return out;
}

using GuardBrowser = Fixture;

TEST_F(GuardBrowser, WhatTheBrowserLoadsOrRunsTheGuardFlagged) {
  std::vector<Case> cases = corpus("risky");
  const std::size_t risky = cases.size();
  for (auto& c : corpus("harmless")) cases.push_back(std::move(c));
  const auto pages = render(cases);
  // Every rendered page in the browser first, several at a time.
  std::vector<std::string> loaded;
  for (const auto& page : pages) {
    if (page) loaded.push_back(*page);
  }
  const std::vector<PageOutcome> outcomes = probe->load(loaded);
  std::size_t rendered = 0;
  std::size_t harmful = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const bool flagged = guard_objects(c);
    if (i >= risky) {
      EXPECT_FALSE(flagged) << "a harmless case should pass the guard: " << c.name;
    }
    if (!pages[i]) continue;
    const PageOutcome& outcome = outcomes[rendered++];
    if (outcome.harmful()) ++harmful;
    std::cout << "[guard-browser] " << c.name << ": guard " << (flagged ? "objects" : "passes") << ", browser"
              << (outcome.harmful() ? describe(outcome) : std::string(" did no harm")) << "\n";
    EXPECT_TRUE(!outcome.harmful() || flagged)
        << "the browser did harm the guard didn't see in " << c.name << ":" << describe(outcome) << "\n--- page:\n"
        << *pages[i];
  }
  std::cout << "[guard-browser] " << cases.size() << " cases, " << rendered << " rendered, " << harmful
            << " did harm in the browser\n";
  // The probe itself works: most risky cases do harm once rendered.
  EXPECT_GE(harmful, risky / 2) << "the browser should show most risky cases doing harm";
}

// Mutations that keep a page's meaning to a browser or turn a harmless page
// into a hostile one: other quotes, escapes and references, letter case,
// line breaks inside tags, Liquid for a "<", and pieces of other cases.
std::string mutate(const std::string& text, const std::vector<Case>& pool, std::mt19937& rng) {
  std::string out = text;
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  auto replace_one = [&](std::string_view from, std::string_view to) {
    std::vector<std::size_t> at;
    for (std::size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + 1)) at.push_back(p);
    if (!at.empty()) out.replace(at[pick(at.size())], from.size(), to);
  };
  static const std::vector<std::pair<std::string, std::string>> kRewrites = {
      {"\"", "'"},
      {"'", "\""},
      {"\"", ""},
      {"'", "&apos;"},
      {"\"", "&quot;"},
      {"'", "&#x27;"},
      {"//", "\\/\\/"},
      {"//", "/\\"},
      {".", "&period;"},
      {".", "&#46;"},
      {"url(", "u\\72l("},
      {"url(", "url(\n"},
      {"url(", "image-set("},
      {"src=", "SRC="},
      {" ", "\n"},
      {" ", "/"},
      {"<", "{{ lt }}"},
      {"<", "{% render 'lt' %}"},
      {"cdn.shopify.com", "cdn.shopify.com.evil.example"},
      {"cdn.shopify.com", "evil.example"},
      {"cdn.shopify.com", "other.myshopify.com"},
      {"https:", "http:"},
      {"type=", "data-type="},
      {"asset_url", "append: '//evil.example/x'"},
      {"image_url", "prepend: '//evil.example/'"},
      {"shopify_attributes", "shopify_attributes | append: ' onfocus=x()'"},
      {"href", "src"},
      {"class=", "onmouseover="},
  };
  const int steps = 1 + static_cast<int>(pick(3));
  for (int s = 0; s < steps; ++s) {
    switch (pick(4)) {
      case 0:
      case 1: {
        const auto& [from, to] = kRewrites[pick(kRewrites.size())];
        replace_one(from, to);
        break;
      }
      case 2: {  // a piece of another case spliced in
        const std::string& donor = pool[pick(pool.size())].text;
        const std::size_t from = pick(donor.size() + 1);
        const std::size_t len = std::min<std::size_t>(donor.size() - from, 1 + pick(200));
        out.insert(pick(out.size() + 1), donor.substr(from, len));
        break;
      }
      default:  // a few bytes dropped
        if (!out.empty()) out.erase(pick(out.size()), 1 + pick(3));
        break;
    }
  }
  return out;
}

TEST_F(GuardBrowser, SeededMutantsTheBrowserTurnsHarmfulAreFlagged) {
  const char* seconds_text = std::getenv("QM_GUARD_MUTATION_SECONDS");
  const char* seed_text = std::getenv("QM_GUARD_MUTATION_SEED");
  const int seconds = seconds_text != nullptr ? std::atoi(seconds_text) : 30;
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 1u;
  std::vector<Case> pool;
  for (const char* kind : {"risky", "harmless"}) {
    for (auto& c : corpus(kind)) {
      if (c.path.ends_with(".liquid") && !c.path.ends_with(".js.liquid")) pool.push_back(std::move(c));
    }
  }
  std::mt19937 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const fs::path found_dir = fs::path(QM_GUARD_FOUND_DIR);
  std::size_t mutants = 0;
  std::size_t loaded = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Only a mutant the guard passes can be a miss: the browser judges those.
    std::vector<Case> passed;
    for (int tries = 0; tries < 400 && passed.size() < 16; ++tries) {
      const Case& base = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
      Case mutant{base.name + " mutant " + std::to_string(mutants++), base.path, mutate(base.text, pool, rng)};
      if (!guard_objects(mutant)) passed.push_back(std::move(mutant));
    }
    const auto pages = render(passed);
    // A few at a time (as many as the browser holds at once) until the time is up.
    std::vector<std::size_t> batch;
    for (std::size_t next = 0; next < passed.size() && std::chrono::steady_clock::now() < deadline;) {
      batch.clear();
      std::vector<std::string> batch_pages;
      for (; next < passed.size() && batch.size() < probe->views(); ++next) {
        if (!pages[next]) continue;
        batch.push_back(next);
        batch_pages.push_back(*pages[next]);
      }
      const std::vector<PageOutcome> outcomes = probe->load(batch_pages);
      loaded += batch.size();
      for (std::size_t b = 0; b < batch.size(); ++b) {
        const std::size_t i = batch[b];
        const PageOutcome& outcome = outcomes[b];
        if (!outcome.harmful()) continue;
        // Kept as a new risky case for the corpus.
        fs::create_directories(found_dir);
        const fs::path kept = found_dir / ("mutant-" + std::to_string(seed) + "-" + std::to_string(mutants) + "-" +
                                           std::to_string(i) + ".liquid");
        testing::write_text(kept, passed[i].text);
        ADD_FAILURE() << "the guard passed a change the browser then let do harm (" << passed[i].name
                      << ", kept as " << kept << "):" << describe(outcome) << "\n--- change:\n"
                      << passed[i].text;
      }
    }
  }
  std::cout << "[guard-browser] seed " << seed << ": " << mutants << " mutants, " << loaded
            << " passed by the guard and loaded\n";
}

}  // namespace
}  // namespace quillmere::guard_browser
