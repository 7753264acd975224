// Indicator series over closing prices: RSI with Wilder's smoothing, EMA
// started from a simple mean, EMA started at the first number, and MACD.
//
// Contract: every function is pure; each series it returns is new and has
// exactly its input's length; NaN marks "no value at this bar". Every
// operation is rounded on its own, in the operand order of the formulas in
// indicators.cc, so results are reproducible to the last bit.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvarent {

using series = std::vector<double>;

series rsi(const series& v, int64_t period);
double rsiVal(double g, double l);
series ema(const series& vals, int64_t period);
series emaSkipNaN(const series& vals, int64_t period);

struct MACD {
  series line;
  series sig;
  series hist;
};
MACD macd(const series& vals, int64_t fast, int64_t slow, int64_t sigp);

}  // namespace tolvarent
