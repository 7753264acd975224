// The strategy simulator: how one strategy at one confidence threshold would
// have traded one candle series at leverage 5, with a three-step take-profit
// ladder and a fixed stop.
#pragma once

#include <string_view>
#include <vector>

#include "tolvarent/common/types.h"

namespace tolvarent {

struct SimResult {
  Metrics metrics;
  std::vector<Trade> trades;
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

}  // namespace tolvarent
