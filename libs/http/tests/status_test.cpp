#include <gtest/gtest.h>

#include "quillmere/http/status.h"

namespace quillmere::http {
namespace {

TEST(StatusText, NamesKnownCodesAndMarksUnknownOnes) {
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "200 OK"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(describe_status(code), text);
  EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
  EXPECT_FALSE(reason_phrase(306));
}

}  // namespace
}  // namespace quillmere::http
