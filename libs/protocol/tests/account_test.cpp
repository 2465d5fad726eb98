/*
 * Pins the exact JSON text of an account status: members in fixed order, no white space, absent
 * texts written as null rather than left out, and curly quotes kept unescaped.
 */
#include <gtest/gtest.h>

#include "quillmere/protocol/account.h"

namespace quillmere::protocol {
namespace {

TEST(AccountStatusTest, WritesItsMembersInOrderWithoutWhiteSpace) {
  EXPECT_EQ(account_status_to_json({false, std::nullopt, "https://svc.test/account", std::nullopt}),
            R"({"signedIn":false,"userId":null,"portalUrl":"https://svc.test/account","lastError":null})");
  EXPECT_EQ(
      account_status_to_json({true, "u-1", "https://svc.test/account", "secret store: “x”"}),
      R"({"signedIn":true,"userId":"u-1","portalUrl":"https://svc.test/account","lastError":"secret store: “x”"})");
}

}  // namespace
}  // namespace quillmere::protocol
