/*
 * Computes the entry side of the simulator. components scores one bar's parts for a side,
 * confidence weights them into one score, and entryRule combines the crossing test with the
 * threshold.
 */
#include "tolvarent/sim/entry.h"

#include <algorithm>
#include <cmath>

#include "tolvarent/common/rounding.h"

namespace tolvarent {

bool tradesShort(std::string_view strategy) {
  return strategy == "strategy2_baseline" || strategy == "strategy2" || strategy == "strategy_2";
}

double histSlope(const BarView& b) { return b.hist - b.prevHist; }

Components components(const BarView& b, bool isShort) {
  const double slope = histSlope(b);
  Components k;
  // Example: long with rsi 30 gives (40-30)/20 = 0.5; short with rsi 70 gives (70-60)/20 = 0.5.
  k.rcomp = isShort ? clamp((b.rsi - 60) / 20, 0, 1) : clamp((40 - b.rsi) / 20, 0, 1);
  // Closes of 1 or less leave the histogram unscaled.
  k.hcomp = std::min(std::abs(b.hist) / std::max(b.close, 1.0), 1.0);
  // Example: a slope of 0.0005 gives 0.5 for long and 0 for short.
  k.scomp = isShort ? clamp(-slope * 1000, 0, 1) : clamp(slope * 1000, 0, 1);
  const bool onSide = isShort ? b.hist < 0 : b.hist > 0;
  k.mc = onSide ? 1 : 0;
  return k;
}

double confidence(const Components& k) {
  // The parentheses fix the order of addition, and that order decides the last bit of the sum.
  return ((0.45 * k.rcomp + 0.25 * k.hcomp) + 0.2 * k.scomp) + 0.1 * k.mc;
}

bool crossesOnSide(const BarView& b, bool isShort) {
  // The bounds on rsi and prevHist include equality, while hist must be strictly past zero, so
  // hist of 0 or -0.0 never opens a position.
  if (isShort) return b.rsi >= 60 && b.prevHist >= 0 && b.hist < 0;
  return b.rsi <= 40 && b.prevHist <= 0 && b.hist > 0;
}

bool entryRule(const BarView& b, bool isShort, double conf, double th) {
  return crossesOnSide(b, isShort) && conf >= th;
}

}  // namespace tolvarent
