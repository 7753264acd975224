// Indicator series over closing prices: RSI with Wilder's smoothing, EMA
// started from a simple mean, EMA started at the first number, and MACD.
// Every operation is rounded on its own, in the operand order written in
// indicators.cc, so the results are reproducible to the last bit; building
// with floating-point contraction or -ffast-math breaks this.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvarent {

// One value per candle; NaN marks "no value at this bar". Every function
// below is pure: it reads only its arguments, never modifies its input, and
// returns new series of exactly the input's length, NaN wherever its
// indicator is not yet defined and wherever a NaN input has reached it. A
// period below 1 defines no value: the series comes back all NaN.
using series = std::vector<double>;

// RSI over `period` bars, first value at index `period`.
series rsi(const series& v, int64_t period);

// RSI of an average gain g and average loss l: 100 when l == 0 (g unused),
// otherwise 100 - 100 / (1 + g / l).
double rsiVal(double g, double l);

// EMA seeded with the mean of the first `period` inputs at index period - 1.
// Inputs are not tested for NaN: one propagates to every later output.
series ema(const series& vals, int64_t period);

// As ema, but seeded at the first input that is a number. A NaN input after
// the seeding window leaves its own output NaN and every later one too.
series emaSkipNaN(const series& vals, int64_t period);

struct MACD {
  series line;  // ema(fast) - ema(slow) where both are numbers
  series sig;   // emaSkipNaN(line, sigp)
  series hist;  // line - sig where both are numbers
};

// The MACD of `vals`: the signal and histogram have their first value at
// max(fast, slow) + sigp - 2. The period rule applies to each step, so a
// fast or slow period below 1 leaves all three series NaN, and a signal
// period below 1 leaves the line intact but the signal and histogram NaN.
MACD macd(const series& vals, int64_t fast, int64_t slow, int64_t sigp);

}  // namespace tolvarent
