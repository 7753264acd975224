#include "tolvarent/common/safe_text.h"

#include <gtest/gtest.h>

namespace tolvarent {
namespace {

TEST(EscapeHidden, ControlsAndHiddenCharactersAreEscapedTheRestKept) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {R"(Get "https://x/a?b=1": timeout)", R"(Get "https://x/a?b=1": timeout)"},
      {"\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\a)"},
      {std::string("a\0b", 3), R"(a\x00b)"},
      {"line\nfake\r\t\x7f", R"(line\nfake\r\t\x7f)"},
      {R"(C:\dir)", R"(C:\\dir)"},  // so that an escape in the text cannot pass for ours
      {"\xff\xe2\x82", R"(\xff\xe2\x82)"},
      {"\xe2\x80\xae"
       "evil",
       R"(\u202eevil)"},
      {"é日本😀", "é日本😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHidden(c.text), c.shown) << c.shown;
  EXPECT_EQ(quote("say \"\x1b\""), R"("say \"\x1b\"")");
}

TEST(CapText, CutsOnACharacterBoundaryWithAMark) {
  const std::string e = "\xc3\xa9", yen = "\xe5\x86\x86", smile = "\xf0\x9f\x98\x80";
  const struct {
    std::string text;
    std::size_t max;
    std::string capped;
  } cases[] = {
      {"", 8, ""},
      {"12345678", 8, "12345678"},  // exactly the limit: kept whole
      {"123456789", 8, "12345..."},
      {e + e + e + e + e, 8, e + e + "..."},  // 9 bytes would split the third é
      {"a" + e + e + e + e, 8, "a" + e + e + "..."},
      {smile + smile + "x", 8, smile + "..."},  // 7 bytes, no room for half a smile
      {yen + yen + yen, 8, yen + "..."},        // room for 5: one character of 3
      {yen + yen, 5, "..."},                    // room for 2: none
      {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7", 8, "\xff\xfe\xfd\xfc\xfb..."},
      {"abcd", 3, "..."},
  };
  for (const auto& c : cases) {
    std::string got = capText(c.text, c.max);
    EXPECT_EQ(got, c.capped) << c.text << " max " << c.max;
    EXPECT_LE(got.size(), c.max);
  }
}

}  // namespace
}  // namespace tolvarent
