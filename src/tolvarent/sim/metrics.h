// Run totals of the strategy simulator: the equity curve that every closed
// trade moves, and the metrics step that turns the closed trades into the
// call's Metrics.
#pragma once

#include <vector>

#include "tolvarent/common/types.h"

namespace tolvarent {

// The sum of the closed trades' ROIs (no compounding) and its largest drop.
class EquityCurve {
 public:
  // Adds one unrounded trade ROI.
  void add(double roi);
  // The largest drop below the highest value so far; drops only count once
  // the curve has been above 0.
  double drawdown() const { return dd_; }

 private:
  double equity_ = 0;
  double peak_ = 0;
  double dd_ = 0;
};

// The Metrics of the rounded trade ROIs `rois`, in closing order, and the
// drawdown `dd`: wins are the ROIs above 0 (so a trade rounded to 0 or -0 is
// a loss); RealizedROI is round2 of the ROIs summed in order; WinRate is
// round4(wins / trades), 0 without trades; MaxDrawdown is round2(dd).
Metrics metricsOf(const std::vector<double>& rois, double dd);

}  // namespace tolvarent
