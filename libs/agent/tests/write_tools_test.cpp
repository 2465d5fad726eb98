// The checked save and the three tools that write a file's text or remove it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/validate.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/values.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

// Runs the theme tools the way the agent reaches them, by name with JSON arguments against a real
// temporary folder, and compares both the reply and the bytes left on disk. The first table skips
// the tools and hands text straight to validate_theme_file. The WriteTools tests share one small
// starting tree, while the RewritingTools test builds a fresh tree for each row. Reply texts are
// mostly compared word for word, so rewording a message means changing it here too. Calls that
// need a process-wide limit run in a forked child, and calls that might block run on another
// thread.
ToolOutput call(const fs::path& root, std::string_view tool, const Json& arguments) {
  return run_theme_tool(root, tool, arguments);
}

// --- validate_theme_file ---

struct ValidateCase {
  // Printed when the row fails, since the rows share one assertion.
  std::string name;
  // Picks the checks: tag counting for .liquid, parsing for .json, none for other names. No file
  // has to exist there.
  std::string path;
  std::string content;
  // The whole expected answer in order; an empty list means the content is accepted.
  std::vector<std::string> problems;
};

TEST(ValidateThemeFile, FindsWhatLiquidAndShopifyReject) {
  // The count is opens minus closes: two `if` tags and one `endif` leave 1. Tags of one kind are
  // totalled over the whole file, so the message names no position.
  const std::string if_open = "`{% if %}` is opened 1 more time(s) than it's closed.";
  const std::string never_closed = "A `{%` tag is never closed with `%}`.";
  const std::string bad_schema = "The {% schema %} block isn't valid JSON.";
  // Some rows pin down limits of the check. Tags inside comment and raw blocks still count, while
  // statements inside a `{% liquid %}` tag don't. An unclosed tag ends the scan and is reported
  // first: in `{% if a %}x{% if b` only the first `if` is counted, so the total is 1 and not 2.
  // Count messages are sorted by text, which puts `endcase` before `unless`. The .json ending must
  // be lower case and have its dot, so neither `index.JSON` nor a file called `json` is parsed.
  // Comments are accepted in a JSON file but not in a schema block.
  const std::vector<ValidateCase> cases = {
      {"balanced", "sections/a.liquid", "{% if a %}{% for x in y %}{% endfor %}{% endif %}", {}},
      {"two ifs one endif", "sections/a.liquid", "{% if a %}{% if b %}x{% endif %}", {if_open}},
      {"lone endfor",
       "snippets/a.liquid",
       "x{% endfor %}",
       {"`{% endfor %}` appears 1 more time(s) than `{% for %}`."}},
      {"unequal both ways, sorted",
       "sections/a.liquid",
       "{% unless a %}{% endcase %}{% endcase %}",
       {"`{% end"
        "case %}` appears 2 more time(s) than `{% case %}`.",
        "`{% unless %}` is opened 1 more time(s) than it's closed."}},
      {"inside comment", "sections/a.liquid", "{% comment %}{% if a %}{% endcomment %}", {if_open}},
      {"inside raw", "sections/a.liquid", "{% raw %}{% if a %}{% endraw %}", {if_open}},
      {"dash forms", "sections/a.liquid", "{%- if a -%}x{%-endif-%}{%-  capture b  -%}{%- endcapture %}", {}},
      {"statements of a liquid tag unseen", "sections/a.liquid", "{% liquid\n  if a\n    echo b\n%}", {}},
      {"empty tag and else", "sections/a.liquid", "{%%}{% if a %}{% else %}{% endif %}", {}},
      {"unclosed after counts", "sections/a.liquid", "{% if a %}x{% if b", {never_closed, if_open}},
      {"unclosed stops scanning", "sections/a.liquid", "{% endif", {never_closed}},
      {"schema with trailing comma",
       "sections/a.liquid",
       "{% schema %}{\"name\": \"A\",}{% endschema %}",
       {bad_schema}},
      {"schema with a comment",
       "blocks/a.liquid",
       "{% schema %}\n// a note\n{\"name\": \"A\"}\n{% endschema %}",
       {bad_schema}},
      {"good schema", "sections/a.liquid", "{% schema %}{\"name\": \"A\"}{% endschema %}", {}},
      {"json with comments parses",
       "templates/index.json",
       "/* header */\n{\n  // note\n  \"sections\": {}, \"order\": []\n}\n",
       {}},
      {"broken json", "templates/index.json", "{\"sections\": ", {"This JSON doesn't parse."}},
      {"json case-sensitive", "templates/index.JSON", "{", {}},
      {"four bytes: no checks", "a.js", "{% if", {}},
      {"four bytes json", "json", "{", {}},
      {"other files", "assets/a.css", "{% if a %}", {}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after one fails.
  for (const auto& c : cases) {
    EXPECT_EQ(validate_theme_file(c.path, c.content), c.problems) << c.name;
  }
}

// --- save_theme_file through write_file ---

class WriteTools : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so a test may overwrite or delete these files
  // freely. The locale file defines only the label sections.hero.name, which the schema label
  // tests rely on: any other `t:` label counts as missing.
  void SetUp() override {
    write_tree(dir.path(), {{"sections/hero.liquid", "old hero\n"},
                            {"locales/en.default.schema.json", "{\"sections\": {\"hero\": {\"name\": \"Hero\"}}}\n"},
                            {"layout/checkout.liquid", "{{ content_for_layout }}\n"}});
  }
  fs::path root() const { return dir.path(); }

  TempDir dir;
};

TEST_F(WriteTools, CreatesAndReplacesWithTheFoldersItNeeds) {
  // Neither blocks nor blocks/new is in the starting tree, so the save has to create both. The
  // content ends in CRLF to show that write_file stores the bytes as given.
  auto created = call(root(), "write_file", {{"path", "blocks/new/deep.liquid"}, {"content", "<p>new</p>\r\n"}});
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.text, "Created blocks/new/deep.liquid.");
  // A save without problems lists no paths; the tests of files with problems expect the saved path
  // here.
  EXPECT_TRUE(created.paths.empty());
  EXPECT_EQ(read_text(root() / "blocks/new/deep.liquid"), "<p>new</p>\r\n");

  // The leading space and the `./` are ignored when finding the file, but the reply repeats the
  // path as it was given, hence the two spaces after "Replaced".
  auto replaced = call(root(), "write_file", {{"path", " ./sections/hero.liquid"}, {"content", "new hero"}});
  EXPECT_TRUE(replaced.ok);
  EXPECT_EQ(replaced.text, "Replaced  ./sections/hero.liquid.");
  EXPECT_EQ(read_text(root() / "sections/hero.liquid"), "new hero");
}

TEST_F(WriteTools, SizeLimitIsOneMebibyte) {
  // Exactly at the limit, which must still be accepted; one byte more makes 1048577 and is
  // refused.
  const std::string largest(MAX_THEME_FILE_BYTES, 'a');
  auto saved = call(root(), "write_file", {{"path", "assets/big.txt"}, {"content", largest}});
  EXPECT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(fs::file_size(root() / "assets/big.txt"), MAX_THEME_FILE_BYTES);

  auto refused = call(root(), "write_file", {{"path", "sections/hero.liquid"}, {"content", largest + "b"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "too large (1048577 bytes, max 1048576)");
  // The refusal comes before the old file is touched.
  EXPECT_EQ(read_text(root() / "sections/hero.liquid"), "old hero\n");
}

TEST_F(WriteTools, IdenticalContentIsWrittenAgain) {
  const auto file = root() / "sections/hero.liquid";
  // Moving the time back a day makes the rewrite show as a later time, even on a file system with
  // coarse timestamps.
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(24);
  fs::last_write_time(file, old_time);
  // An equal text must not be skipped as a no-op, because the new file time is what this test
  // looks for. The reply says "Saved ... again" instead of "Replaced".
  auto again = call(root(), "write_file", {{"path", "sections/hero.liquid"}, {"content", "old hero\n"}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, "Saved sections/hero.liquid again (no changes), so the preview uploads it again.");
  EXPECT_GT(fs::last_write_time(file), old_time);
}

TEST_F(WriteTools, AFileWithProblemsStaysWrittenAndIsNotOk) {
  // One `if` and no `endif` gives a count of 1. A problem of this kind is reported after the save,
  // so `ok` is false although the new text is on disk. Missing schema labels and the checkout
  // rules, tested below, refuse the save instead.
  auto output = call(root(), "write_file", {{"path", "sections/hero.liquid"}, {"content", "{% if a %}x"}});
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(output.text,
            "Replaced sections/hero.liquid.\nProblems to fix:\n- `{% if %}` is opened 1 more time(s) than it's "
            "closed.");
  EXPECT_EQ(output.paths, std::vector<std::string>{"sections/hero.liquid"});
  EXPECT_EQ(read_text(root() / "sections/hero.liquid"), "{% if a %}x");
}

TEST_F(WriteTools, DataFileProblemsSayShopifyRejectsTheFile) {
  // Written straight to disk so that the data file has a schema to be checked against: width may
  // run from 10 to 20, and the 99 used below lies outside.
  write_text(root() / "config/settings_schema.json",
             R"([{"name": "Layout", "settings": [{"type": "range", "id": "width", "min": 10, "max": 20, "step": 1,
                 "label": "Width", "default": 12}]}])");
  const std::string data = "{\"current\": {\"width\": 99}}\n";
  // Asking the checker directly gives the expected message, so this test fixes only what the tool
  // puts around it and not the checker's own wording.
  const auto problems = theme::check_theme_data_file(root(), "config/settings_data.json", data);
  // ASSERT, because problems[0] is read further down.
  ASSERT_EQ(problems.size(), 1u);
  auto output = call(root(), "write_file", {{"path", "config/settings_data.json"}, {"content", data}});
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(output.text, "Created config/settings_data.json.\nProblems to fix:\n- " + problems[0] +
                             " (Shopify rejects the whole file until this is fixed)");
  EXPECT_EQ(output.paths, std::vector<std::string>{"config/settings_data.json"});
  EXPECT_EQ(read_text(root() / "config/settings_data.json"), data);
}

// Builds a section whose schema is valid JSON with `count` text settings, numbered from `from`. A
// count of 3 gives the labels l00, l01 and l02. The two-digit padding keeps number order and text
// order the same up to 99. The section's own name uses the one label the fixture defines, so only
// the settings' labels are missing.
std::string section_with_labels(int count, int from = 0) {
  std::string settings;
  for (int i = from; i < from + count; ++i) {
    // Puts a comma before each setting but the first, since a trailing comma would make the schema
    // invalid and bring in a different problem.
    if (!settings.empty()) settings += ",";
    settings += R"({"type": "text", "id": "s)" + std::to_string(i) + R"(", "label": "t:sections.hero.l)" +
                (i < 10 ? "0" : "") + std::to_string(i) + "\"}";
  }
  return "<div></div>\n{% schema %}{\"name\": \"t:sections.hero.name\", \"settings\": [" + settings +
         "]}{% endschema %}\n";
}

TEST_F(WriteTools, NewMissingSchemaLabelsAreRefused) {
  // All three labels are new to this file and absent from the locale file, so nothing is saved.
  // Unlike the "Replaced" reply above, this message names the path without its `./`.
  auto three = call(root(), "write_file", {{"path", "./sections/hero.liquid"}, {"content", section_with_labels(3)}});
  EXPECT_FALSE(three.ok);
  EXPECT_EQ(three.text,
            "Not saved: these schema labels don't exist yet in locales/en.default.schema.json: "
            "t:sections.hero.l00, t:sections.hero.l01, t:sections.hero.l02. Shopify will refuse to upload this "
            "section (and break the pages that use it). Add them with set_translations "
            "(locales/en.default.schema.json) first, or use plain text labels, then save sections/hero.liquid.");
  EXPECT_EQ(read_text(root() / "sections/hero.liquid"), "old hero\n");

  // The message lists at most twelve labels: l00 to l11 are named, and l12 to l14 become "(and 3
  // more)".
  auto fifteen = call(root(), "write_file", {{"path", "sections/hero.liquid"}, {"content", section_with_labels(15)}});
  EXPECT_FALSE(fifteen.ok);
  EXPECT_NE(fifteen.text.find("t:sections.hero.l10, t:sections.hero.l11 (and 3 more). Shopify"), std::string::npos)
      << fifteen.text;
  // Makes sure the first label past the cut isn't named anywhere in the message.
  EXPECT_EQ(fifteen.text.find("l12"), std::string::npos);
}

TEST_F(WriteTools, LabelsAlreadyMissingBeforeDontBlockASave) {
  // write_text goes around the tools, so the file on disk already has three missing labels before
  // the first edit.
  write_text(root() / "sections/hero.liquid", section_with_labels(3));
  auto edited =
      call(root(), "edit_file", {{"path", "sections/hero.liquid"}, {"old", "<div>"}, {"new", "<div class=\"x\">"}});
  // The edit changes only the div, and the labels missing after it are the same as before, so it
  // goes through.
  EXPECT_TRUE(edited.ok) << edited.text;
  auto added = call(
      root(), "edit_file",
      {{"path", "sections/hero.liquid"},
       {"old", "\"settings\": ["},
       {"new", "\"settings\": [" + std::string(R"({"type": "text", "id": "n", "label": "t:sections.hero.new"},)")}});
  EXPECT_FALSE(added.ok);
  // The colon directly before the new label and the full stop after it show that it is the only
  // one listed; l00 to l02 are still missing but aren't blamed on this edit.
  EXPECT_NE(added.text.find("exist yet in locales/en.default.schema.json: t:sections.hero.new. Shopify"),
            std::string::npos)
      << added.text;
}

// Tries the three ways to lose the checkout: editing out its content, emptying it and deleting it.
// The edit's `old` text does occur in the file, so the refusal comes from the rule and not from a
// failed match.
TEST_F(WriteTools, HardRulesKeepTheCheckout) {
  const std::string checkout = read_text(root() / "layout/checkout.liquid");
  const auto edit =
      call(root(), "edit_file", {{"path", "layout/checkout.liquid"}, {"old", "content_for_layout"}, {"new", "x"}});
  const auto write = call(root(), "write_file", {{"path", "layout/checkout.liquid"}, {"content", ""}});
  const auto deletion = call(root(), "delete_file", {{"path", "layout/checkout.liquid"}});
  for (const auto& output : {edit, write, deletion}) {
    EXPECT_FALSE(output.ok);
    // Only the shared opening is compared, which leaves each tool free to end the message
    // differently.
    EXPECT_TRUE(output.text.starts_with("layout/checkout.liquid is the store's checkout.")) << output.text;
  }
  EXPECT_EQ(read_text(root() / "layout/checkout.liquid"), checkout);
}

// --- edit_file ---

TEST_F(WriteTools, EditRefusalsInOrder) {
  // Holds "a" twice, for the rows about ambiguous matches.
  write_text(root() / "sections/two.liquid", "a b a\n");
  // The byte 0xE9 followed by a line feed isn't valid UTF-8, so this file exists but doesn't count
  // as text.
  write_text(root() / "snippets/latin1.liquid", "caf\xe9\n");
  write_text(root() / "assets/logo.png", "png");
  struct Case {
    Json arguments;
    std::string text;
  };
  // Several rows break more than one rule, and the expected text shows which check comes first. A
  // path of 5 with an empty `old` reports the path, so a value that isn't a string counts as
  // missing. The .png row with an empty `old` reports the empty text before the file type. The
  // folder `sections` has no extension, which gives the odd "Can't write . files". A replace_all
  // of "true" is a string and not a boolean, so it doesn't switch the option on and the two
  // matches are still refused.
  const std::vector<Case> cases = {
      {Json::object(), "missing \u201cpath\u201d"},
      {{{"path", "sections/two.liquid"}, {"new", "x"}}, "missing \u201cold\u201d"},
      {{{"path", "sections/two.liquid"}, {"old", "a"}}, "missing \u201cnew\u201d"},
      {{{"path", 5}, {"old", ""}, {"new", "x"}}, "missing \u201cpath\u201d"},
      {{{"path", "assets/logo.png"}, {"old", ""}, {"new", "x"}},
       "\u201cold\u201d is empty; use write_file to create files"},
      {{{"path", "assets/logo.png"}, {"old", "p"}, {"new", "x"}},
       "Can't write .png files; theme text files only (liquid, json, css, js, svg, txt)."},
      {{{"path", "sections/none.liquid"}, {"old", "a"}, {"new", "x"}},
       "sections/none.liquid doesn't exist or isn't text; read it first"},
      {{{"path", "sections"}, {"old", "a"}, {"new", "x"}},
       "Can't write . files; theme text files only (liquid, json, css, js, svg, txt)."},
      {{{"path", "snippets/latin1.liquid"}, {"old", "caf"}, {"new", "x"}},
       "snippets/latin1.liquid doesn't exist or isn't text; read it first"},
      {{{"path", " sections/two.liquid"}, {"old", "c"}, {"new", "x"}},
       "The text to replace wasn't found in  sections/two.liquid. Read the file again and copy it exactly."},
      {{{"path", "sections/two.liquid"}, {"old", "a"}, {"new", "x"}},
       "The text appears 2 times in sections/two.liquid. Include more surrounding lines, or set replace_all."},
      {{{"path", "sections/two.liquid"}, {"old", "a"}, {"new", "x"}, {"replace_all", "true"}},
       "The text appears 2 times in sections/two.liquid. Include more surrounding lines, or set replace_all."},
  };
  for (const auto& c : cases) {
    const auto output = call(root(), "edit_file", c.arguments);
    EXPECT_FALSE(output.ok) << c.arguments.dump();
    EXPECT_EQ(output.text, c.text) << c.arguments.dump();
  }
  // Checked once after all rows: none of the refused edits may have changed the file.
  EXPECT_EQ(read_text(root() / "sections/two.liquid"), "a b a\n");
}

TEST_F(WriteTools, EditReplacesOnceOrEverywhereKeepingOtherBytes) {
  // The three "x" are separated by a line break and a tab, so the result shows that only the
  // matches change and the whitespace around them stays.
  write_text(root() / "snippets/x.liquid", "one\r\nx\r\n  x\tx\r\n");
  auto all =
      call(root(), "edit_file", {{"path", "snippets/x.liquid"}, {"old", "x"}, {"new", "yy"}, {"replace_all", true}});
  EXPECT_TRUE(all.ok);
  EXPECT_EQ(all.text, "Edited snippets/x.liquid (3 replacements).");
  EXPECT_EQ(read_text(root() / "snippets/x.liquid"), "one\r\nyy\r\n  yy\tyy\r\n");

  // The file is CRLF throughout, so the new line break is written as CRLF too.
  auto once = call(root(), "edit_file", {{"path", "snippets/x.liquid"}, {"old", "one\r\n"}, {"new", "two\n"}});
  // Here `old` brings its own CR and `new` doesn't, so `new` is converted even when `old` already
  // matches byte for byte.
  EXPECT_TRUE(once.ok);
  EXPECT_EQ(once.text, "Edited snippets/x.liquid (1 replacement).");
  EXPECT_EQ(read_text(root() / "snippets/x.liquid"), "two\r\nyy\r\n  yy\tyy\r\n");

  // An edit whose `old` and `new` are equal counts as a save without changes, not as an error.
  auto same = call(root(), "edit_file", {{"path", "snippets/x.liquid"}, {"old", "two"}, {"new", "two"}});
  EXPECT_TRUE(same.ok);
  EXPECT_EQ(same.text, "Saved snippets/x.liquid again (no changes), so the preview uploads it again.");
}

TEST_F(WriteTools, EditsAcrossLinesOfACrlfFileKeepItCrlf) {
  // read_file shows the lines without their CR, so the model's `old` has "\n" alone.
  write_text(root() / "sections/crlf.liquid", "<div>\r\n  <p>Hi</p>\r\n</div>\r\n");
  // Both line breaks in `new` must come out as CRLF, including the one that has no counterpart in
  // `old`.
  auto edited = call(root(), "edit_file",
                     {{"path", "sections/crlf.liquid"},
                      {"old", "<div>\n  <p>Hi</p>"},
                      {"new", "<div>\n  <h2>Hi</h2>\n  <p>There</p>"}});
  EXPECT_TRUE(edited.ok) << edited.text;
  EXPECT_EQ(read_text(root() / "sections/crlf.liquid"), "<div>\r\n  <h2>Hi</h2>\r\n  <p>There</p>\r\n</div>\r\n");

  // A file with bare line feeds is matched byte for byte, as before.
  write_text(root() / "sections/mixed.liquid", "a\r\nb\nc\r\n");
  // The line feed after "b" is bare, so the file isn't CRLF throughout and `old` isn't converted;
  // "a\nb" then doesn't match "a\r\nb" and the edit is refused.
  auto mixed = call(root(), "edit_file", {{"path", "sections/mixed.liquid"}, {"old", "a\nb"}, {"new", "x"}});
  EXPECT_FALSE(mixed.ok);
  EXPECT_EQ(read_text(root() / "sections/mixed.liquid"), "a\r\nb\nc\r\n");
}

// A save that fails half-way (here: the file size limit of a child process)
// leaves the old file whole, and a save keeps the file's mode.
TEST_F(WriteTools, AFailedWriteLeavesTheOldFileWhole) {
  const auto file = root() / "sections/hero.liquid";
  // Set before the saves so that the last check can tell a kept mode from a default one.
  fs::permissions(file, fs::perms(0640));
  // Far above the 4096 bytes the child may write, so each tool's write has to fail part of the
  // way.
  const std::string big(200000, 'x');
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
           {"write_file", {{"path", "sections/hero.liquid"}, {"content", big}}},
           {"edit_file", {{"path", "sections/hero.liquid"}, {"old", "old hero"}, {"new", big}}}}) {
    // The limit applies to a whole process, and a lowered hard limit can't normally be raised
    // again, so it's set in a child and the parent keeps writing freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = 4096;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // The child reports through its exit code: 0 when the tool failed as it should, 1 when it
      // claimed success. Leaving with _exit skips destructors and exit handlers, so the child
      // doesn't clean up things that belong to the parent.
      const auto output = call(root(), tool, arguments);
      ::_exit(output.ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal doesn't count as the expected failure; it must have exited by
    // itself with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool << " should have failed in the child";
    EXPECT_EQ(read_text(file), "old hero\n") << tool << " must not leave a cut file";
  }
  // Nothing is left behind beside it.
  std::vector<std::string> names;
  // Looks for leftovers such as a half-written temporary file; only hero.liquid may be in the
  // folder.
  for (const auto& entry : fs::directory_iterator(root() / "sections")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"hero.liquid"});

  auto saved = call(root(), "write_file", {{"path", "sections/hero.liquid"}, {"content", "new hero\n"}});
  EXPECT_TRUE(saved.ok) << saved.text;
  // The mask leaves just the nine read, write and execute bits to compare.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
}

// The tools that rewrite files other than the one named (a page template,
// every page holding a type, the other languages) replace each whole too:
// cut off by the file size limit in a child, every file stays as it was;
// without the limit the same call goes through, so the failure was the write.
TEST(RewritingTools, AFailedWriteLeavesEveryFileWhole) {
  const std::string pad(6000, 'x');  // each rewritten file outgrows the limit
  // Both sections offer the same two text settings, so the banner placed in the template below
  // uses only settings its schema knows.
  const auto schema = [](const std::string& name) {
    return "<div></div>\n{% schema %}\n{\"name\": \"" + name +
           "\", \"settings\": [{\"type\": \"text\", \"id\": \"colour\", \"label\": \"Colour\"}, "
           "{\"type\": \"text\", \"id\": \"note\", \"label\": \"Note\"}]}\n{% endschema %}\n";
  };
  // Each row holds the tool, its arguments and the file to watch. The watched file is one the
  // arguments don't name directly: set_translations is given the English file, but the padded
  // French one is what outgrows the limit.
  const std::vector<std::tuple<std::string, Json, std::string>> rows = {
      {"add_section", {{"page", "index"}, {"type", "plain"}}, "templates/index.json"},
      {"update_settings", {{"type", "banner"}, {"setting", "colour"}, {"value", "red"}}, "templates/index.json"},
      {"set_translations",
       {{"path", "locales/en.default.json"}, {"entries", {{"general.hello", "Hello"}}}},
       "locales/fr.json"},
  };
  // A new folder for each row, because the last call in the loop really changes the files.
  for (const auto& [tool, arguments, watched] : rows) {
    TempDir dir;
    write_tree(dir.path(), {{"sections/plain.liquid", schema("Plain")},
                            {"sections/banner.liquid", schema("Banner")},
                            {"templates/index.json",
                             "{\"sections\": {\"hero\": {\"type\": \"banner\", \"settings\": {\"colour\": \"blue\", "
                             "\"note\": \"" +
                                 pad + "\"}}}, \"order\": [\"hero\"]}\n"},
                            {"locales/en.default.json", "{\"general\": {}}\n"},
                            {"locales/fr.json", "{\"general\": {\"note\": \"" + pad + "\"}}\n"}});
    // Read before the fork, so the child and the later successful call are both compared with the
    // same starting text.
    const auto before = read_text(dir.path() / watched);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = 4096;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::_exit(call(dir.path(), tool, arguments).ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool << " should have failed in the child";
    EXPECT_EQ(read_text(dir.path() / watched), before) << tool << " must not leave a cut file";
    // The English file is small enough to fit under the limit, so its own write could succeed. It
    // must still be unchanged when the French one fails, or the languages would be left out of
    // step.
    EXPECT_EQ(read_text(dir.path() / "locales/en.default.json"), "{\"general\": {}}\n") << tool;

    const auto output = call(dir.path(), tool, arguments);
    EXPECT_TRUE(output.ok) << tool << ": " << output.text;
    // The watched file has to change now; otherwise the unchanged file after the child would prove
    // nothing.
    EXPECT_NE(read_text(dir.path() / watched), before) << tool;
  }
}

// A FIFO (or anything but a regular file) at a theme path is refused at
// once rather than waited on.
TEST_F(WriteTools, AFifoAtAThemePathIsRefusedWithoutBlocking) {
  // Nobody holds the other end of this pipe, so an ordinary open for reading or writing would wait
  // forever.
  ASSERT_EQ(::mkfifo((root() / "sections/pipe.liquid").c_str(), 0644), 0);
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
           {"edit_file", {{"path", "sections/pipe.liquid"}, {"old", "a"}, {"new", "b"}}},
           {"write_file", {{"path", "sections/pipe.liquid"}, {"content", "x"}}},
           {"read_file", {{"path", "sections/pipe.liquid"}}},
           {"delete_file", {{"path", "sections/pipe.liquid"}}},
           {"add_section", {{"page", "index"}, {"type", "pipe"}}}}) {
    // Run apart, so a blocked call fails the test instead of hanging it.
    auto running = std::async(std::launch::async,
                              [&, tool = tool, arguments = arguments] { return call(root(), tool, arguments); });
    // Thirty seconds is only an upper bound; a correct call answers at once, so a passing run
    // isn't slowed.
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << tool << " blocked on a FIFO";
      // Both ends at once, so the blocked call can return and the test end.
      const int both = ::open((root() / "sections/pipe.liquid").c_str(), O_RDWR | O_NONBLOCK);
      // The pipe is held open until the call has returned. Waiting here is needed in any case,
      // because the destructor of a future from std::async blocks until its task ends.
      running.wait();
      if (both >= 0) ::close(both);
      // The failure is already recorded, so the reply of the late call isn't looked at.
      continue;
    }
    EXPECT_FALSE(running.get().ok) << tool;
  }
  // Shows that write_file didn't replace the pipe with a regular file and delete_file didn't
  // remove it.
  EXPECT_TRUE(fs::is_fifo(root() / "sections/pipe.liquid"));
}

TEST_F(WriteTools, EditSizeLimit) {
  // With "tail" added the file is exactly at the limit, and the replacement has the same four
  // bytes, so a file of the largest size can still be edited.
  std::string exact(MAX_THEME_FILE_BYTES - 4, 'a');
  exact += "tail";
  write_text(root() / "assets/exact.css", exact);
  auto edited = call(root(), "edit_file", {{"path", "assets/exact.css"}, {"old", "tail"}, {"new", "end!"}});
  EXPECT_TRUE(edited.ok) << edited.text;
  EXPECT_TRUE(read_text(root() / "assets/exact.css").ends_with("end!"));

  // "a" occurs two million times here, yet the reply is about the size, so the size is checked
  // before the matches are counted.
  const std::string big(2000000, 'a');
  write_text(root() / "assets/big.css", big);
  auto refused = call(root(), "edit_file", {{"path", "assets/big.css"}, {"old", "a"}, {"new", "b"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "assets/big.css is too large to edit here (over 1 MB).");
  EXPECT_EQ(fs::file_size(root() / "assets/big.css"), big.size());
}

// --- delete_file ---

TEST_F(WriteTools, Deletes) {
  // Not text and not a type the write tools accept; deleting has no such restriction.
  write_text(root() / "assets/photo.jpg", "\xff\xd8\xff");
  auto photo = call(root(), "delete_file", {{"path", "assets/photo.jpg"}});
  EXPECT_TRUE(photo.ok);
  EXPECT_EQ(photo.text, "Deleted assets/photo.jpg.");
  EXPECT_FALSE(fs::exists(root() / "assets/photo.jpg"));
  // The photo was the only file in assets, and the emptied folder stays.
  EXPECT_TRUE(fs::is_directory(root() / "assets"));

  // A folder is answered as if it didn't exist, so delete_file never removes a directory here. For
  // the path outside the theme, the expected text is taken from edit_file, which ties both tools
  // to the same refusal without spelling it out.
  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::object(), "missing \u201cpath\u201d"},
      {{{"path", "sections"}}, "sections doesn't exist"},
      {{{"path", "sections/gone.liquid"}}, "sections/gone.liquid doesn't exist"},
      {{{"path", "../outside.txt"}},
       call(root(), "edit_file", {{"path", "../outside.txt"}, {"old", "a"}, {"new", "b"}}).text},
  };
  for (const auto& [arguments, text] : refusals) {
    const auto output = call(root(), "delete_file", arguments);
    EXPECT_FALSE(output.ok);
    EXPECT_EQ(output.text, text);
  }
}

TEST_F(WriteTools, LinksAreNeverWrittenThrough) {
  // A second folder outside the theme. The starting tree has no snippets folder, so a link to this
  // one can take its place.
  TempDir outside;
  write_text(outside / "target.liquid", "outside\n");
  fs::create_directory_symlink(outside.path(), root() / "snippets");
  // The last part of the path is a regular file and only its parent is a link, so looking at the
  // file alone wouldn't be enough.
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
           {"write_file", {{"path", "snippets/target.liquid"}, {"content", "x"}}},
           {"edit_file", {{"path", "snippets/target.liquid"}, {"old", "outside"}, {"new", "x"}}},
           {"delete_file", {{"path", "snippets/target.liquid"}}}}) {
    const auto output = call(root(), tool, arguments);
    EXPECT_FALSE(output.ok) << tool;
    // The reply must mention the link; a refusal for another reason, such as a missing file, would
    // not pass.
    EXPECT_NE(output.text.find("link"), std::string::npos) << output.text;
  }
  EXPECT_EQ(read_text(outside / "target.liquid"), "outside\n");
}

}  // namespace
}  // namespace quillmere::agent::tools
