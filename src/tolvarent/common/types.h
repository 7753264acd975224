// Records shared by more than one subsystem: the candle the exchange client
// produces and the simulator reads, and the metrics and trade records the
// simulator produces and the driver writes. Plain values, no behaviour.
#pragma once

#include <cstdint>
#include <string>

namespace tolvarent {

// One bar of market data. OpenTime is milliseconds since the Unix epoch,
// exactly as the exchange gives it.
struct Candle {
  int64_t OpenTime = 0;
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;

  bool operator==(const Candle&) const = default;
};

// Result of one (instrument, interval, strategy, threshold) combination.
struct Metrics {
  int64_t Trades = 0;
  int64_t Wins = 0;
  int64_t Losses = 0;
  double WinRate = 0;      // fraction 0..1, four decimals
  double RealizedROI = 0;  // percent, two decimals
  double MaxDrawdown = 0;  // percentage points, two decimals

  bool operator==(const Metrics&) const = default;
};

// One closed simulated trade. The simulator fills the trade fields; the
// driver stamps the first seven (run) fields before writing.
struct Trade {
  std::string RunAt;
  std::string Host;
  std::string Provider;
  std::string InstID;
  std::string Interval;
  std::string Strategy;
  double Threshold = 0;

  std::string Side;  // "LONG" or "SHORT"
  int64_t EntryTime = 0;
  int64_t ExitTime = 0;
  int64_t EntryIndex = 0;
  int64_t ExitIndex = 0;
  int64_t HoldBars = 0;
  double EntryPrice = 0;
  double ExitPrice = 0;
  double EntryRSI = 0;
  double EntryHist = 0;
  double EntrySlope = 0;
  double Confidence = 0;
  double MFE = 0;
  double MAE = 0;
  double RealizedROI = 0;
  int64_t TPHits = 0;
  std::string ExitReason;  // "stop_loss", "tp_full" or "end_of_window"

  bool operator==(const Trade&) const = default;
};

}  // namespace tolvarent
