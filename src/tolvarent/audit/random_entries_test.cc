#include "tolvarent/audit/random_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tolvarent/sim/entry.h"

namespace tolvarent {
namespace {

constexpr int64_t kT0 = 1'717'000'000'000;
constexpr int64_t kFiveMinutes = 300'000;

const Interval& fiveMinutes() { return kIntervals[2]; }

// A multiplicative random walk of 300 five-minute bars whose every move is
// centred (a martingale): wide enough for stops and take-profits alike.
std::vector<Candle> walk(uint64_t seed, double span) {
  uint64_t x = seed * 7919 + 17;
  auto next = [&x]() {
    x = (6364136223846793005 * x + 1442695040888963407);
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  };
  std::vector<Candle> c(300);
  double price = 100;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double open = price;
    price = price * (1 + (next() - 0.5) * 2 * span);
    c[i] = Candle{kT0 + kFiveMinutes * static_cast<int64_t>(i),
                  open,
                  std::max(open, price) * (1 + next() * span),
                  std::min(open, price) * (1 - next() * span),
                  price,
                  1};
  }
  return c;
}

ArchivedSeries seriesOf(const std::vector<Candle>& c) {
  ArchivedSeries s;
  s.candles = c;
  s.closed = c;
  return s;
}

// The possible trades: one for every bar a position can open on and close
// after, and at every setting's entry bar the very trade it made.
TEST(PossibleTrades, OnePerBarAndTheProgramsOwnExits) {
  int checked = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const std::vector<Candle> c = walk(seed, 0.004 + 0.001 * static_cast<double>(seed % 4));
    const PreparedSeries s(c);
    for (std::string_view strategy : kStrategies) {
      const std::vector<Trade> possible = possibleTrades(s, tradesShort(strategy));
      // Bars 35 to the one before the last: every bar of a finite series is
      // usable from 35 on, and one opened on the last bar never closes.
      ASSERT_EQ(possible.size(), c.size() - 1 - 35);
      for (std::size_t k = 0; k < possible.size(); ++k) {
        ASSERT_EQ(possible[k].EntryIndex, static_cast<int64_t>(35 + k));
      }
      for (double th : kThresholds) {
        for (const Trade& t : simulatePrepared(s, strategy, th).trades) {
          EXPECT_EQ(possible[static_cast<std::size_t>(t.EntryIndex - 35)], t);
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
}

Trade hold(int64_t entry, int64_t exit, double roi) {
  Trade t;
  t.EntryIndex = entry;
  t.ExitIndex = exit;
  t.RealizedROI = roi;
  return t;
}

// Schedules on hand-made holds: as many as asked where there is room, never
// two positions at once, and no more where a kept hold blocks every other.
TEST(RandomSchedule, AsManyAsAskedOneAtATime) {
  const std::vector<Trade> possible = {hold(0, 2, 1),  hold(1, 3, 2),   hold(2, 4, 3),
                                       hold(3, 9, 4),  hold(5, 6, 5),   hold(6, 7, 6),
                                       hold(7, 20, 7), hold(10, 11, 8), hold(12, 12, 9)};
  std::mt19937_64 rng = scheduleGenerator(1, "X", "5m", "s", 0.1);
  std::map<int64_t, int> sizes;
  for (int k = 0; k < 2000; ++k) {
    for (int64_t count : {1, 3, 9}) {
      const std::vector<Trade> s = randomSchedule(possible, count, rng);
      ASSERT_LE(static_cast<int64_t>(s.size()), count);
      ASSERT_FALSE(s.empty());
      for (std::size_t i = 1; i < s.size(); ++i) {
        ASSERT_LT(s[i - 1].EntryIndex, s[i].EntryIndex);
        // The closing bar opens nothing: the next entry comes after it.
        ASSERT_GT(s[i].EntryIndex, s[i - 1].ExitIndex);
      }
      if (static_cast<int64_t>(s.size()) < count) {
        // No hold left out would have fitted.
        for (const Trade& p : possible) {
          const bool fits = std::none_of(s.begin(), s.end(), [&](const Trade& t) {
            return p.EntryIndex <= t.ExitIndex && t.EntryIndex <= p.ExitIndex;
          });
          ASSERT_FALSE(fits) << p.EntryIndex;
        }
      }
      if (count == 9) sizes[static_cast<int64_t>(s.size())]++;
    }
    EXPECT_EQ(randomSchedule(possible, 1, rng).size(), 1u);
  }
  // Up to five fit together (e.g. 0-2, 3-9, 10-11, 12-12 and none of 5-7),
  // and the draws reach the small schedules and the large.
  EXPECT_GT(sizes.size(), 1u);
  EXPECT_LE(sizes.rbegin()->first, 5);
  EXPECT_TRUE(randomSchedule({}, 3, rng).empty());
}

// One entry among n holds that never meet: each is drawn as often as the
// others, within four standard errors.
TEST(RandomSchedule, EveryBarAsLikely) {
  std::vector<Trade> possible;
  for (int64_t i = 0; i < 12; ++i) possible.push_back(hold(2 * i, 2 * i + 1, 0));
  std::mt19937_64 rng = scheduleGenerator(9, "Y", "1h", "s", 0.3);
  std::map<int64_t, int> seen;
  constexpr int kDraws = 60'000;
  for (int k = 0; k < kDraws; ++k) seen[randomSchedule(possible, 1, rng)[0].EntryIndex]++;
  const double p = 1.0 / 12;
  const double se = std::sqrt(kDraws * p * (1 - p));
  ASSERT_EQ(seen.size(), 12u);
  for (const auto& [entry, n] : seen) EXPECT_NEAR(n, kDraws * p, 4 * se) << entry;
}

TEST(ScheduleGenerator, EveryPartOfTheSettingChangesTheStream) {
  auto first = [](int64_t seed, std::string_view inst, std::string_view iv, std::string_view st,
                  double th) { return scheduleGenerator(seed, inst, iv, st, th)(); };
  const uint64_t base = first(1, "BTC-USDT-SWAP", "5m", "strategy1_baseline", 0.1);
  EXPECT_EQ(first(1, "BTC-USDT-SWAP", "5m", "strategy1_baseline", 0.1), base);
  EXPECT_NE(first(2, "BTC-USDT-SWAP", "5m", "strategy1_baseline", 0.1), base);
  EXPECT_NE(first(1, "ETH-USDT-SWAP", "5m", "strategy1_baseline", 0.1), base);
  EXPECT_NE(first(1, "BTC-USDT-SWAP", "1m", "strategy1_baseline", 0.1), base);
  EXPECT_NE(first(1, "BTC-USDT-SWAP", "5m", "strategy2_baseline", 0.1), base);
  EXPECT_NE(first(1, "BTC-USDT-SWAP", "5m", "strategy1_baseline", 0.15), base);
  // Where one text ends and the next begins counts.
  EXPECT_NE(first(1, "AB", "C", "s", 0.1), first(1, "A", "BC", "s", 0.1));
}

// The lines of a series: every setting that traded, in the grid's order,
// with K schedules of its own count, the same for the same seed and not for
// another, and the mean and spread of the schedules' mean ROIs.
TEST(MeasureRandomEntries, LinesCountsAndSeeding) {
  const std::vector<Candle> c = walk(3, 0.006);
  const ArchivedSeries series = seriesOf(c);
  const PreparedSeries s(c);
  const RandomEntryOptions options{.schedules = 40, .seed = 5};
  const std::vector<RandomEntries> lines =
      measureRandomEntries("Z-USDT-SWAP", fiveMinutes(), series, options);
  std::vector<std::pair<std::string, double>> traded;
  for (std::string_view strategy : kStrategies) {
    for (double th : kThresholds) {
      const auto n = static_cast<int64_t>(simulatePrepared(s, strategy, th).trades.size());
      if (n > 0) traded.emplace_back(std::string(strategy), th);
    }
  }
  ASSERT_EQ(lines.size(), traded.size());
  ASSERT_GE(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RandomEntries& r = lines[i];
    SCOPED_TRACE(r.Strategy + " " + std::to_string(r.Threshold));
    EXPECT_EQ(std::pair(r.Strategy, r.Threshold), traded[i]);
    EXPECT_EQ(r.InstID, "Z-USDT-SWAP");
    EXPECT_EQ(r.Interval, "5m");
    EXPECT_EQ(r.Trades,
              static_cast<int64_t>(simulatePrepared(s, r.Strategy, r.Threshold).trades.size()));
    EXPECT_EQ(r.Schedules, 40);
    EXPECT_EQ(r.Seed, 5);
    EXPECT_LE(r.RandomTrades, 40 * r.Trades);
    EXPECT_GE(r.RandomTrades, 40);

    // The schedules again, from their generator: their means' mean and
    // sample spread, figured here in two passes of long doubles.
    std::mt19937_64 rng = scheduleGenerator(5, "Z-USDT-SWAP", "5m", r.Strategy, r.Threshold);
    const std::vector<Trade> possible = possibleTrades(s, tradesShort(r.Strategy));
    std::vector<long double> means;
    int64_t taken = 0;
    for (int k = 0; k < 40; ++k) {
      const std::vector<Trade> one = randomSchedule(possible, r.Trades, rng);
      long double sum = 0;
      for (const Trade& t : one) sum += t.RealizedROI;
      means.push_back(sum / one.size());
      taken += static_cast<int64_t>(one.size());
    }
    long double mean = 0, squares = 0;
    for (long double m : means) mean += m / 40;
    for (long double m : means) squares += (m - mean) * (m - mean);
    EXPECT_EQ(r.RandomTrades, taken);
    EXPECT_NEAR(r.MeanROI, static_cast<double>(mean), 1e-9);
    EXPECT_NEAR(r.SpreadROI, std::sqrt(static_cast<double>(squares / 39)), 1e-9);
    EXPECT_GT(r.SpreadROI, 0);
  }
  // Most settings have room for all their entries.
  const auto full = std::count_if(lines.begin(), lines.end(), [](const RandomEntries& r) {
    return r.RandomTrades == 40 * r.Trades;
  });
  EXPECT_GT(full, static_cast<long>(lines.size()) / 2);

  EXPECT_EQ(measureRandomEntries("Z-USDT-SWAP", fiveMinutes(), series, options), lines);
  const std::vector<RandomEntries> other =
      measureRandomEntries("Z-USDT-SWAP", fiveMinutes(), series, {.schedules = 40, .seed = 6});
  ASSERT_EQ(other.size(), lines.size());
  int differ = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) differ += other[i].MeanROI != lines[i].MeanROI;
  EXPECT_GT(differ, static_cast<int>(lines.size()) / 2);

  // One schedule: no spread.
  for (const RandomEntries& r :
       measureRandomEntries("Z-USDT-SWAP", fiveMinutes(), series, {.schedules = 1, .seed = 5})) {
    EXPECT_EQ(r.SpreadROI, 0);
    EXPECT_EQ(r.Schedules, 1);
  }
}

TEST(MeasureRandomEntries, NoLinesWhereTheProgramSimulatesNothing) {
  ArchivedSeries failed;
  failed.replyError = "okx code=50011 msg=Too Many Requests";
  EXPECT_TRUE(measureRandomEntries("A-USDT-SWAP", fiveMinutes(), failed, {}).empty());
  std::vector<Candle> c = walk(4, 0.006);
  c.resize(79);
  EXPECT_TRUE(measureRandomEntries("A-USDT-SWAP", fiveMinutes(), seriesOf(c), {}).empty());
}

TEST(RandomEntriesLine, MembersInOrder) {
  const RandomEntries r{"BTC-USDT-SWAP", "1h", "strategy2_baseline", 0.15, 3, 100, 7, 290,
                        -1.25,           0.5};
  EXPECT_EQ(encodeLine(r),
            R"({"inst_id":"BTC-USDT-SWAP","interval":"1h","strategy":"strategy2_baseline",)"
            R"("threshold":0.15,"trades":3,"schedules":100,"seed":7,"random_trades":290,)"
            R"("random_mean_roi_pct":-1.25,"random_spread_roi_pct":0.5})"
            "\n");
}

}  // namespace
}  // namespace tolvarent
