/*
 * Table-driven checks of the module's text helpers: cleaning the CLI's terminal output,
 * normalising a store's domain, and wording errors for the merchant. Nothing is started or
 * written, so the tests are independent of each other. Each one feeds fixed inputs to a function
 * and compares the outcome, with separate tables for the domains that are accepted and refused.
 */
#include <gtest/gtest.h>

#include "quillmere/shopify/cli_text.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/store_domain.h"

namespace quillmere::shopify {
namespace {

TEST(StripAnsi, RemovesEscapeSequencesOnly) {
  // An unfinished sequence swallows the rest of the text, so "cut ESC[31" leaves "cut ". The
  // literal around "7b" is split because a hex escape takes as many hex digits as follow, and
  // "\x1b7b" would be read as a single escape. After a bare ESC the whole character goes, which
  // for "é" means both of its UTF-8 bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain\r\n\ttext\a", "plain\r\n\ttext\a"},
      {"\x1b[31mred\x1b[0m and \x1b[1;32;40mgreen\x1b[m", "red and green"},
      {"\x1b]8;;https://x.test\x07link\x1b]8;;\x07", "link"},
      {"\x1b]8;;https://x.test\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]0;title\x1b\x1b\\after", "after"},  // ESC ESC "\" ends it
      {"\x1b]0;title\x1b\aafter", "after"},      // ESC BEL ends it
      {"\x1b]0;ti\x1bxtle\aafter", "after"},     // another ESC pair inside is dropped
      {"\x1b(B", "B"},
      {"a\x1b"
       "7b",
       "ab"},
      {"a\x1bé", "a"},  // ESC and the whole character after it
      {"end\x1b", "end"},
      {"cut \x1b[31", "cut "},
      {"cut \x1b]8;;never ends", "cut "},
      {"ünïcode \x1b[2K│ box", "ünïcode │ box"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_ansi(input), expected) << input;
}

TEST(IsCliDecoration, WhiteSpaceAndTheCliFrames) {
  for (char32_t c :
       {U' ', U'\t', U'\n', U'\r', U'\u00A0', U'\u2003', U'\u3000', U'│', U'╭', U'╮', U'╰', U'╯', U'─', U'┃', U'━'}) {
    EXPECT_TRUE(is_cli_decoration(c)) << static_cast<std::uint32_t>(c);
  }
  // Near misses that must count as content: the ASCII dash and bar, box characters from other
  // frame styles, and U+200B, which Unicode doesn't class as white space despite its name.
  for (char32_t c : {U'a', U'-', U'|', U'═', U'┌', U'\u200B', U'0'}) {
    EXPECT_FALSE(is_cli_decoration(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(NormalizeStoreDomain, AcceptsWhatMerchantsType) {
  const std::string handle60(60, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  HTTPS://My-Shop.MyShopify.com/admin/themes \n", "my-shop.myshopify.com"},
      {"my-shop", "my-shop.myshopify.com"},
      {"\u3000shop1\u00A0", "shop1.myshopify.com"},
      {"https://https://shop.myshopify.com", "shop.myshopify.com"},
      {"http://http://shop", "shop.myshopify.com"},
      {"https://http://shop", "shop.myshopify.com"},
      {"9shop-", "9shop-.myshopify.com"},
      {handle60, handle60 + ".myshopify.com"},
      {"shop.myshopify.com.myshopify.com", "invalid"},  // the ending goes once only
  };
  for (const auto& [input, expected] : cases) {
    auto domain = normalize_store_domain(input);
    if (expected == "invalid") {
      EXPECT_FALSE(domain) << input;
    } else {
      // "invalid" has no myshopify.com ending and so can't equal an expected domain. An unexpected
      // refusal therefore shows up as a failed comparison, not as access to a missing value.
      EXPECT_EQ(domain.value_or("invalid"), expected) << input;
    }
  }
}

TEST(NormalizeStoreDomain, RejectsEverythingElse) {
  for (const std::string& input : std::vector<std::string>{
           "", "   ", ".myshopify.com", "-shop", "my_shop", "my.shop", std::string(61, 'a'), "shop.example.com",
           "http://https://shop.myshopify.com", "shöp", "sh op", "https://", "/shop"}) {
    auto domain = normalize_store_domain(input);
    ASSERT_FALSE(domain) << input;
    // Checks the kind of error held in the variant, not its wording, which the message test
    // covers.
    EXPECT_TRUE(std::holds_alternative<InvalidStore>(domain.error())) << input;
  }
}

TEST(ShopifyErrorMessage, ReadsAsTheMerchantSeesIt) {
  // Other carries a system error code, and its text is the system's own description. The remaining
  // kinds use fixed sentences, with the folder name or the command and its detail filled in where
  // the error carries them.
  const std::vector<std::pair<ShopifyError, std::string>> cases = {
      {InvalidProjectName{}, "Project names use lowercase letters, numbers and dashes (max 63)."},
      {InvalidStore{}, "Enter the store's myshopify.com domain, e.g. your-store.myshopify.com"},
      {FolderExists{"summer-sale"}, "A folder named summer-sale already exists. Choose another project name."},
      {CommandFailed{"Theme push", "no access"}, "Theme push failed: no access"},
      {Other{std::make_error_code(std::errc::permission_denied)}, "Permission denied"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(shopify_error_message(error), text);
}

}  // namespace
}  // namespace quillmere::shopify
