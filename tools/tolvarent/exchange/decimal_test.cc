/*
 * Table-driven checks of parseInt64 and parseFloat64. Each case runs through the parser and is
 * compared with an expected optional, and the input text is printed when a check fails. Integers
 * must be plain signed digits within int64 range. Floats must be plain decimals, correctly
 * rounded. Results too small for a double become zero with the input's sign, while values too
 * large and other notations are rejected.
 */
#include "tolvarent/exchange/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tolvarent {
namespace {

TEST(ParseInt64, AcceptsSignedDecimalDigitsInRange) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // Leading zeros and a minus sign on zero are accepted, and the two extremes show the range ends
  // exactly at int64's limits.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"1700000000000", 1700000000000},
      {"-1700000000000", -1700000000000},
      {"000123", 123},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInt64(c.text), c.want) << c.text;
  }
}

TEST(ParseInt64, RejectsAnythingElse) {
  // Values one past either int64 limit must fail rather than wrap or clamp.
  const std::string cases[] = {
      // not numbers
      "", "+", "-", "+-1", "--1",
      // fractions, exponents, blanks and other notations
      "1.0", "1.", "1e3", " 1", "1 ", "1\n", "0x10", "1_000", "1,000", "\xd9\xa1",
      // out of range
      "9223372036854775808", "-9223372036854775809", "99999999999999999999999"};
  for (const std::string& text : cases) {
    EXPECT_EQ(parseInt64(text), std::nullopt) << text;
  }
}

TEST(ParseFloat64, ReadsPlainDecimalsCorrectlyRounded) {
  struct Case {
    std::string text;
    double want;
  };
  // The cases cover a halfway tie, the smallest normal double, subnormals, and the smallest
  // subnormal reached by rounding up from just above half of it.
  const Case cases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"+3", 3.0},
      {"-2.25", -2.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"0.1", 0.1},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"25e-1", 2.5},
      {"-0.000123e2", -0.0123},
      {"67432.1", 67432.1},
      {"9007199254740993", 9007199254740992.0},  // halfway: to even
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e-310", 1e-310},  // subnormal
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseFloat64(c.text), c.want) << c.text;
  }
}

TEST(ParseFloat64, MagnitudesBelowTheSmallestSubnormalBecomeSignedZero) {
  struct Case {
    std::string text;
    bool negative;
  };
  // The last case's exponent is too long for any integer, so the parser's saturating exponent read
  // is needed.
  const Case cases[] = {
      {"1e-400", false},
      {"-1e-400", true},
      {"+2.4703282292062327e-324", false},
      {"0.0001e-320", false},
      {"-123e-99999999999999999999", true},
  };
  for (const Case& c : cases) {
    const std::optional<double> v = parseFloat64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    // EXPECT_EQ treats -0 and 0 as equal, so the sign is checked separately with signbit.
    EXPECT_EQ(*v, 0.0) << c.text;
    EXPECT_EQ(std::signbit(*v), c.negative) << c.text;
  }
}

TEST(ParseFloat64, NegativeZeroKeepsItsSign) {
  const std::optional<double> v = parseFloat64("-0.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(std::signbit(*v));
}

TEST(ParseFloat64, RejectsTooLargeAndNonPlainNotations) {
  // 1e99999999999999999999 must fail, unlike its negative-exponent counterpart, which becomes
  // zero.
  const std::string cases[] = {
      // too large for a double
      "1e400", "-1e400", "1.7976931348623159e308", "1e99999999999999999999",
      // not numbers
      "", "+", "-", ".", "-.", "e5", "1e", "1e+", "1e-", "1.2.3", "+-1", "1..2", ".e1",
      // blanks and other characters around or inside
      " 1", "1 ", "1\t", "1,5", "1f", "1.5d", "\xd9\xa1",
      // notations other than plain decimal
      "0x10", "0x1p3", "1_000.5", "1'000", "inf", "-inf", "infinity", "Infinity", "nan", "NaN",
      "-nan"};
  for (const std::string& text : cases) {
    EXPECT_EQ(parseFloat64(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tolvarent
