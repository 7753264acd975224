// The strategy simulator: how one strategy at one confidence threshold would
// have traded one candle series at leverage 5, with a three-step take-profit
// ladder and a fixed stop.
//
// Contract: simulate() is pure and deterministic. It derives its own RSI and
// MACD series from the closes on every call, returns the combination's
// Metrics and its closed trades in closing order, and leaves the seven run
// fields of each Trade empty for the caller to stamp.
#pragma once

#include <string_view>
#include <vector>

#include "tolvarent/common/types.h"

namespace tolvarent {

struct SimResult {
  Metrics metrics;
  std::vector<Trade> trades;
};

SimResult simulate(const std::vector<Candle>& c, std::string_view strategy, double th);

}  // namespace tolvarent
