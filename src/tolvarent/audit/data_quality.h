// The data-quality line of one archived candle series: what its candles
// are like (gaps, duplicate open times, flat bars, bars without volume, a
// forming newest bar) and how much of the sweep's result rests on what a candle
// cannot tell (ambiguous bars, closes on the forming bar).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tolvarent/audit/archive_series.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {

struct DataQuality {
  std::string InstID;
  std::string Interval;
  int64_t Candles = 0;          // candles read from the reply, as the program counts them
  bool FormingLast = false;     // the newest candle is unconfirmed
  int64_t Gaps = 0;             // open times missing between the first and the newest
  int64_t Duplicates = 0;       // candles whose open time an earlier one has
  int64_t FlatBars = 0;         // candles with volume whose high equals their low
  int64_t ZeroVolumeBars = 0;   // candles with a volume of 0, flat or not
  int64_t AmbiguousBars = 0;    // bars that reached a level and the stop of an open position
  int64_t Trades = 0;           // trades of the sixteen settings under the program's rules
  int64_t AmbiguousCloses = 0;  // of those, closed on an ambiguous bar
  int64_t FormingCloses = 0;    // of those, closed on the forming newest bar
  int64_t ImpossibleBars = 0;   // candles whose high is below their low, open or close, or
                                // whose low is above their open or close
  int64_t BadVolumes = 0;       // candles of negative volume and rows of a volume not finite
  int64_t BeyondLimit = 0;      // rows past the request's limit, left out of every other count
  std::string Error;            // the download's error; left out when empty

  bool operator==(const DataQuality&) const = default;
};

// Measures one series. The counts of candles come from series.candles
// (BadVolumes adds series.unreadVolumes, BeyondLimit is series.beyondLimit); the
// sixteen settings of the grid are simulated only where the program would
// simulate them (the reply was read and at least 80 candles came out of it),
// under the program's fill rules and stop-first: a bar is ambiguous for a
// position exactly where the two differ, so Trades, AmbiguousBars and
// AmbiguousCloses count over every setting (a bar ambiguous for several
// settings counts once in AmbiguousBars). Error is the error line's text of
// the program's download, capped as the program caps it.
DataQuality measureSeries(const std::string& inst, const Interval& iv,
                          const ArchivedSeries& series);

// One compact JSON line with "\n", members in the order of the record.
// Never fails: the record holds no float.
std::string encodeLine(const DataQuality& q);

}  // namespace tolvarent
