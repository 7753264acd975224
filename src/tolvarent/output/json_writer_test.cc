#include "tolvarent/output/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tolvarent {
namespace {

// The cases pin each detail of the output: -0.0 keeps its sign as "-0", integral values show no
// ".0", and exponents carry an explicit sign and no leading zeros ("1e-7", "1e+21"). The switch
// happens between 0.000001 (positional) and 5e-7 (exponent), and between the largest double below
// 1e21 and 1e21 itself.
TEST(FormatJsonNumber, ShortestTextPositionalOrExponent) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {12, "12"},
      {-3.25, "-3.25"},
      {12.5, "12.5"},
      {100000, "100000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.00001234, "0.00001234"},
      // Lower edge of the positional range.
      {0.000001, "0.000001"},
      {-0.000001, "-0.000001"},
      {0.0000005, "5e-7"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {2.5e-10, "2.5e-10"},
      {5e-324, "5e-324"},
      // Upper edge: the nearest double to 999999999999999900000 is below 1e21.
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  // Streaming the expected text labels a failing case, because one test body covers many inputs.
  for (const auto& c : cases) {
    EXPECT_EQ(formatJsonNumber(c.in), std::optional<std::string>(c.want)) << c.want;
  }
}

// A non-finite double has no JSON text at all, so each of these three values yields nullopt.
TEST(FormatJsonNumber, NonFiniteHasNoText) {
  EXPECT_EQ(formatJsonNumber(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(formatJsonNumber(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(formatJsonNumber(-std::numeric_limits<double>::infinity()), std::nullopt);
}

// Appends to an empty string, so the result is exactly the quoted literal, with both quotes.
std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

TEST(AppendJsonString, Escapes) {
  using namespace std::string_literals;
  // `in` is a std::string so that "a\0b"s keeps its embedded NUL; a const char* would stop at it.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"BTC-USDT-SWAP", R"("BTC-USDT-SWAP")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"<html>&amp;", R"("\u003chtml\u003e\u0026amp;")"},
      {"del\x7f", "\"del\x7f\""},
      {"café €5 😀", "\"café €5 😀\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Last characters before the surrogates, of the BMP and of Unicode.
      {"\xed\x9f\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xed\x9f\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},
      // A real U+FFFD is a valid character and passes unchanged.
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.in), c.want) << c.want;
  }
}

// Each byte that does not begin a well-formed sequence is replaced on its
// own, and reading resumes at the next byte.
TEST(AppendJsonString, EachBadByteBecomesReplacementCharacter) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"\xff", R"("\ufffd")"},
      {"\x80x", R"("\ufffdx")"},
      {"\xf5\xf8", R"("\ufffd\ufffd")"},
      {"end\xe2\x82", R"("end\ufffd\ufffd")"},                // truncated at the end
      {"\xe2\x82(", R"("\ufffd\ufffd(")"},                    // cut short by ASCII
      {"\xc3\xc3\xa9", "\"\\ufffd\xc3\xa9\""},                // lead byte, then a valid é
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong '/'
      {"\xf0\x8f\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong U+FFFF
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // U+110000
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.in), c.want) << c.want;
  }
}

// The int64 minimum must come out in full, with no overflow on negation. Members appear in call
// order, and the nested object is compact with no spaces.
TEST(JsonObject, CompactWithNestedObject) {
  JsonObject inner;
  inner.integer("n", -7).number("x", 0.5);
  JsonObject o;
  o.string("k", "v")
      .integer("big", std::numeric_limits<int64_t>::min())
      .object("in", std::move(inner))
      .boolean("yes", true)
      .boolean("no", false);
  // done() is called on an rvalue, so the object is consumed to produce its text.
  EXPECT_EQ(
      std::move(o).done(),
      std::optional<std::string>(
          R"({"k":"v","big":-9223372036854775808,"in":{"n":-7,"x":0.5},"yes":true,"no":false})"));
}

// The indented style puts each member on its own line with a two-space indent and ": ". An empty
// indented object is just "{}".
TEST(JsonObject, Indented) {
  JsonObject o(JsonObject::Style::kIndented);
  o.string("a", "x").integer("b", 2).number("c", 1e-7);
  EXPECT_EQ(std::move(o).done(),
            std::optional<std::string>("{\n  \"a\": \"x\",\n  \"b\": 2,\n  \"c\": 1e-7\n}"));
  EXPECT_EQ(JsonObject(JsonObject::Style::kIndented).done(), std::optional<std::string>("{}"));
}

// A NaN in the middle fails the object even though members follow it. A non-finite number in a
// nested object also fails the object that holds it.
TEST(JsonObject, NonFiniteAnywhereFailsTheWholeObject) {
  JsonObject direct;
  direct.number("a", 1).number("b", std::nan("")).integer("c", 3);
  EXPECT_EQ(std::move(direct).done(), std::nullopt);

  JsonObject inner;
  inner.number("x", -std::numeric_limits<double>::infinity());
  JsonObject outer;
  outer.string("k", "v").object("in", std::move(inner));
  EXPECT_EQ(std::move(outer).done(), std::nullopt);
}

}  // namespace
}  // namespace tolvarent
