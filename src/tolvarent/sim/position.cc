#include "tolvarent/sim/position.h"

#include <array>
#include <utility>

#include "tolvarent/common/rounding.h"

namespace tolvarent {
namespace {

constexpr double kLeverage = 5;
constexpr std::array<double, 3> kTpLevels = {10, 15, 20};
constexpr std::array<double, 3> kTpCumFractions = {0.34, 0.67, 1.0};
constexpr double kStopROI = -10;
constexpr double kStopFactor = 0.98;
// Where a linear short's ROI reaches kStopROI: a 2 % rise.
constexpr double kLinearShortStopFactor = 1.02;
constexpr double kNothingLeft = 0.000001;

// Most series trade a handful of times; reserving on the first close keeps
// trade-less calls free of allocations and most others at one.
constexpr size_t kFirstReserve = 8;

double roiAt(bool isLong, bool linear, const pos& p, double price) {
  if (isLong) return longROI(price, p.entry);
  return linear ? linearShortROI(price, p.entry) : shortROI(price, p.entry);
}

double stopPriceOf(bool isLong, bool linear, const pos& p) {
  if (isLong) return p.entry * kStopFactor;
  return linear ? p.entry * kLinearShortStopFactor : p.entry / kStopFactor;
}

// Fills every level this bar's best ROI reaches, crediting each at its level.
void fillLadder(pos& p, double peakROI) {
  while (p.nextTP < 3 && peakROI >= kTpLevels[p.nextTP]) {
    double frac = kTpCumFractions[p.nextTP];
    if (p.nextTP > 0) frac = frac - kTpCumFractions[p.nextTP - 1];
    if (frac > p.remain) frac = p.remain;
    p.realized = kTpLevels[p.nextTP] * frac + p.realized;
    p.remain = p.remain - frac;
    p.nextTP = p.nextTP + 1;
  }
}

}  // namespace

double longROI(double price, double entry) { return ((price / entry) - 1) * kLeverage * 100; }
double shortROI(double price, double entry) { return ((entry / price) - 1) * kLeverage * 100; }
double linearShortROI(double price, double entry) {
  return (1 - (price / entry)) * kLeverage * 100;
}

bool RunState::step(pos& p, const Candle& bar, int64_t i, bool isLast) {
  const bool isLong = p.side == kLong;
  const bool linear = rules_.linearShort;
  const double peakROI = roiAt(isLong, linear, p, isLong ? bar.High : bar.Low);
  const double worstROI = roiAt(isLong, linear, p, isLong ? bar.Low : bar.High);
  if (peakROI > p.peak) p.peak = peakROI;
  if (worstROI < p.mae) p.mae = worstROI;
  // Taking the stop first leaves the ladder where the previous bar left it.
  if (!(rules_.stopFirst && worstROI <= kStopROI)) fillLadder(p, peakROI);

  if (worstROI <= kStopROI) {
    close(p, bar, i, stopPriceOf(isLong, linear, p), kStopROI, "stop_loss");
  } else if (p.remain <= kNothingLeft) {
    close(p, bar, i, bar.Close, 0, "tp_full");
  } else if (isLast) {
    close(p, bar, i, bar.Close, roiAt(isLong, linear, p, bar.Close), "end_of_window");
  } else {
    return true;
  }
  return false;
}

void RunState::close(pos& p, const Candle& bar, int64_t i, double exitPrice, double exit,
                     std::string_view reason) {
  p.realized = p.remain * exit + p.realized;
  const double tradeROI = round2(p.realized);

  if (trades_.capacity() == 0) {
    trades_.reserve(kFirstReserve);
    rois_.reserve(kFirstReserve);
  }
  rois_.push_back(tradeROI);
  Trade& t = trades_.emplace_back();
  t.Side = p.side;
  t.EntryTime = p.entryTime;
  t.ExitTime = bar.OpenTime;
  t.EntryIndex = p.entryIdx;
  t.ExitIndex = i;
  t.HoldBars = i - p.entryIdx;
  t.EntryPrice = roundPrice(p.entry);
  t.ExitPrice = roundPrice(exitPrice);
  t.EntryRSI = round4(p.entryRSI);
  t.EntryHist = round6(p.entryHist);
  t.EntrySlope = round6(p.entrySlope);
  t.Confidence = round4(p.conf);
  t.MFE = round2(p.peak);
  t.MAE = round2(p.mae);
  t.RealizedROI = round2(tradeROI);
  t.TPHits = p.nextTP;
  t.ExitReason = reason;
  curve_.add(p.realized);
}

SimResult RunState::finish() && {
  SimResult r;
  r.metrics = metricsOf(rois_, curve_.drawdown());
  r.trades = std::move(trades_);
  return r;
}

}  // namespace tolvarent
