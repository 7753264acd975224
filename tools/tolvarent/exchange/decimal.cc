#include "tolvarent/exchange/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// Whether s is [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits].
bool isPlainDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && isSign(s[i])) ++i;
  std::size_t digits = skipDigits(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skipDigits(s, i);
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && isSign(s[i])) ++i;
    if (skipDigits(s, i) == 0) return false;
  }
  return i == s.size();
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

// std::from_chars takes '-' but not '+'.
std::string_view dropPlus(std::string_view s) {
  return !s.empty() && s[0] == '+' ? s.substr(1) : s;
}

}  // namespace

std::optional<int64_t> parseInt64(std::string_view s) {
  std::size_t i = !s.empty() && isSign(s[0]) ? 1 : 0;
  if (skipDigits(s, i) == 0 || i != s.size()) return std::nullopt;
  const std::string_view t = dropPlus(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parseFloat64(std::string_view s) {
  if (!isPlainDecimal(s)) return std::nullopt;
  const std::string_view t = dropPlus(s);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc()) return v;
  // Out of range is reported alike for results that round to infinity and
  // for those that round to zero; only the first is an error.
  if (ec == std::errc::result_out_of_range && magnitudeBelowOne(s)) {
    return std::copysign(0.0, s[0] == '-' ? -1.0 : 1.0);
  }
  return std::nullopt;
}

}  // namespace tolvarent
