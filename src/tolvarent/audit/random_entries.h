// The entry rule's benchmark: each setting's trades on a series against
// the same number of entries taken at random times on the same candles,
// with the same side, exits and fill rules. What a setting gains beyond
// its random entries is what its entry rule adds; the rest is the market's
// and the exits'.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tolvarent/audit/archive_series.h"
#include "tolvarent/common/types.h"
#include "tolvarent/sim/sim.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {

inline constexpr std::string_view kRandomEntriesFile = "random_entries.jsonl";

// The largest seed: a JSON number reads it back exactly.
inline constexpr int64_t kMaxRandomSeed = (int64_t{1} << 53) - 1;

struct RandomEntryOptions {
  int64_t schedules = 100;  // K: random schedules per series and setting, at least 1
  int64_t seed = 1;  // 0 to kMaxRandomSeed; with the series and the setting, fixes every schedule
};

// Every trade a position of one side makes on the series when it opens at
// the close of a bar: one for each bar a position can open on and that it
// closes after (tradeOpenedAt under the program's fill rules), by entry bar.
std::vector<Trade> possibleTrades(const PreparedSeries& s, bool isShort);

// One schedule of random entries: up to `count` of `possible` (by entry
// bar), drawn one at a time uniformly from those not yet drawn and kept
// when its hold, entry bar to exit bar, meets none kept before (one
// position at a time; a closing bar opens nothing), until `count` are kept
// or none is left. Returned by entry bar. Fewer than `count` only where the
// series has no room for more.
std::vector<Trade> randomSchedule(const std::vector<Trade>& possible, int64_t count,
                                  std::mt19937_64& rng);

// The generator of the schedules of one series and setting: seeded by the
// seed, the instrument, the bar size, the strategy and the threshold, so a
// line does not depend on which others are computed.
std::mt19937_64 scheduleGenerator(int64_t seed, std::string_view inst, std::string_view interval,
                                  std::string_view strategy, double threshold);

struct RandomEntries {
  std::string InstID;
  std::string Interval;
  std::string Strategy;
  double Threshold = 0;
  int64_t Trades = 0;        // the setting's own trades on the series
  int64_t Schedules = 0;     // K
  int64_t Seed = 0;          // the audit's seed
  int64_t RandomTrades = 0;  // the trades of all K schedules together
  double MeanROI = 0;        // mean over the schedules of each one's mean trade ROI, percent
  double SpreadROI = 0;      // their sample standard deviation (0 when K is 1)

  bool operator==(const RandomEntries&) const = default;
};

// The lines of one series: one per setting of the grid (strategies, then
// thresholds, in the grid's order) that traded on it under the program's
// rules, K schedules each of as many random entries as it took. None for a
// series the program does not simulate (its reply failed, fewer than 80
// candles). A trade's ROI is its RealizedROI, as the program sums it.
std::vector<RandomEntries> measureRandomEntries(const std::string& inst, const Interval& iv,
                                                const ArchivedSeries& series,
                                                const RandomEntryOptions& options);

// One compact JSON line with "\n", members in the order of the record.
// Never fails: MeanROI and SpreadROI are finite (means of rounded ROIs).
std::string encodeLine(const RandomEntries& r);

}  // namespace tolvarent
