#include "tolvarent/exchange/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tolvarent {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSign(char c) { return c == '+' || c == '-'; }

// Moves past a run of digits and says how many there were.
std::size_t skipDigits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i - start;
}

// For a plain decimal with a nonzero digit: whether its magnitude is below
// one, i.e. the decimal exponent of its first nonzero digit is negative. The
// exponent part is read saturating, so any length of text is safe.
bool magnitudeBelowOne(std::string_view s) {
  std::size_t i = isSign(s[0]) ? 1 : 0;
  const std::size_t mantissaEnd = std::min(s.find_first_of("eE"), s.size());
  const std::size_t point = std::min(s.find('.'), mantissaEnd);
  const std::size_t firstNonzero = s.find_first_of("123456789", i);
  if (firstNonzero >= mantissaEnd) return true;  // all zeros
  // Position of the first nonzero digit relative to the decimal point.
  int64_t leading = firstNonzero < point ? static_cast<int64_t>(point - firstNonzero) - 1
                                         : -static_cast<int64_t>(firstNonzero - point);
  int64_t exponent = 0;
  if (mantissaEnd < s.size()) {
    std::size_t j = mantissaEnd + 1;
    const bool negative = s[j] == '-';
    if (isSign(s[j])) ++j;
    for (; j < s.size(); ++j)
      exponent = std::min<int64_t>(exponent * 10 + (s[j] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return leading + exponent < 0;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::ptrdiff_t kMaxExactPow10 = 22;
constexpr uint64_t kMaxExactInteger = uint64_t{1} << 53;

// One pass over a text: whether it is a plain decimal,
// [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits], and its value
// where that can be had without the library's general conversion: at most
// 19 digits in all, read as an integer up to 2^53, scaled by a power of ten
// up to 10^22. Both operands are then exact doubles, and one multiplication
// or division rounds the true value once, to nearest, as the general
// conversion does. `value` is set for kExact only.
enum class Scan { kNotPlain, kExact, kNeedsLibrary };

Scan scanDecimal(std::string_view s, double& value) {
  const char* p = s.data();
  const char* const end = p + s.size();
  bool negative = false;
  if (p < end && isSign(*p)) negative = *p++ == '-';
  uint64_t mantissa = 0;  // wraps beyond 19 digits, where it is not used
  const char* const first = p;
  for (; p < end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
  std::ptrdiff_t digits = p - first;
  std::ptrdiff_t fractionDigits = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    for (; p < end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    fractionDigits = p - fraction;
    digits += fractionDigits;
  }
  if (digits == 0) return Scan::kNotPlain;
  int exponent = 0;
  bool smallExponent = true;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p < end && isSign(*p)) negativeExponent = *p++ == '-';
    const char* const exponentDigits = p;
    for (; p < end && isDigit(*p); ++p) {
      if (p - exponentDigits < 4) exponent = exponent * 10 + (*p - '0');
    }
    if (p == exponentDigits) return Scan::kNotPlain;
    smallExponent = p - exponentDigits < 4;
    if (negativeExponent) exponent = -exponent;
  }
  if (p != end) return Scan::kNotPlain;

  const std::ptrdiff_t scale = exponent - fractionDigits;
  if (digits > 19 || !smallExponent || mantissa > kMaxExactInteger || scale > kMaxExactPow10 ||
      scale < -kMaxExactPow10) {
    return Scan::kNeedsLibrary;
  }
  double v = static_cast<double>(mantissa);
  v = scale < 0 ? v / kExactPow10[-scale] : v * kExactPow10[scale];
  value = negative ? -v : v;
  return Scan::kExact;
}

// std::from_chars takes '-' but not '+'.
std::string_view dropPlus(std::string_view s) {
  return !s.empty() && s[0] == '+' ? s.substr(1) : s;
}

}  // namespace

bool readInt64(std::string_view s, int64_t& out) {
  std::size_t i = !s.empty() && isSign(s[0]) ? 1 : 0;
  const std::size_t digits = skipDigits(s, i);
  if (digits == 0 || i != s.size()) return false;
  if (digits <= 18) {  // cannot leave the range; open times have 13
    int64_t v = 0;
    for (std::size_t j = s.size() - digits; j < s.size(); ++j) v = v * 10 + (s[j] - '0');
    out = s[0] == '-' ? -v : v;
    return true;
  }
  const std::string_view t = dropPlus(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  out = v;
  return true;
}

bool readFloat64(std::string_view s, double& out) {
  double exact = 0;
  const Scan scan = scanDecimal(s, exact);
  if (scan == Scan::kNotPlain) return false;
  if (scan == Scan::kExact) {
    out = exact;
    return true;
  }
  const std::string_view t = dropPlus(s);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (end != t.data() + t.size()) return false;
  if (ec == std::errc()) {
    out = v;
    return true;
  }
  // Out of range is reported alike for results that round to infinity and
  // for those that round to zero; only the first is an error.
  if (ec == std::errc::result_out_of_range && magnitudeBelowOne(s)) {
    out = std::copysign(0.0, s[0] == '-' ? -1.0 : 1.0);
    return true;
  }
  return false;
}

std::optional<int64_t> parseInt64(std::string_view s) {
  int64_t v = 0;
  if (!readInt64(s, v)) return std::nullopt;
  return v;
}

std::optional<double> parseFloat64(std::string_view s) {
  double v = 0;
  if (!readFloat64(s, v)) return std::nullopt;
  return v;
}

}  // namespace tolvarent
