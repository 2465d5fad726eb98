/*
 * Rebuilds the items of a chat view from stored messages and checks the plain words used for tools
 * and paths. chat_to_display_items goes through the history in order: user messages are cleaned or
 * skipped as the program's own notes, and assistant messages give their text followed by one item
 * for each tool call. Those items get their name from tool_display_name and their summary from
 * tool_call_summary, which are also tested alone. The small builders at the top make messages in
 * the stored form and items in the expected form.
 */
#include "quillmere/agent/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/text/json.h"

namespace quillmere::agent {
namespace {

using Json = nlohmann::json;

// The content can be any JSON value, because the tests also pass a list of parts or a bare number.
Json user(Json content) { return {{"role", "user"}, {"content", std::move(content)}}; }

// A null for the arguments leaves the key out, which isn't the same as sending an empty text. The
// id is JSON too, so that a test can use a number or a null. Most callers pass the arguments as a
// text holding JSON, which is the form the history keeps.
Json call(Json id, std::string name, Json arguments) {
  Json function = {{"name", std::move(name)}};
  if (!arguments.is_null()) function["arguments"] = std::move(arguments);
  return {{"id", std::move(id)}, {"type", "function"}, {"function", std::move(function)}};
}

// The tool_calls key is left out when there are no calls, so that a plain answer has no empty
// list.
Json assistant(Json content, std::vector<Json> calls = {}) {
  Json message = {{"role", "assistant"}, {"content", std::move(content)}};
  if (!calls.empty()) message["tool_calls"] = calls;
  return message;
}

Json user_item(std::string text) { return {{"kind", "user"}, {"text", std::move(text)}}; }
// Text from the history is finished, so an item built from it is expected not to be streaming.
Json assistant_item(std::string text) {
  return {{"kind", "assistant"}, {"text", std::move(text)}, {"streaming", false}};
}
// A rebuilt call is expected to be ok even when the history holds no result for it, as with c9
// further down.
Json tool_item(Json id, std::string name, std::string summary) {
  return {{"kind", "tool"},
          {"id", std::move(id)},
          {"name", std::move(name)},
          {"summary", std::move(summary)},
          {"ok", true}};
}

// A note about changed files that can stand in front of the merchant's own words in the same
// message. It ends with a line feed, and the cases add the marker or plain words after it.
const std::string kChangeNote =
    "[Quillmere] Project changes since the project details in your instructions were written (these are current):\n"
    "- sections/header.liquid changed\n";

// The text is trimmed at both ends, and the calls come after it in the order they were made. The
// two tool results give no items of their own, so five messages become five items by way of two
// calls.
TEST(ChatToDisplayItems, RebuildsAChatFromItsHistory) {
  const std::vector<Json> history = {
      user("Make the header sticky"),
      assistant("  I'll look at the header first.\n",
                {call("c1", "read_file", R"({"path":"sections/header.liquid"})"),
                 call("c2", "edit_file", R"({"path":"sections/header.liquid","old":"a","new":"b"})")}),
      {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "file text"}},
      {{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "Edited"}},
      assistant("Done: the header now stays at the top."),
  };
  const std::vector<Json> expected = {
      user_item("Make the header sticky"),
      assistant_item("I'll look at the header first."),
      tool_item("c1", "Read", "sections/header.liquid"),
      tool_item("c2", "Edit", "sections/header.liquid"),
      assistant_item("Done: the header now stays at the top."),
  };
  EXPECT_EQ(chat_to_display_items(history), expected);
}

// What the program put around the merchant's words must go, while the words themselves stay as
// they were typed, even where they look like one of the program's own markers.
TEST(ChatToDisplayItems, CleansTheMerchantsMessages) {
  struct Case {
    const char* name;
    Json content;
    std::string text;
  };
  // A note in front is cut through the first marker, so a second marker counts as the merchant's
  // text. Without a marker, or without a note before it, nothing is cut. Context, attached files
  // and image lists are dropped as blocks between blank lines. This is why a file with a blank
  // line inside leaves its second half, "second</attached_file>", behind. A message with nothing
  // but context still gives an item, with empty text.
  const std::vector<Case> cases = {
      {"ChangeNoteWithMarker", kChangeNote + "\n\n[The merchant's new message]\nMake it blue", "Make it blue"},
      {"LastChangeNoteWithMarker",
       "[Quillmere] Last change: header.\n\n[The merchant's new message]\nNow the footer\n\n[The merchant's new "
       "message]\nx",
       "Now the footer\n\n[The merchant's new message]\nx"},
      {"ChangeNoteWithoutMarker", kChangeNote + "Make it blue", kChangeNote + "Make it blue"},
      {"MarkerWithoutNote", "Hi\n\n[The merchant's new message]\nthere", "Hi\n\n[The merchant's new message]\nthere"},
      {"ContextAndAttachedFile",
       "Context: the merchant is on the Home page.\n\nAdd a banner\n\n<attached_file "
       "name=\"a.txt\">\nhello</attached_file>",
       "Add a banner"},
      {"BlankLineInsideAttachedFile", "Add this\n\n<attached_file name=\"a.txt\">\nfirst\n\nsecond</attached_file>",
       "Add this\n\nsecond</attached_file>"},
      {"OnlyContext", "Context: the merchant picked the header.", ""},
      {"AttachedImagesList", "Match this design\n\n[Attached images: design.png]", "Match this design"},
      {"PartsJoinedByLineFeed",
       Json::array({{{"type", "text"}, {"text", "First"}},
                    {{"type", "image_url"}, {"image_url", {{"url", "data:x"}}}},
                    {{"type", "text"}, {"text", "second"}}}),
       "First\nsecond"},
  };
  for (const auto& c : cases) {
    // Each message goes in as a history of its own, and the case name tells which one failed.
    EXPECT_EQ(chat_to_display_items(std::vector<Json>{user(c.content)}), std::vector<Json>{user_item(c.text)})
        << c.name;
  }
}

// One item is left from ten messages. Notes by the program, system and tool messages, user content
// that is missing or isn't text, and entries that aren't messages at all are passed over without
// an error.
TEST(ChatToDisplayItems, SkipsAppNotesResultsAndOddShapes) {
  const std::vector<Json> history = {
      user("[Quillmere] These parts of the plan aren't done yet: p2"),
      user(Json::array({{{"type", "text"}, {"text", "[Quillmere] Playbook for this request"}}})),
      user(42),
      {{"role", "user"}},
      {{"role", "system"}, {"content", "You are..."}},
      {{"role", "tool"}, {"content", "result"}},
      "not an object",
      {{"content", "no role"}},
      // White space only: no assistant item, but its calls still show.
      assistant(" \n\t ", {call("c9", "list_files", Json())}),
      // Content given as parts shows no text.
      assistant(Json::array({{{"type", "text"}, {"text", "hidden"}}})),
  };
  // The call has no arguments, so the summary falls back on "theme".
  EXPECT_EQ(chat_to_display_items(history), std::vector<Json>{tool_item("c9", "Glob", "theme")});
}

TEST(ChatToDisplayItems, ToolItemsFallBackWhenArgumentsDoNotRead) {
  // The arguments are, in order, broken JSON, valid JSON that isn't an object, JSON that was cut
  // short and a number. The last entry isn't a call at all. The history can hold any of these, and
  // the rest of the chat must still be shown.
  const std::vector<Json> history = {assistant("", {call("a", "list_files", "{not json"),
                                                    call(7, "view_preview", "[1]"),
                                                    call(Json(), "write_file", "{\"path\":"),
                                                    {{"function", {{"name", "find_labels"}, {"arguments", 5}}}},
                                                    "not a call"})};
  // Every call keeps its place and its id as given, here the number 7 and otherwise null when
  // there is none. Unreadable arguments count as missing, so each tool falls back on its own
  // default: "theme", "current page", "labels: " or nothing. The entry that isn't a call becomes a
  // plain "Tool".
  const std::vector<Json> expected = {
      tool_item("a", "Glob", "theme"),        tool_item(7, "Preview", "current page"), tool_item(nullptr, "Write", ""),
      tool_item(nullptr, "Grep", "labels: "), tool_item(nullptr, "Tool", ""),
  };
  EXPECT_EQ(chat_to_display_items(history), expected);
}

// The text must open with the whole tag, closing bracket included, and with nothing in front. The
// two kinds of context note open with the tag as well but aren't app notes, because the merchant's
// words can follow them in the same message.
TEST(IsAppNote, TellsTheProgramsNotesFromMerchantMessages) {
  EXPECT_TRUE(is_app_note(user("[Quillmere]")));
  EXPECT_TRUE(is_app_note(user("[Quillmere] Reading limit reached")));
  // The text of the first part decides, and the odd second entry does no harm. A bare string in
  // the list, as tested below, isn't read as a part.
  EXPECT_TRUE(is_app_note(user(Json::array({{{"type", "text"}, {"text", "[Quillmere] note"}}, "x"}))));
  EXPECT_FALSE(is_app_note(user("[Quillmere")));
  EXPECT_FALSE(is_app_note(user(" [Quillmere] leading blank")));
  EXPECT_FALSE(is_app_note(user(kChangeNote + "words")));
  EXPECT_FALSE(is_app_note(user("[Quillmere] Last change: the header")));
  EXPECT_FALSE(is_app_note(user(Json::array({"[Quillmere] not a part object"}))));
  EXPECT_FALSE(is_app_note(Json("[Quillmere] not a message")));
}

// The openings are compared to the last character. "Last change:" needs its blank, and the longer
// one needs its line feed.
TEST(StartsWithContextNote, RecognisesBothOpenings) {
  const std::string opening =
      "[Quillmere] Project changes since the project details in your instructions were written (these are current):\n";
  EXPECT_TRUE(starts_with_context_note("[Quillmere] Last change: "));
  EXPECT_TRUE(starts_with_context_note("[Quillmere] Last change: x"));
  EXPECT_TRUE(starts_with_context_note(opening));
  EXPECT_FALSE(starts_with_context_note("[Quillmere] Last change:x"));
  EXPECT_FALSE(starts_with_context_note("[quillmere] Last change: x"));
  // Swaps the closing line feed for " x". The words are still complete, but the text no longer
  // counts as a context note.
  EXPECT_FALSE(starts_with_context_note(opening.substr(0, opening.size() - 1) + " x"));
  // Text that has no note in front comes back as it is.
  EXPECT_EQ(merchant_message_text("plain words"), "plain words");
}

// Several tools share one name, such as "Grep" for the three that look things up. Tools without an
// entry of their own, unknown names and a different case all end up as "Tool".
TEST(ToolDisplayName, NamesEveryTool) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"read_file", "Read"},
      {"list_files", "Glob"},
      {"search", "Grep"},
      {"find_labels", "Grep"},
      {"find_setting", "Grep"},
      {"edit_file", "Edit"},
      {"add_section", "Edit"},
      {"update_settings", "Edit"},
      {"set_translations", "Edit"},
      {"write_file", "Write"},
      {"save_image", "Write"},
      {"delete_file", "Delete"},
      {"find_image", "Photos"},
      {"use_image", "Photos"},
      {"remember", "Note"},
      {"search_docs", "Shopify docs"},
      {"theme_check", "Theme Check"},
      {"view_preview", "Preview"},
      {"ask_user", "Tool"},
      {"read_store_data", "Tool"},
      {"", "Tool"},
      {"Read_file", "Tool"},
  };
  // The tool is added to the message because many rows expect the same name, which alone wouldn't
  // tell them apart.
  for (const auto& [tool, name] : table) EXPECT_EQ(tool_display_name(tool), name) << tool;
}

// A text argument is used even when it is empty, and the default steps in for a missing one or one
// of the wrong type. For list_files, "" stays "" while the number 1 gives "theme".
TEST(ToolCallSummary, SummarisesEveryTool) {
  struct Case {
    std::string tool;
    Json arguments;
    std::string summary;
  };
  // A note of 300 characters is cut to 240. Labels that aren't text are skipped, so the 5 between
  // two labels leaves no gap. A section type becomes words without a capital, "image-banner" to
  // "image banner", and a page that is missing or isn't text means the home page. Doubled folders
  // and endings are taken off, so "templates/templates/page.about.json.json" gives "Page about
  // page". Tools with no rule of their own show their path if they have one.
  const std::vector<Case> table = {
      {"search", {{"query", "announcement"}}, "announcement"},
      {"find_image", {{"query", "beach"}}, "beach"},
      {"search_docs", {{"query", "section schema"}}, "section schema"},
      {"find_setting", {{"query", 3}}, ""},
      {"remember", {{"note", std::string(300, 'n')}}, std::string(240, 'n')},
      {"use_image", {{"path", "x"}}, "placed a photo"},
      {"list_files", {{"folder", "sections"}}, "sections"},
      {"list_files", {{"folder", ""}}, ""},
      {"list_files", {{"folder", 1}}, "theme"},
      {"theme_check", Json::object(), "whole theme"},
      {"view_preview", {{"path", "/products/x"}}, "/products/x"},
      {"view_preview", {{"path", ""}}, ""},
      {"view_preview", Json(), "current page"},
      {"find_labels", {{"labels", {"Add to cart", 5, "Sold out"}}}, "labels: Add to cart, Sold out"},
      {"find_labels", {{"labels", "Add to cart"}}, "labels: "},
      {"add_section", {{"type", "image-banner"}}, "image banner section on Home page layout"},
      {"add_section",
       {{"type", "image-banner"}, {"page", "templates/product.json"}},
       "image banner section on Product page layout"},
      {"add_section",
       {{"type", "rich_text"}, {"page", "templates/templates/page.about.json.json"}},
       "rich text section on Page about page layout"},
      {"add_section", {{"type", "multicolumn"}, {"page", 4}}, "multicolumn section on Home page layout"},
      {"update_settings",
       {{"setting", "color_scheme"}, {"type", "image-banner"}},
       "color scheme on every image banner"},
      {"update_settings", {{"setting", "__hidden-one"}, {"type", "_blocks"}}, "hidden one on every blocks"},
      {"read_file", {{"path", "sections/header.liquid"}}, "sections/header.liquid"},
      {"edit_file", {{"path", "a"}}, "a"},
      {"write_file", Json(), ""},
      {"delete_file", {{"path", 3}}, ""},
      {"save_image", {{"path", "assets/logo.png"}}, "assets/logo.png"},
      {"set_translations", {{"path", "locales/en.default.json"}}, "locales/en.default.json"},
      {"ask_user", {{"path", "p"}, {"question", "q"}}, "p"},
      {"read_store_data", {{"query", "q"}}, ""},
  };
  for (const auto& c : table) {
    // The arguments go into the message too, since many rows are for the same tool.
    EXPECT_EQ(tool_call_summary(c.tool, c.arguments), c.summary) << c.tool << " " << c.arguments.dump();
  }
}

// The folder picks the kind of thing and the file name supplies the words. Where no rule fits, as
// with config/markets.json, the path itself comes back, without any "./" at its start.
TEST(DescribePath, PutsThemePathsInPlainWords) {
  // Names lose their ending and any "-group", even when it is doubled. In the locales folder
  // ".schema" makes it editor labels rather than store text, and ".default" is dropped so that the
  // language is left. The template index is the home page with or without ".json". The last row
  // needs a capital for a letter outside ASCII.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"assets/base.css", "the file base.css"},
      {"layout/theme.liquid", "the Theme layout"},
      {"layout/password.liquid", "the Password layout"},
      {"snippets/card-product.liquid", "the Card product snippet"},
      {"blocks/_product-card.liquid", "the Product card block"},
      {"sections/header-group.json", "the Header area"},
      {"sections/footer-group-group.json", "the Footer area"},
      {"sections/image-banner.liquid", "the Image banner section"},
      {"templates/index.json", "the Home page layout"},
      {"templates/product.json", "the Product page layout"},
      {"templates/page.about.json", "the Page about page layout"},
      {"config/settings_schema.json", "the theme settings options"},
      {"config/settings_data.json", "the theme settings"},
      {"config/markets.json", "config/markets.json"},
      {"locales/en.default.schema.json", "the editor labels (en)"},
      {"locales/fr.schema.json", "the editor labels (fr)"},
      {"locales/en.default.json", "the store text (en)"},
      {"locales/de.json", "the store text (de)"},
      {"AGENTS.md", "AGENTS.md"},
      {"./AGENTS.md", "AGENTS.md"},
      {"././sections/x.liquid", "the X section"},
      {"templates/index", "the Home page layout"},
      {"other/thing.txt", "other/thing.txt"},
      {"sections/\u00e9t\u00e9.liquid", "the \u00c9t\u00e9 section"},
  };
  for (const auto& [path, words] : table) EXPECT_EQ(describe_path(path), words) << path;
}

// Hyphens, underscores and dots become blanks, and those at the ends go away, so a name made of
// nothing else comes out empty. Just the first letter is raised.
TEST(HumanizeName, MakesWordsOfAFileStem) {
  // The last row shows that a capital can take more room than the small letter: one sharp s
  // becomes two letters, so the code can't swap characters in place.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"image-banner", "Image banner"},
      {"main_product.v2", "Main product v2"},
      {"--x--", "X"},
      {"", ""},
      {"-_.", ""},
      {"\u00dfig", "SSig"},
  };
  for (const auto& [name, words] : table) EXPECT_EQ(humanize_name(name), words) << name;
}

// A text of exactly 4000 characters stays whole. One more and the cut shows, with a line that
// counts what is left out, here 1.
TEST(CutTextArg, KeepsFourThousandCharactersAndCountsTheRest) {
  const std::string exact(4000, 'a');
  EXPECT_EQ(cut_text_arg({{"new", exact}}, "new"), exact);
  EXPECT_EQ(cut_text_arg({{"new", exact + "b"}}, "new"), exact + "\n\u2026 1 more characters not shown here");

  std::string wide;
  // Each of these characters takes four bytes in UTF-8, so 4010 of them make 16040 bytes. A limit
  // counted in bytes would cut after the first thousand.
  for (int i = 0; i < 4010; ++i) wide += "\U0001F600";
  const auto cut = cut_text_arg({{"content", wide}}, "content");
  // The first 4000 characters are 16000 bytes, and the 10 left over are counted as characters, not
  // as 40 bytes. The cut falls between two characters, so the text stays valid UTF-8.
  EXPECT_EQ(cut, wide.substr(0, 16000) + "\n\u2026 10 more characters not shown here");

  // A number, a missing key and arguments that aren't an object all give an empty text, without
  // the line about hidden characters.
  EXPECT_EQ(cut_text_arg({{"new", 5}}, "new"), "");
  EXPECT_EQ(cut_text_arg({{"new", "x"}}, "old"), "");
  EXPECT_EQ(cut_text_arg(Json("x"), "new"), "");
}

}  // namespace
}  // namespace quillmere::agent
