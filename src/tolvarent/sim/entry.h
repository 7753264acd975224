// Entry side of the strategy simulator: which side a strategy name trades,
// the confidence score of a bar, and the rule that opens a position. All are
// pure functions over one bar's indicator values.
#pragma once

#include <string_view>

namespace tolvarent {

// True exactly for "strategy2_baseline", "strategy2" and "strategy_2" (whole
// string, case- and blank-sensitive); every other name trades long.
bool tradesShort(std::string_view strategy);

// Indicator values of bar i that the entry side reads.
struct BarView {
  double rsi;       // rsis[i]
  double hist;      // hist[i]
  double prevHist;  // hist[i-1]
  double close;     // closes[i]
};

// The four parts of the confidence score, each between 0 and 1.
struct Components {
  double rcomp;  // how far the RSI is beyond its entry bound
  double hcomp;  // size of the histogram, relative to the close above 1
  double scomp;  // slope of the histogram in the trade's direction
  double mc;     // 1 when the histogram is on the trade's side of zero
};

// hist - prevHist: the histogram slope, also kept in the trade record.
double histSlope(const BarView& b);

// The parts of bar b's score for the given side: rcomp from the RSI's
// distance beyond 40 (long) or 60 (short) over 20, hcomp from |hist| over the
// close (or over 1 below a close of 1), scomp from the slope times 1000 in
// the trade's direction, each clamped to 0..1; mc 1 when hist lies strictly
// on the trade's side of zero.
Components components(const BarView& b, bool isShort);

// 0.45*rcomp + 0.25*hcomp + 0.2*scomp + 0.1*mc, added left to right.
double confidence(const Components& k);

// The rule without its threshold: RSI at or beyond 40 (long) / 60 (short)
// and the histogram crossing from zero or the other side to the trade's.
// Bounds on the RSI and the previous histogram include equality; the
// current histogram must lie strictly beyond zero.
bool crossesOnSide(const BarView& b, bool isShort);

// Whether a flat bar with score conf opens a position at threshold th:
// crossesOnSide and conf >= th (equality opens).
bool entryRule(const BarView& b, bool isShort, double conf, double th);

}  // namespace tolvarent
