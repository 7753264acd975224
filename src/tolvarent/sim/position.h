// Open positions of the strategy simulator and the run state they feed.
// ROIs are percent of the margin at leverage 5.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tolvarent/common/types.h"
#include "tolvarent/sim/metrics.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {

inline constexpr std::string_view kLong = "LONG";
inline constexpr std::string_view kShort = "SHORT";

// ((price / entry) - 1) * 5 * 100 for a long, with entry / price for a short;
// two multiplications, not one by 500, so the last bit matches.
double longROI(double price, double entry);
double shortROI(double price, double entry);
// A linear USDT swap's short: (1 - (price / entry)) * 5 * 100.
double linearShortROI(double price, double entry);

// The position record. The first eight fields are set at entry; the last
// five are maintained by RunState::step.
struct pos {
  std::string_view side;  // kLong or kShort; anything but "LONG" trades short
  int64_t entryTime = 0;
  int64_t entryIdx = 0;
  double entry = 0;
  double conf = 0;
  double entryRSI = 0;
  double entryHist = 0;
  double entrySlope = 0;
  double remain = 1;
  double realized = 0;
  double peak = 0;
  double mae = 0;
  int64_t nextTP = 0;
};

class RunState {
 public:
  explicit RunState(FillRules rules = {}) : rules_(rules) {}

  // Carries the open position p through bar `bar` at index i, a usable bar
  // after its entry bar: tracks the excursions, fills the take-profit ladder
  // (10/15/20 % ROI closing 34/33/33 % of the size), and closes p at the
  // stop (-10 % ROI), once nothing is left open, or on the last bar (isLast:
  // i is the last index of the series). Each close appends the rounded trade
  // ROI and a Trade record (run fields left empty) and moves the equity
  // curve. Under rules.stopFirst a bar that reaches the stop fills no level;
  // under rules.linearShort a short reads linearShortROI and stops at
  // entry * 1.02.
  // The excursions are the bar's either way. Returns whether p is still
  // open afterwards.
  bool step(pos& p, const Candle& bar, int64_t i, bool isLast);

  const std::vector<double>& rois() const { return rois_; }
  const std::vector<Trade>& trades() const { return trades_; }
  double drawdown() const { return curve_.drawdown(); }

  // The metrics step: the call's Metrics together with its trades.
  SimResult finish() &&;

 private:
  void close(pos& p, const Candle& bar, int64_t i, double exitPrice, double exit,
             std::string_view reason);

  std::vector<double> rois_;
  std::vector<Trade> trades_;
  EquityCurve curve_;
  FillRules rules_;
};

}  // namespace tolvarent
