#include "tolvarent/sim/metrics.h"

#include <cstdint>

#include "tolvarent/common/rounding.h"

namespace tolvarent {

void EquityCurve::add(double roi) {
  equity_ = roi + equity_;
  if (equity_ > peak_) peak_ = equity_;
  if (peak_ > 0 && peak_ - equity_ > dd_) dd_ = peak_ - equity_;
}

Metrics metricsOf(const std::vector<double>& rois, double dd) {
  int64_t wins = 0;
  double total = 0;
  for (double r : rois) {
    if (r > 0) ++wins;
    total = total + r;
  }
  const auto trades = static_cast<int64_t>(rois.size());
  double wr = 0;
  if (trades > 0) wr = round4(static_cast<double>(wins) / static_cast<double>(trades));

  Metrics m;
  m.Trades = trades;
  m.Wins = wins;
  m.Losses = trades - wins;
  m.WinRate = wr;
  m.RealizedROI = round2(total);
  m.MaxDrawdown = round2(dd);
  return m;
}

}  // namespace tolvarent
