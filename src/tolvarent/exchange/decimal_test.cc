/*
 * Checks the two strict readers against fixed tables of accepted and rejected text, checks zeros
 * that keep their sign, and checks against randomized texts that `std::from_chars` converts too,
 * so that both the fast digit path and the library path of each reader are exercised.
 */
#include "tolvarent/exchange/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tolvarent {
namespace {

TEST(ParseInt64, AcceptsSignedDecimalDigitsInRange) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // The two 19-digit ends of the int64 range go through `std::from_chars`. Every shorter case goes
  // through the reader's own digit loop, which handles up to 18 digits.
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

// The 30-digit case and "9007199254740993" (2^53 + 1, above the exact-integer bound) take the
// library path. "0.1" and "67432.1" are scaled exactly by a power of ten.
TEST(ParseFloat64, ReadsPlainDecimalsCorrectlyRounded) {
  struct Case {
    std::string text;
    double want;
  };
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

// The library reports these as out of range. The reader then keeps them as zero when the first
// digit's decimal exponent is negative. For "-123e-99999999999999999999", the leading exponent is
// 2 and the saturated exponent is -1e9, so the sum is negative and the result is -0.0.
TEST(ParseFloat64, MagnitudesBelowTheSmallestSubnormalBecomeSignedZero) {
  struct Case {
    std::string text;
    bool negative;
  };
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
    EXPECT_EQ(*v, 0.0) << c.text;
    EXPECT_EQ(std::signbit(*v), c.negative) << c.text;
  }
}

// "-0.0" takes the exact path: a zero mantissa makes 0.0, and the sign then negates it.
TEST(ParseFloat64, NegativeZeroKeepsItsSign) {
  const std::optional<double> v = parseFloat64("-0.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(std::signbit(*v));
}

// "1.7976931348623159e308" rounds to infinity, so it stays an error, because its first digit is
// not below one.
TEST(ParseFloat64, RejectsTooLargeAndNonPlainNotations) {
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

// The library's general conversion, which the parsers must match bit for
// bit on every plain decimal, whichever way they get there.
std::optional<double> libraryDouble(std::string text) {
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Decimals of every shape a candle row can hold and well beyond: 1 to 22
// digits, the point anywhere or nowhere, leading and trailing zeros, small
// and large exponents, both signs; and the edges of exact conversion (2^53,
// 10^22, 19 digits).
TEST(ParseFloat64, MatchesTheLibraryConversionBitForBit) {
  // "1e22" is the largest exact scale and "1e23" needs the library. "18446744073709551617" has 20
  // digits, so its wrapped mantissa is never used.
  std::vector<std::string> texts = {
      // around 2^53, 10^22 and 19 digits
      "9007199254740992", "9007199254740993", "9007199254740994", "1e22", "1e23", "1e-22", "1e-23",
      "4.5e22", "123456789e-22", "9999999999999999999", "99999999999999999999",
      "0.9999999999999999999", "1234567890123456789e3", "0.00000000000000000001",
      "18446744073709551617", "1.8446744073709551617e19",  // 2^64 + 1 wraps to 1
      // zeros, long exponents, the exchange's own forms
      "-0", "0e999", "-0.000e-3", "1e00001", "5e-0001", "25e0002", "67056.20", "0.0000118",
      "8.5e+3"};
  // A fixed seed gives the same 50000 texts on every run.
  std::mt19937_64 rng(11);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 50000; ++n) {
    std::string t;
    if (pick(0, 3) == 0) t += pick(0, 1) ? '-' : '+';
    const int digits = pick(1, 22);
    // A point at index 0 gives the ".5" form, and a point at index `digits` gives the "5." form.
    const int point = pick(-1, digits);  // -1: no point
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      // The first digit is nonzero three times in four, so leading zeros also occur.
      t += static_cast<char>('0' + pick(d == 0 && pick(0, 3) ? 1 : 0, 9));
    }
    if (point == digits) t += '.';
    if (pick(0, 2) == 0) {
      t += pick(0, 1) ? 'e' : 'E';
      const int sign = pick(0, 2);
      if (sign) t += sign == 1 ? '-' : '+';
      // Exponents from 0 to 40 cross the 22 limit of exact scaling in both directions. With at
      // most 22 digits, magnitudes stay roughly within 1e-62 to 1e62.
      t += std::to_string(pick(0, 40));
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const std::optional<double> got = parseFloat64(t);
    const std::optional<double> want = libraryDouble(t);
    ASSERT_TRUE(got && want) << t;
    // Comparing bits tells -0.0 from 0.0, which comparing the doubles would not.
    ASSERT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(*want)) << t;
  }
}

TEST(ParseInt64, MatchesTheLibraryConversion) {
  std::mt19937_64 rng(12);
  for (int n = 0; n < 20000; ++n) {
    // An arithmetic shift by 0 to 63 gives values of every bit length and both signs. A shift of
    // 63 leaves 0 or -1.
    const int64_t v = static_cast<int64_t>(rng()) >> std::uniform_int_distribution<int>(0, 63)(rng);
    std::string text = std::to_string(v);
    // The inserted zeros push some 17- and 18-digit values past 18 digits, which sends them
    // through `std::from_chars`.
    if (n % 3 == 0) text.insert(text[0] == '-' ? 1 : 0, "00");
    EXPECT_EQ(parseInt64(text), v) << text;
  }
}

}  // namespace
}  // namespace tolvarent
