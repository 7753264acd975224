// The strategy simulator: how one strategy at one confidence threshold would
// have traded one candle series at leverage 5, with a three-step take-profit
// ladder and a fixed stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tolvarent/common/types.h"
#include "tolvarent/indicators/indicators.h"

namespace tolvarent {

struct SimResult {
  Metrics metrics;
  std::vector<Trade> trades;
};

// How a position is filled within one candle, whose path between its open
// and close is unknown. The default is the program's own reading.
struct FillRules {
  // false: a candle that reaches a take-profit level and the stop fills the
  // level first, then stops. true: the stop comes first, so no level is
  // filled on a candle that reaches the stop; every trade still opens and
  // closes on the same bars, and none is credited more.
  bool stopFirst = false;
  // false: a short's ROI is ((entry / price) - 1) * 5 * 100, the program's
  // own figure, stopped at entry / 0.98. true: a linear USDT swap's,
  // (1 - (price / entry)) * 5 * 100, stopped where that reaches -10, at
  // entry * 1.02; the ladder, the excursions and the last bar's close all
  // read it. Longs are the same either way.
  bool linearShort = false;

  bool operator==(const FillRules&) const = default;
};

// Pure and deterministic. Fewer than 80 candles give all-zero Metrics and no
// trades. Otherwise it derives RSI(14) and MACD(12, 26, 9) from the closes
// on every call (nothing is cached), scans bars 35 onward, skips bars whose
// indicators have no value, and opens at most one position at a time at the
// close of a signal bar. Returns the combination's Metrics and its closed
// trades in closing order, with the seven run fields of each Trade left
// empty for the caller to stamp. A position still open when the scan ends
// yields no trade.
SimResult simulate(const std::vector<Candle>& c, std::string_view strategy, double th);

// What every combination on one candle series shares, derived once from the
// closes: RSI(14) and the MACD(12, 26, 9) signal and histogram, bit for bit
// what simulate() derives on each call, and for each side the bars from the
// first scanned one on where that side's crossing holds, with their
// confidence scores. Only those bars can open a position, whatever the
// threshold.
//
// Contract: keeps a reference to the candles, which must outlive the object
// and stay unchanged; a temporary vector is refused at compile time. The
// object is immutable, so any number of simulations may read it.
class PreparedSeries {
 public:
  struct Crossing {
    size_t bar;
    double conf;  // unrounded confidence score at that bar
  };

  explicit PreparedSeries(const std::vector<Candle>& c);
  explicit PreparedSeries(std::vector<Candle>&&) = delete;

  const std::vector<Candle>& candles() const { return *c_; }
  const series& rsis() const { return rsis_; }
  const series& sig() const { return sig_; }
  const series& hist() const { return hist_; }
  // In ascending bar order.
  const std::vector<Crossing>& crossings(bool isShort) const {
    return isShort ? shortCrossings_ : longCrossings_;
  }

 private:
  const std::vector<Candle>* c_;
  series rsis_;
  series sig_;
  series hist_;
  std::vector<Crossing> longCrossings_;
  std::vector<Crossing> shortCrossings_;
};

// simulate() on series prepared once: the same result, bit for bit, as
// simulate(s.candles(), strategy, th), without deriving the indicators again.
SimResult simulatePrepared(const PreparedSeries& s, std::string_view strategy, double th);

// simulatePrepared() under other fill rules; with FillRules{} the very same
// result.
SimResult simulateUnder(const PreparedSeries& s, std::string_view strategy, double th,
                        const FillRules& rules);

// The trade of a position of one side opened at the close of `bar`, as if
// the entry rule had opened it there: carried through the bars after it
// exactly as simulateUnder carries the positions it opens, with the entry
// fields (confidence, RSI, histogram, slope) of that bar. nullopt where no
// position can open (fewer than 80 candles, a bar before the first scanned
// one or one that fails the validity test) or where it is still open when
// the series ends.
std::optional<Trade> tradeOpenedAt(const PreparedSeries& s, bool isShort, size_t bar,
                                   const FillRules& rules);

// One bar a position was carried through: its open time and the share of
// the position's size still open once the bar is over (1 before the first
// take-profit fill, 0 after the close).
struct HeldBar {
  int64_t openTime;
  double openShare;
};

// The bars after `bar` that the position tradeOpenedAt(s, isShort, bar,
// rules) is carried through, in order, up to and including its closing bar
// (or the last bar when it is still open there); empty where tradeOpenedAt
// opens nothing.
std::vector<HeldBar> heldBars(const PreparedSeries& s, bool isShort, size_t bar,
                              const FillRules& rules);

}  // namespace tolvarent
