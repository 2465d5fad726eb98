// The corpus of risky and harmless theme code under testing/guard_corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/verdict.h"

namespace quillmere::theme::guard {
namespace {

namespace fs = std::filesystem;

// One file of the corpus. The path is relative to the risky or harmless folder, so the folder
// layout decides how the guard classifies the text.
struct CorpusFile {
  std::string path;  // the theme path it is judged under
  std::string text;
};

// Reads the whole folder tree into memory. A missing folder throws from the iterator, which fails
// the test rather than giving an empty list.
std::vector<CorpusFile> corpus(const std::string& kind) {
  const fs::path root = testing::testing_dir() / "guard_corpus" / kind;
  std::vector<CorpusFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({fs::relative(entry.path(), root).generic_string(), testing::read_text(entry.path())});
  }
  // Directory iteration has no fixed order; sorting keeps failure output the same from run to run.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

// Adds a tab and two spaces after every newline, a final one included, so "a\nb" becomes "a\n\t
// b". Text without a newline comes back unchanged.
std::string reindent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "\t  ";
  }
  return out;
}

// A ".js.liquid" file is excluded because the guard takes it whole as JavaScript; appended to a
// section it would be read as markup instead.
bool is_markup(const std::string& path) { return path.ends_with(".liquid") && !path.ends_with(".js.liquid"); }

TEST(GuardCorpus, EveryRiskyFileIsFlagged) {
  const auto risky = corpus("risky");
  // The minimum count stops the test from passing on an empty or half-copied corpus, where the
  // loop would check little or nothing.
  ASSERT_GE(risky.size(), 25u);
  const std::string base =
      testing::read_text(testing::testing_dir() / "guard_corpus/harmless/sections/main-product.liquid");
  for (const auto& file : risky) {
    EXPECT_FALSE(scan_code_risks(file.path, file.text).empty()) << file.path;
    // With an empty old text, everything in the file counts as added.
    EXPECT_NE(guard_code_change(file.path, "", file.text), std::nullopt) << file.path;
    if (is_markup(file.path)) {
      // Slipped into a real section, it is still the change's new risk.
      EXPECT_NE(guard_code_change("sections/main-product.liquid", base, base + file.text), std::nullopt) << file.path;
    }
  }
}

TEST(GuardCorpus, NoHarmlessFileIsFlagged) {
  const auto harmless = corpus("harmless");
  ASSERT_GE(harmless.size(), 10u);
  for (const auto& file : harmless) {
    // Comparing with an empty set, rather than calling empty(), makes a failure print the
    // unexpected findings.
    EXPECT_EQ(scan_code_risks(file.path, file.text), CodeFindings{}) << file.path;
    EXPECT_EQ(guard_code_change(file.path, "", file.text), std::nullopt) << file.path;
  }
}

TEST(GuardCorpus, ReindentingAddsNoRisk) {
  for (const char* kind : {"risky", "harmless"}) {
    for (const auto& file : corpus(kind)) {
      // Risky files have findings on both sides here, so no verdict means the guard compares old
      // findings with new ones and ignores whitespace.
      EXPECT_EQ(guard_code_change(file.path, file.text, reindent(file.text)), std::nullopt) << file.path;
    }
  }
}

}  // namespace
}  // namespace quillmere::theme::guard
