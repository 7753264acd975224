// The entry rule's benchmark: each setting's trades on a series against as
// many entries taken at random times on the same candles, with the same
// side, exits and fill rules. What a setting gains beyond its random
// entries is what its entry rule adds; the rest is the market's and the
// exits'.
//
// The random entries are drawn from the setting's first entry bar on. The
// bars before it are those on which the rule did not fire, and a rule fires
// on what the prices did (a long after a fall): random entries among them
// would be judged on a stretch the rule's own signal chose, and on walks
// whose next move owes nothing to the past they lose several points a trade
// to it. Each random entry is a trade of its own (they may overlap): a
// schedule that keeps only entries whose holds fit between the others
// favours short holds, mostly stops, and so looks into their future.
//
// Summed over series by trades, the excess is not exactly 0 where the next
// move owes nothing to the past: the setting's count of trades and the
// random entries' outcomes share each series' path. Over 1000 such walks of
// 300 bars it is -0.1 to +0.8 points a trade, against a trade's spread of
// 8 to 11 points.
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

// The bars a setting whose trades on the series are `own` (in entry order)
// may enter on at random: the possible trades from its first entry bar on.
// Empty without own trades.
std::vector<Trade> entryCandidates(const std::vector<Trade>& possible,
                                   const std::vector<Trade>& own);

// One schedule of random entries: `count` of `candidates` drawn uniformly
// without replacement (all of them when they are fewer), by entry bar.
std::vector<Trade> randomSchedule(const std::vector<Trade>& candidates, int64_t count,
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
  int64_t Trades = 0;     // the setting's own trades on the series
  int64_t Schedules = 0;  // K
  int64_t Seed = 0;       // the audit's seed
  int64_t EntryBars = 0;  // the bars the random entries are drawn from (entryCandidates)
  double MeanROI = 0;     // mean over the schedules of each one's mean trade ROI, percent
  double SpreadROI = 0;   // their sample standard deviation (0 when K is 1)

  bool operator==(const RandomEntries&) const = default;
};

// The lines of one series: one per setting of the grid (strategies, then
// thresholds, in the grid's order) that traded on it under the program's
// rules, K schedules each of as many random entries as it took. None for a series the program
// does not simulate (its reply failed, fewer than 80 candles). A trade's ROI
// is its RealizedROI, as the program sums it.
std::vector<RandomEntries> measureRandomEntries(const std::string& inst, const Interval& iv,
                                                const ArchivedSeries& series,
                                                const RandomEntryOptions& options);

// One compact JSON line with "\n", members in the order of the record.
// Never fails: MeanROI and SpreadROI are finite (means of rounded ROIs).
std::string encodeLine(const RandomEntries& r);

}  // namespace tolvarent
