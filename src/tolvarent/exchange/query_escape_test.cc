/*
 * Checks escapeQueryValue on fixed pairs: unreserved ASCII stays, while every other byte becomes
 * upper-case %XX, including NUL, control bytes, multibyte UTF-8 and each reserved mark.
 */
#include "tolvarent/exchange/query_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvarent {
namespace {

TEST(EscapeQueryValue, KeepsUnreservedAndEncodesEverythingElse) {
  struct Case {
    std::string value;
    std::string want;
  };
  // The & and = in "A&bar=1m" come out escaped, so the value cannot start a second parameter; a
  // literal % becomes %25.
  const Case cases[] = {
      {"BTC-USDT-SWAP", "BTC-USDT-SWAP"},
      {"1H", "1H"},
      {"aZ09-._~", "aZ09-._~"},
      {"", ""},
      {"A&bar=1m", "A%26bar%3D1m"},
      {"a b", "a%20b"},
      {"x#frag", "x%23frag"},
      {"x?y", "x%3Fy"},
      {"50%", "50%25"},
      {"../a/b", "..%2Fa%2Fb"},
      {"a+b", "a%2Bb"},
      {"\n\x7f", "%0A%7F"},
      {std::string("a\0b", 3), "a%00b"},
      {"\xc3\xa9", "%C3%A9"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"!$'()*,;:@[]", "%21%24%27%28%29%2A%2C%3B%3A%40%5B%5D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeQueryValue(c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace tolvarent
