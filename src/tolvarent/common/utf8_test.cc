#include "tolvarent/common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarent {
namespace {

TEST(DecodeUtf8, WellFormedCharactersAndTheirLengths) {
  const struct {
    std::string in;
    char32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    const std::optional<Utf8Char> got = decodeUtf8(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(got->codePoint, c.codePoint) << c.in;
    EXPECT_EQ(got->length, c.length) << c.in;
  }
}

TEST(DecodeUtf8, BytesThatBeginNoCharacter) {
  const std::string cases[] = {
      "",
      "\x80",
      "\xbf",
      "\xc0\xaf",
      "\xc1\xbf",
      "\xc3",
      "\xc3(",
      "\xe2\x82",
      "\xe0\x80\xaf",
      "\xed\xa0\x80",
      "\xf5\x80\x80\x80",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xff",
  };
  for (const std::string& s : cases) EXPECT_EQ(decodeUtf8(s), std::nullopt) << s;
}

// One U+FFFD per offending byte, reading on at the next byte.
TEST(RepairUtf8, EachBadByteBecomesOneReplacementCharacter) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"BTC-USDT-SWAP", "BTC-USDT-SWAP"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd", r},
      {"\xff", r},
      {"a \xff\xfe b \xe2\x82 c \xed\xa0\x80 d",
       "a " + r + r + " b " + r + r + " c " + r + r + r + " d"},
      {"\xc3\xc3\xa9", r + "\xc3\xa9"},
      {"end\xe2\x82", "end" + r + r},
      {"\xc0\xaf", r + r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(repairUtf8(c.in), c.want) << c.in;
}

// Each piece as the walk hands it over: a run of ASCII in [], a character as
// its code point in <>, a stray byte as its value in {}.
std::string pieces(std::string_view s) {
  std::string out;
  walkUtf8(
      s, [&](std::string_view run) { out += "[" + std::string(run) + "]"; },
      [&](Utf8Char c, std::string_view bytes) {
        out += "<" + std::to_string(static_cast<uint32_t>(c.codePoint)) + ":" +
               std::to_string(bytes.size()) + ">";
      },
      [&](unsigned char b) { out += "{" + std::to_string(b) + "}"; });
  return out;
}

TEST(WalkUtf8, CutsTextIntoAsciiRunsCharactersAndStrayBytes) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"BTC-USDT-SWAP", "[BTC-USDT-SWAP]"},
      {std::string("a\0b", 3), "[" + std::string("a\0b", 3) + "]"},
      {"caf\xc3\xa9!", "[caf]<233:2>[!]"},
      {"\xf0\x9f\x98\x80\xe2\x80\xae", "<128512:4><8238:3>"},
      {"\xff", "{255}"},
      {"a\xe2\x82", "[a]{226}{130}"},  // a character cut short: each byte alone
      {"\xc3\xc3\xa9", "{195}<233:2>"},
      {"\xed\xa0\x80x", "{237}{160}{128}[x]"},  // a surrogate is not a character
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tolvarent
