// Run totals of the strategy simulator: the equity curve that every closed
// trade moves, and the metrics step that turns the closed trades into the
// call's Metrics.
//
// Contract:
// - EquityCurve adds unrounded trade ROIs (no compounding) and tracks the
//   largest drop below its highest value; drops only count once the curve
//   has been above 0.
// - metricsOf: wins are the rounded ROIs above 0 (so a trade rounded to 0
//   or -0 is a loss); RealizedROI is round2 of the rounded ROIs summed in
//   closing order; WinRate is round4(wins / trades), 0 without trades;
//   MaxDrawdown is round2(dd).
#pragma once

#include <vector>

#include "tolvarent/common/types.h"

namespace tolvarent {

class EquityCurve {
 public:
  void add(double roi);
  double drawdown() const { return dd_; }

 private:
  double equity_ = 0;
  double peak_ = 0;
  double dd_ = 0;
};

Metrics metricsOf(const std::vector<double>& rois, double dd);

}  // namespace tolvarent
