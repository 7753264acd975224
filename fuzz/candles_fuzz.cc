// Fuzz target: candle rows and the number readers under them. The C
// library's strtoll and strtod serve as the oracle for every text that the
// strict readers accept.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tolvarent/exchange/candles.h"
#include "tolvarent/exchange/decimal.h"

namespace tolvarent {
namespace {

// Aborting makes libFuzzer report the input as a crash whenever a property fails.
void check(bool ok) {
  if (!ok) std::abort();
}

// Compares representations, so 0.0 and -0.0 count as different although == calls them equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void checkInt(const std::string& s) {
  const std::optional<int64_t> v = parseInt64(s);
  if (!v) return;
  // Only texts that parseInt64 accepts are checked: they may hold only signs and digits, and
  // strtoll in base 10 must read them whole, leave errno unset and give the same value.
  check(s.find_first_not_of("+-0123456789") == std::string::npos);
  errno = 0;
  char* end = nullptr;
  const long long want = std::strtoll(s.c_str(), &end, 10);
  check(errno == 0 && end == s.c_str() + s.size() && want == *v);
}

void checkFloat(const std::string& s) {
  const std::optional<double> v = parseFloat64(s);
  if (!v) return;
  // Accepted floats must be finite and match strtod bit for bit over the whole text.
  check(std::isfinite(*v));
  check(s.find_first_not_of("+-.0123456789eE") == std::string::npos);
  char* end = nullptr;
  const double want = std::strtod(s.c_str(), &end);
  check(end == s.c_str() + s.size() && sameBits(want, *v));
}

}  // namespace
}  // namespace tolvarent

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvarent;
  FuzzedDataProvider in(data, size);
  std::vector<std::string> row;
  // Up to nine fields of up to 40 bytes each.
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 9);
  for (std::size_t i = 0; i < n; ++i) row.push_back(in.ConsumeRandomLengthString(40));
  for (const std::string& s : row) {
    checkInt(s);
    checkFloat(s);
  }
  const std::optional<Candle> c = parseCandle(row);
  if (c) {
    check(row.size() >= 6);
    check(parseInt64(row[0]) == c->OpenTime);
    for (double price : {c->Open, c->High, c->Low, c->Close})
      check(std::isfinite(price) && price > 0);
    check(std::isfinite(c->Volume));
  }
  // Two copies of the same row give two candles when the row parses, so identical open times are
  // both kept; a rejected row gives none.
  std::vector<Candle> candles = candlesFromRows({row, row});
  check(candles.size() == (c ? 2u : 0u));
  return 0;
}
