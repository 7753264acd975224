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

// The candidates on hand-made holds: every possible trade from the
// setting's first entry bar on, those inside its own holds too.
TEST(EntryCandidates, FromTheFirstEntryOn) {
  std::vector<Trade> possible;
  for (int64_t i = 35; i < 60; ++i) possible.push_back(hold(i, i + 3, 0));
  EXPECT_TRUE(entryCandidates(possible, {}).empty());
  const std::vector<Trade> from40 = entryCandidates(possible, {hold(40, 44, 0), hold(50, 52, 0)});
  ASSERT_EQ(from40.size(), 20u);
  EXPECT_EQ(from40.front().EntryIndex, 40);
  EXPECT_EQ(from40.back().EntryIndex, 59);
  EXPECT_EQ(entryCandidates(possible, {hold(59, 62, 0)}).size(), 1u);
}

// Schedules on hand-made candidates: as many distinct entries as asked, by
// entry bar; all of them when asked for more.
TEST(RandomSchedule, DistinctDrawsByEntry) {
  std::vector<Trade> candidates;
  for (int64_t i = 0; i < 9; ++i) candidates.push_back(hold(i, i + 5, static_cast<double>(i)));
  std::mt19937_64 rng = scheduleGenerator(1, "X", "5m", "s", 0.1);
  for (int k = 0; k < 500; ++k) {
    for (int64_t count : {1, 4, 9}) {
      const std::vector<Trade> s = randomSchedule(candidates, count, rng);
      ASSERT_EQ(static_cast<int64_t>(s.size()), count);
      for (std::size_t i = 1; i < s.size(); ++i) ASSERT_LT(s[i - 1].EntryIndex, s[i].EntryIndex);
    }
  }
  EXPECT_EQ(randomSchedule(candidates, 12, rng).size(), 9u);
  EXPECT_TRUE(randomSchedule({}, 3, rng).empty());
}

// Each candidate is as likely as any other, alone and among three, within
// four standard errors.
TEST(RandomSchedule, EveryCandidateAsLikely) {
  std::vector<Trade> candidates;
  for (int64_t i = 0; i < 12; ++i) candidates.push_back(hold(2 * i, 2 * i + 1, 0));
  std::mt19937_64 rng = scheduleGenerator(9, "Y", "1h", "s", 0.3);
  constexpr int kDraws = 30'000;
  for (int64_t count : {1, 3}) {
    std::map<int64_t, int> seen;
    for (int k = 0; k < kDraws; ++k) {
      for (const Trade& t : randomSchedule(candidates, count, rng)) seen[t.EntryIndex]++;
    }
    const double p = static_cast<double>(count) / 12;
    const double se = std::sqrt(kDraws * p * (1 - p));
    ASSERT_EQ(seen.size(), 12u);
    for (const auto& [entry, n] : seen) EXPECT_NEAR(n, kDraws * p, 4 * se) << entry;
  }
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

    // The schedules again, from their generator: their means' mean and
    // sample spread, figured here in two passes of long doubles.
    std::mt19937_64 rng = scheduleGenerator(5, "Z-USDT-SWAP", "5m", r.Strategy, r.Threshold);
    const std::vector<Trade> possible = possibleTrades(s, tradesShort(r.Strategy));
    const std::vector<Trade> candidates =
        entryCandidates(possible, simulatePrepared(s, r.Strategy, r.Threshold).trades);
    EXPECT_EQ(r.EntryBars, static_cast<int64_t>(candidates.size()));
    std::vector<long double> means;
    for (int k = 0; k < 40; ++k) {
      const std::vector<Trade> one = randomSchedule(candidates, r.Trades, rng);
      ASSERT_EQ(static_cast<int64_t>(one.size()), r.Trades);
      long double sum = 0;
      for (const Trade& t : one) sum += t.RealizedROI;
      means.push_back(sum / one.size());
    }
    long double mean = 0, squares = 0;
    for (long double m : means) mean += m / 40;
    for (long double m : means) squares += (m - mean) * (m - mean);
    EXPECT_NEAR(r.MeanROI, static_cast<double>(mean), 1e-9);
    EXPECT_NEAR(r.SpreadROI, std::sqrt(static_cast<double>(squares / 39)), 1e-9);
  }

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

// A walk pulled back to 100 by `pull` of its distance every bar: falls are
// followed by rises, which a long entry after a fall (a low RSI) earns.
std::vector<Candle> revertingWalk(uint64_t seed, double span, double pull) {
  std::vector<Candle> c = walk(seed, span);
  double price = 100;
  for (Candle& bar : c) {
    const double move = bar.Close / bar.Open;
    const double high = bar.High / bar.Open, low = bar.Low / bar.Open;
    bar.Open = price;
    price = price * move + pull * (100 - price);
    bar.Close = price;
    bar.High = std::max(bar.Open * high, price);
    bar.Low = std::min(bar.Open * low, price);
  }
  return c;
}

// The settings' trades' mean ROI less their random entries', a trade each
// (each line weighted by its trades), pooled over the series of one side;
// its standard error from the series' sums, as the lines of one series
// share its path; and the spread of a trade's ROI.
struct Excess {
  double mean = 0, standardError = 0, tradeSpread = 0;
};

Excess excessOver(const std::vector<std::vector<Candle>>& walks, std::string_view strategy) {
  std::vector<std::pair<double, double>> bySeries;  // (trades x excess, trades)
  double roi = 0, roiSquares = 0, trades = 0;
  for (const std::vector<Candle>& c : walks) {
    const PreparedSeries s(c);
    double excess = 0, n = 0;
    for (const RandomEntries& r :
         measureRandomEntries("C-USDT-SWAP", fiveMinutes(), seriesOf(c), {.schedules = 20})) {
      if (r.Strategy != strategy) continue;
      double own = 0;
      for (const Trade& t : simulatePrepared(s, r.Strategy, r.Threshold).trades) {
        own += t.RealizedROI;
        roi += t.RealizedROI;
        roiSquares += t.RealizedROI * t.RealizedROI;
        trades += 1;
      }
      excess += own - static_cast<double>(r.Trades) * r.MeanROI;
      n += static_cast<double>(r.Trades);
    }
    if (n > 0) bySeries.emplace_back(excess, n);
  }
  double sum = 0, weight = 0;
  for (const auto& [x, n] : bySeries) {
    sum += x;
    weight += n;
  }
  Excess e;
  e.mean = sum / weight;
  double squares = 0;
  for (const auto& [x, n] : bySeries) squares += (x - e.mean * n) * (x - e.mean * n);
  e.standardError = std::sqrt(squares) / weight;
  e.tradeSpread = std::sqrt(roiSquares / trades - (roi / trades) * (roi / trades));
  return e;
}

// Calibration over 300 walks at each width of bar: where the next move owes
// nothing to the past the entry rule adds nothing, and its excess over
// random entries lies within four standard errors of 0 on both sides (about
// a point a trade, against a trade's spread of 8 to 11); on a market that
// reverts, where the rule's long entries after a fall do earn, the same
// measure finds far more than its standard error and a quarter of a
// trade's spread.
TEST(MeasureRandomEntries, ExcessIsSmallWithoutAnEdgeAndFindsOne) {
  for (double span : {0.003, 0.006, 0.012}) {
    std::vector<std::vector<Candle>> walks;
    for (uint64_t seed = 1; seed <= 300; ++seed) walks.push_back(walk(seed + 1000, span));
    for (std::string_view strategy : kStrategies) {
      const Excess e = excessOver(walks, strategy);
      SCOPED_TRACE(std::string(strategy) + " span " + std::to_string(span));
      EXPECT_LT(std::fabs(e.mean), 4 * e.standardError) << e.mean << " +- " << e.standardError;
    }
  }
  std::vector<std::vector<Candle>> reverting;
  for (uint64_t seed = 1; seed <= 300; ++seed)
    reverting.push_back(revertingWalk(seed, 0.006, 0.05));
  const Excess edge = excessOver(reverting, "strategy1_baseline");
  EXPECT_GT(edge.mean, 6 * edge.standardError) << edge.mean << " +- " << edge.standardError;
  EXPECT_GT(edge.mean, edge.tradeSpread / 4);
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
  const RandomEntries r{"BTC-USDT-SWAP", "1h", "strategy2_baseline", 0.15, 3, 100, 7, 180,
                        -1.25,           0.5};
  EXPECT_EQ(encodeLine(r),
            R"({"inst_id":"BTC-USDT-SWAP","interval":"1h","strategy":"strategy2_baseline",)"
            R"("threshold":0.15,"trades":3,"schedules":100,"seed":7,"entry_bars":180,)"
            R"("random_mean_roi_pct":-1.25,"random_spread_roi_pct":0.5})"
            "\n");
}

}  // namespace
}  // namespace tolvarent
