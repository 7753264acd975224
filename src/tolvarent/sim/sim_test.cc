#include "tolvarent/sim/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/printers.h"
#include "tolvarent/common/rounding.h"
#include "tolvarent/indicators/indicators.h"
#include "tolvarent/sim/entry.h"
#include "tolvarent/sim/position.h"

namespace tolvarent {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

// One candle per close, with High and Low at the close: positions then move
// only where a test sets a bar's extremes. Open, which nothing should read,
// is set apart from the close.
std::vector<Candle> fromCloses(const series& closes) {
  std::vector<Candle> c(closes.size());
  for (size_t i = 0; i < closes.size(); ++i) {
    c[i] = Candle{kT0 + kMinute * static_cast<int64_t>(i),
                  closes[i] * 0.9,
                  closes[i],
                  closes[i],
                  closes[i],
                  1};
  }
  return c;
}

void setExtremes(std::vector<Candle>& c, size_t i, double high, double low) {
  c[i].High = high;
  c[i].Low = low;
}

// An accelerating fall from 1000 until bar turn - 1, one step of `up` at
// bar turn, flat afterwards: RSI near 0 and the histogram crossing above
// zero a bar or two after the turn. `up` < 0 mirrors it into a rise and a
// drop for the short side.
series vee(size_t n, size_t turn, double up) {
  const double dir = up > 0 ? -1 : 1;
  series v(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i < turn ? i : turn - 1);
    v[i] = 1000 + dir * 0.01 * x * x;
    if (i >= turn) v[i] = v[i] + up;
  }
  return v;
}

// vee up to bar 40, then a second, steeper fall until bar 60 and a step up:
// two long signals, the second while a position from the first is still open.
series doubleDip(size_t n) {
  series v = vee(n, 40, 3);
  for (size_t i = 40; i < n; ++i) {
    const double x = static_cast<double>(i < 60 ? i - 40 : 19);
    v[i] = v[40] - 0.02 * x * x;
    if (i >= 60) v[i] = v[i] + 3;
  }
  return v;
}

struct Indicators {
  series rsis;
  MACD m;
  explicit Indicators(const series& closes) : rsis(rsi(closes, 14)), m(macd(closes, 12, 26, 9)) {}
  BarView at(size_t i, const series& closes) const {
    return {rsis[i], m.hist[i], m.hist[i - 1], closes[i]};
  }
  double conf(size_t i, const series& closes, bool isShort) const {
    return confidence(components(at(i, closes), isShort));
  }
};

// Every bar, from the first with indicator values, whose indicators meet
// the entry rule at threshold 0: where a fixture places its signals.
std::vector<size_t> signalBars(const series& closes, bool isShort) {
  const Indicators ind(closes);
  std::vector<size_t> out;
  for (size_t i = 1; i < closes.size(); ++i) {
    const BarView b = ind.at(i, closes);
    if (std::isnan(b.rsi) || std::isnan(b.hist) || std::isnan(b.prevHist)) continue;
    if (entryRule(b, isShort, ind.conf(i, closes, isShort), 0)) out.push_back(i);
  }
  return out;
}

using Bars = std::vector<size_t>;

series closesOf(const std::vector<Candle>& c) {
  series out(c.size());
  for (size_t i = 0; i < c.size(); ++i) out[i] = c[i].Close;
  return out;
}

void expectNoTrades(const SimResult& r) {
  EXPECT_TRUE(r.trades.empty());
  EXPECT_EQ(r.metrics, Metrics{});
}

TEST(Simulate, NeedsEightyCandles) {
  const series closes = vee(80, 40, 3);
  ASSERT_EQ(signalBars(closes, false), Bars{41});
  std::vector<Candle> c = fromCloses(closes);
  setExtremes(c, 42, c[42].Close, 0);  // stop
  const SimResult eighty = simulate(c, "strategy1_baseline", 0.1);
  ASSERT_EQ(eighty.trades.size(), 1u);
  EXPECT_EQ(eighty.trades[0].ExitIndex, 42);
  EXPECT_EQ(eighty.metrics.RealizedROI, -10);

  c.pop_back();
  expectNoTrades(simulate(c, "strategy1_baseline", 0.1));
  expectNoTrades(simulate({}, "strategy1_baseline", 0.1));
}

TEST(Simulate, ScanStartsAtBar35) {
  const series at34 = vee(100, 33, 3);
  ASSERT_EQ(signalBars(at34, false), Bars{34});
  expectNoTrades(simulate(fromCloses(at34), "strategy1_baseline", 0.1));

  const series at35 = vee(100, 34, 3);
  ASSERT_EQ(signalBars(at35, false), Bars{35});
  const SimResult r = simulate(fromCloses(at35), "strategy1_baseline", 0.1);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].EntryIndex, 35);
}

TEST(Simulate, StrategyNamePicksTheSide) {
  const series longSignal = vee(100, 40, 3);
  const series shortSignal = vee(100, 40, -3);
  ASSERT_EQ(signalBars(longSignal, false), Bars{41});
  ASSERT_EQ(signalBars(longSignal, true), Bars{});
  ASSERT_EQ(signalBars(shortSignal, true), Bars{41});
  ASSERT_EQ(signalBars(shortSignal, false), Bars{});
  struct Case {
    const char* name;
    bool isShort;
  };
  const Case cases[] = {
      {"strategy1_baseline", false},
      {"strategy2_baseline", true},
      {"strategy2", true},
      {"strategy_2", true},
      {"", false},
      {"Strategy2", false},
      {"strategy2 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SimResult onLong = simulate(fromCloses(longSignal), c.name, 0.1);
    const SimResult onShort = simulate(fromCloses(shortSignal), c.name, 0.1);
    const SimResult& traded = c.isShort ? onShort : onLong;
    const SimResult& idle = c.isShort ? onLong : onShort;
    ASSERT_EQ(traded.trades.size(), 1u);
    EXPECT_EQ(traded.trades[0].Side, c.isShort ? "SHORT" : "LONG");
    EXPECT_EQ(traded.trades[0].EntryIndex, 41);
    expectNoTrades(idle);
  }
}

TEST(Simulate, ConfidenceEqualToThresholdOpens) {
  const series closes = vee(100, 40, 3);
  ASSERT_EQ(signalBars(closes, false), Bars{41});
  const double conf = Indicators(closes).conf(41, closes, false);
  ASSERT_GT(conf, 0.1);
  const SimResult at = simulate(fromCloses(closes), "strategy1_baseline", conf);
  ASSERT_EQ(at.trades.size(), 1u);
  EXPECT_EQ(at.trades[0].Confidence, round4(conf));
  expectNoTrades(simulate(fromCloses(closes), "strategy1_baseline", std::nextafter(conf, 1.0)));
  expectNoTrades(simulate(fromCloses(closes), "strategy1_baseline", 1.01));
}

// The entry is taken at the signal bar's close; its high and low never count.
TEST(Simulate, TradeRecordFromTheSignalBar) {
  const series closes = vee(100, 40, 3);
  const Indicators ind(closes);
  const BarView b = ind.at(41, closes);
  std::vector<Candle> c = fromCloses(closes);
  const double entry = c[41].Close;
  setExtremes(c, 41, entry * 1.5, entry * 0.5);
  setExtremes(c, 42, entry * 1.021, entry);  // level one
  const SimResult r = simulate(c, "strategy1_baseline", 0.1);
  ASSERT_EQ(r.trades.size(), 1u);
  const Trade& t = r.trades[0];
  EXPECT_EQ(t.Side, "LONG");
  EXPECT_EQ(t.EntryIndex, 41);
  EXPECT_EQ(t.EntryTime, kT0 + 41 * kMinute);
  EXPECT_EQ(t.ExitIndex, 99);
  EXPECT_EQ(t.ExitTime, kT0 + 99 * kMinute);
  EXPECT_EQ(t.HoldBars, 58);
  EXPECT_EQ(t.EntryPrice, roundPrice(entry));
  EXPECT_EQ(t.ExitPrice, roundPrice(c[99].Close));
  EXPECT_EQ(t.EntryRSI, round4(b.rsi));
  EXPECT_EQ(t.EntryHist, round6(b.hist));
  EXPECT_EQ(t.EntrySlope, round6(b.hist - b.prevHist));
  EXPECT_EQ(t.Confidence, round4(ind.conf(41, closes, false)));
  EXPECT_EQ(t.MFE, 10.5);
  EXPECT_EQ(t.MAE, 0);
  EXPECT_EQ(t.TPHits, 1);
  EXPECT_EQ(t.ExitReason, "end_of_window");
  EXPECT_EQ(t.RealizedROI, 3.4);  // the rest ends at the entry price
  EXPECT_EQ(r.metrics.Wins, 1);
  EXPECT_EQ(r.metrics.WinRate, 1);
}

TEST(Simulate, SignalsAtTheEndOfTheSeries) {
  const series onLast = vee(100, 99, 8);
  ASSERT_EQ(signalBars(onLast, false), Bars{99});
  expectNoTrades(simulate(fromCloses(onLast), "strategy1_baseline", 0.1));

  const series onSecondToLast = vee(100, 98, 8);
  ASSERT_EQ(signalBars(onSecondToLast, false), Bars{98});
  const SimResult r = simulate(fromCloses(onSecondToLast), "strategy1_baseline", 0.1);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].EntryIndex, 98);
  EXPECT_EQ(r.trades[0].ExitIndex, 99);
  EXPECT_EQ(r.trades[0].HoldBars, 1);
  EXPECT_EQ(r.trades[0].ExitReason, "end_of_window");
  // Flat after the signal: the trade ends at its entry price and is a loss.
  EXPECT_EQ(r.metrics.Losses, 1);
}

TEST(Simulate, NoNewEntryWhileOpenOrOnTheClosingBar) {
  const series closes = doubleDip(100);
  ASSERT_EQ(signalBars(closes, false), (Bars{41, 61}));
  struct Case {
    const char* name;
    size_t stopBar;  // 0: no stop
    std::vector<int64_t> entries, exits;
  };
  const Case cases[] = {
      {"open through the second signal", 0, {41}, {99}},
      {"closes on the second signal", 61, {41}, {61}},
      {"closes just before it", 60, {41, 61}, {60, 99}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Candle> c = fromCloses(closes);
    if (k.stopBar) setExtremes(c, k.stopBar, c[k.stopBar].Close, c[41].Close * 0.97);
    const SimResult r = simulate(c, "strategy1_baseline", 0.1);
    std::vector<int64_t> entries, exits;
    for (const Trade& t : r.trades) {
      entries.push_back(t.EntryIndex);
      exits.push_back(t.ExitIndex);
    }
    EXPECT_EQ(entries, k.entries);
    EXPECT_EQ(exits, k.exits);
    EXPECT_EQ(r.metrics.Trades, static_cast<int64_t>(k.entries.size()));
  }
}

// A bar without indicator values is skipped entirely; a NaN close blanks
// every later bar, so the open position is never handled again and is
// dropped without a trade.
TEST(Simulate, BarsWithoutIndicatorsAreSkipped) {
  series closes = vee(100, 40, 3);
  ASSERT_EQ(signalBars(closes, false), Bars{41});
  closes[50] = std::numeric_limits<double>::quiet_NaN();
  std::vector<Candle> c = fromCloses(closes);
  for (size_t i = 50; i < c.size(); ++i) setExtremes(c, i, 2000, 1);
  expectNoTrades(simulate(c, "strategy1_baseline", 0.1));
}

// A reproducible random walk (31-bit linear congruential generator) with
// trades closed by every reason; the expected values were worked out by an
// independent implementation.
std::vector<Candle> walk(size_t n, uint64_t seed, double scale) {
  uint64_t x = seed;
  auto next = [&x](uint64_t range) {
    x = (1103515245 * x + 12345) % 2147483648;
    return static_cast<double>((x >> 8) % range);
  };
  std::vector<Candle> c(n);
  double price = 100;
  for (size_t i = 0; i < n; ++i) {
    const double step = (next(201) - 100) / scale;
    const double up = next(101) / scale / 2;
    const double down = next(101) / scale / 2;
    const double open = price;
    price = price + step;
    c[i] =
        Candle{kT0 + kMinute * static_cast<int64_t>(i), open, price + up, price - down, price, 1};
  }
  return c;
}

struct WantTrade {
  const char* side;
  int64_t entryTime, exitTime, entryIndex, exitIndex, holdBars;
  double entryPrice, exitPrice, entryRSI, entryHist, entrySlope, conf, mfe, mae, roi;
  int64_t tpHits;
  const char* reason;
};

void expectTrades(const std::vector<Trade>& got, const std::vector<WantTrade>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    const Trade& t = got[k];
    const WantTrade& w = want[k];
    EXPECT_EQ(t.Side, w.side);
    EXPECT_EQ(t.EntryTime, w.entryTime);
    EXPECT_EQ(t.ExitTime, w.exitTime);
    EXPECT_EQ(t.EntryIndex, w.entryIndex);
    EXPECT_EQ(t.ExitIndex, w.exitIndex);
    EXPECT_EQ(t.HoldBars, w.holdBars);
    EXPECT_EQ(t.EntryPrice, w.entryPrice);
    EXPECT_EQ(t.ExitPrice, w.exitPrice);
    EXPECT_EQ(t.EntryRSI, w.entryRSI);
    EXPECT_EQ(t.EntryHist, w.entryHist);
    EXPECT_EQ(t.EntrySlope, w.entrySlope);
    EXPECT_EQ(t.Confidence, w.conf);
    EXPECT_EQ(t.MFE, w.mfe);
    EXPECT_EQ(t.MAE, w.mae);
    EXPECT_EQ(t.RealizedROI, w.roi);
    EXPECT_EQ(t.TPHits, w.tpHits);
    EXPECT_EQ(t.ExitReason, w.reason);
  }
}

TEST(Simulate, RandomWalkLong) {
  const std::vector<Candle> c = walk(300, 21, 200);
  const SimResult r = simulate(c, "strategy1_baseline", 0.1);
  EXPECT_EQ(r.metrics, (Metrics{4, 1, 3, 0.25, -6.03, 10.98}));
  expectTrades(r.trades,
               {
                   {"LONG", 1700004920000, 1700006540000, 82, 109, 27, 95.605, 93.6929, 34.3559,
                    0.018683, 0.033473, 0.427, 0.52, -12.0, -10.0, 0, "stop_loss"},
                   {"LONG", 1700007440000, 1700008280000, 124, 138, 14, 92.375, 96.37, 39.8002,
                    0.037867, 0.047198, 0.3046, 22.81, 0.0, 14.95, 3, "tp_full"},
                   {"LONG", 1700016320000, 1700017160000, 272, 286, 14, 92.64, 90.7872, 36.4144,
                    0.036982, 0.040653, 0.3808, 2.51, -10.25, -10.0, 0, "stop_loss"},
                   {"LONG", 1700017400000, 1700017940000, 290, 299, 9, 91.41, 91.23, 36.7511,
                    0.003004, 0.013331, 0.3731, 2.42, -4.16, -0.98, 0, "end_of_window"},
               });
  EXPECT_EQ(simulate(c, "strategy1_baseline", 0.4).metrics, (Metrics{1, 0, 1, 0, -10, 0}));
  expectNoTrades(simulate(c, "strategy1_baseline", 0.5));
}

TEST(Simulate, RandomWalkShort) {
  const std::vector<Candle> c = walk(300, 299, 100);
  const SimResult r = simulate(c, "strategy2_baseline", 0.1);
  EXPECT_EQ(r.metrics, (Metrics{4, 2, 2, 0.5, 12.11, 13.2}));
  expectTrades(r.trades,
               {
                   {"SHORT", 1700002820000, 1700003780000, 47, 63, 16, 105.89, 101.46, 67.1243,
                    -0.005124, -0.028083, 0.4603, 23.46, 0.0, 14.95, 3, "tp_full"},
                   {"SHORT", 1700007380000, 1700012420000, 123, 207, 84, 110.03, 112.2755102,
                    74.4018, -0.014439, -0.059991, 0.6241, 12.08, -10.32, -3.2, 1, "stop_loss"},
                   {"SHORT", 1700013500000, 1700014580000, 225, 243, 18, 115.85, 118.21428571,
                    63.2446, -0.047573, -0.060905, 0.3731, 4.07, -12.35, -10.0, 0, "stop_loss"},
                   {"SHORT", 1700015900000, 1700017940000, 265, 299, 34, 123.91, 121.35, 65.2796,
                    -0.028912, -0.069288, 0.4188, 14.02, -7.24, 10.36, 1, "end_of_window"},
               });
  EXPECT_EQ(simulate(c, "strategy2_baseline", 0.4).metrics, (Metrics{3, 2, 1, 0.6667, 22.11, 3.2}));
  EXPECT_EQ(simulate(c, "strategy2_baseline", 0.5).metrics, (Metrics{1, 0, 1, 0, -3.2, 0}));
}

// Two long trades on hand-made bars: the first fills level one on bar 43 and
// reaches level two and the stop on bar 45; the second reaches level one and
// the stop on bar 63. Bars 45 and 63 are the ambiguous ones.
TEST(StopFirst, DiffersExactlyOnTheAmbiguousBars) {
  const series closes = doubleDip(100);
  ASSERT_EQ(signalBars(closes, false), (Bars{41, 61}));
  std::vector<Candle> c = fromCloses(closes);
  const double first = c[41].Close;
  setExtremes(c, 43, first * 1.021, first);
  setExtremes(c, 45, first * 1.031, first * 0.979);
  const double second = c[61].Close;
  setExtremes(c, 63, second * 1.021, second * 0.979);

  const PreparedSeries s(c);
  const SimResult kind = simulatePrepared(s, "strategy1_baseline", 0.1);
  const SimResult strict =
      simulateUnder(s, "strategy1_baseline", 0.1, FillRules{.stopFirst = true});
  ASSERT_EQ(kind.trades.size(), 2u);
  ASSERT_EQ(strict.trades.size(), 2u);
  // The program's rules: level two is filled, then the stop takes the rest.
  EXPECT_EQ(kind.trades[0].ExitIndex, 45);
  EXPECT_EQ(kind.trades[0].TPHits, 2);
  EXPECT_EQ(kind.trades[0].RealizedROI, 5.05);  // 3.4 + 0.33 x 15 - 0.33 x 10
  EXPECT_EQ(kind.trades[1].ExitIndex, 63);
  EXPECT_EQ(kind.trades[1].TPHits, 1);
  EXPECT_EQ(kind.trades[1].RealizedROI, -3.2);
  // Stop first: the level of bar 43 stays; those of bars 45 and 63 do not.
  EXPECT_EQ(strict.trades[0].TPHits, 1);
  EXPECT_EQ(strict.trades[0].RealizedROI, -3.2);  // 3.4 - 0.66 x 10
  EXPECT_EQ(strict.trades[1].TPHits, 0);
  EXPECT_EQ(strict.trades[1].RealizedROI, -10);
  for (size_t k = 0; k < 2; ++k) {
    Trade same = strict.trades[k];
    same.TPHits = kind.trades[k].TPHits;
    same.RealizedROI = kind.trades[k].RealizedROI;
    EXPECT_EQ(same, kind.trades[k]) << "only the fills differ, trade " << k;
    EXPECT_EQ(strict.trades[k].ExitReason, "stop_loss");
  }
  EXPECT_EQ(strict.metrics, (Metrics{2, 0, 2, 0, -13.2, 0}));

  // Without the ambiguous bars the rules agree on everything.
  setExtremes(c, 45, first * 1.031, first);
  setExtremes(c, 63, second, second * 0.979);
  const PreparedSeries plain(c);
  const SimResult a = simulatePrepared(plain, "strategy1_baseline", 0.1);
  const SimResult b = simulateUnder(plain, "strategy1_baseline", 0.1, FillRules{.stopFirst = true});
  EXPECT_EQ(a.metrics, b.metrics);
  EXPECT_EQ(a.trades, b.trades);
}

// Whether the exit bar of trade t reached the stop and the next level that
// the position had not yet filled before it (tpBefore levels), computed from
// the bar alone.
bool ambiguousExit(const std::vector<Candle>& c, const Trade& t, int64_t tpBefore) {
  static constexpr double kLevels[] = {10, 15, 20};
  if (tpBefore >= 3) return false;
  const Candle& bar = c[static_cast<size_t>(t.ExitIndex)];
  const double entry = c[static_cast<size_t>(t.EntryIndex)].Close;
  const bool isLong = t.Side == "LONG";
  const double best = isLong ? longROI(bar.High, entry) : shortROI(bar.Low, entry);
  const double worst = isLong ? longROI(bar.Low, entry) : shortROI(bar.High, entry);
  return worst <= -10 && best >= kLevels[tpBefore];
}

// A multiplicative random walk whose bars often span more than the 4 %
// between the first level and the stop of a position entered nearby.
std::vector<Candle> wideWalk(uint64_t seed, double span) {
  uint64_t x = seed;
  auto next = [&x]() {
    x = (1103515245 * x + 12345) % 2147483648;
    return static_cast<double>((x >> 8) % 1001) / 1000;
  };
  std::vector<Candle> c(300);
  double price = 100;
  for (size_t i = 0; i < c.size(); ++i) {
    const double open = price;
    price = price * (1 + (next() - 0.5) * 0.02);
    const double high = std::max(open, price) * (1 + next() * span);
    const double low = std::min(open, price) * (1 - next() * span);
    c[i] = Candle{kT0 + kMinute * static_cast<int64_t>(i), open, high, low, price, 1};
  }
  return c;
}

// Over wide random walks and every setting: the same trades on the same
// bars, never more credit, and a difference exactly where the exit bar is
// ambiguous.
TEST(StopFirst, KeepsTheBarsAndNeverCreditsMore) {
  int ambiguous = 0;
  int trades = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    const std::vector<Candle> c = wideWalk(seed, 0.005 * static_cast<double>(seed % 6 + 1));
    const PreparedSeries s(c);
    for (const char* strategy : {"strategy1_baseline", "strategy2_baseline"}) {
      for (double th : {0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5}) {
        const SimResult kind = simulatePrepared(s, strategy, th);
        const SimResult strict = simulateUnder(s, strategy, th, FillRules{.stopFirst = true});
        ASSERT_EQ(kind.trades.size(), strict.trades.size()) << seed << strategy << th;
        EXPECT_LE(strict.metrics.RealizedROI, kind.metrics.RealizedROI);
        for (size_t k = 0; k < kind.trades.size(); ++k) {
          const Trade& a = kind.trades[k];
          const Trade& b = strict.trades[k];
          EXPECT_EQ(a.EntryIndex, b.EntryIndex);
          EXPECT_EQ(a.ExitIndex, b.ExitIndex);
          EXPECT_LE(b.RealizedROI, a.RealizedROI);
          const bool differs = a != b;
          EXPECT_EQ(differs, ambiguousExit(c, b, b.TPHits)) << seed << " trade " << k;
          if (differs) {
            EXPECT_LT(b.TPHits, a.TPHits);
            EXPECT_LT(b.RealizedROI, a.RealizedROI);
          }
          ambiguous += differs ? 1 : 0;
          ++trades;
        }
      }
    }
  }
  // The walks must exercise both kinds of exit for the test to mean much.
  EXPECT_GT(ambiguous, 20);
  EXPECT_GT(trades - ambiguous, 200);
}

// A linear swap's short trade entered at the close of bar `from`, worked
// out from the bars alone: the ROI (1 - price / entry) x 500 at each bar's
// low and high, the ladder's shares filled at 10, 15 and 20, the stop at a
// 2 % rise credited at -10 and priced at entry x 1.02.
struct LinearShortTrade {
  int64_t exit = -1;
  int64_t tpHits = 0;
  double roi = 0, exitPrice = 0;
  std::string reason;
};

LinearShortTrade linearShortFrom(const std::vector<Candle>& c, size_t from) {
  const double entry = c[from].Close;
  auto roi = [entry](double price) { return (1 - (price / entry)) * 5 * 100; };
  const double shares[] = {0.34, 0.33, 0.32999999999999996};
  LinearShortTrade t;
  double remain = 1, realized = 0;
  for (size_t i = from + 1; i < c.size(); ++i) {
    while (t.tpHits < 3 && roi(c[i].Low) >= 10 + 5 * static_cast<double>(t.tpHits)) {
      const double share = std::min(shares[t.tpHits], remain);
      realized = (10 + 5 * static_cast<double>(t.tpHits)) * share + realized;
      remain = remain - share;
      ++t.tpHits;
    }
    t.exit = static_cast<int64_t>(i);
    if (roi(c[i].High) <= -10) {
      t.reason = "stop_loss";
      t.exitPrice = entry * 1.02;
      realized = remain * -10 + realized;
    } else if (remain <= 0.000001) {
      t.reason = "tp_full";
      t.exitPrice = c[i].Close;
    } else if (i + 1 == c.size()) {
      t.reason = "end_of_window";
      t.exitPrice = c[i].Close;
      realized = remain * roi(c[i].Close) + realized;
    } else {
      continue;
    }
    t.roi = round2(realized);
    return t;
  }
  return t;
}

// Over wide random walks and every threshold: each short of the linear
// rules closes as the bars alone say a linear swap's short does, on the
// entries of the program's signals; longs are the program's, trade for
// trade. The walks must reach every exit kind, and part from the program.
TEST(LinearShort, ShortsAreALinearSwapsLongsTheProgramsOwn) {
  std::map<std::string, int> reasons;
  int differ = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const std::vector<Candle> c = wideWalk(seed, 0.004 * static_cast<double>(seed % 5 + 1));
    const PreparedSeries s(c);
    const Bars shortSignals = signalBars(closesOf(c), true);
    for (double th : {0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5}) {
      EXPECT_EQ(simulateUnder(s, "strategy1_baseline", th, FillRules{.linearShort = true}).trades,
                simulatePrepared(s, "strategy1_baseline", th).trades);
      const SimResult linear = simulateUnder(s, "strategy2_baseline", th, {.linearShort = true});
      const SimResult kind = simulatePrepared(s, "strategy2_baseline", th);
      differ += linear.trades != kind.trades ? 1 : 0;
      for (const Trade& t : linear.trades) {
        SCOPED_TRACE(std::to_string(seed) + " entry " + std::to_string(t.EntryIndex));
        ASSERT_TRUE(std::binary_search(shortSignals.begin(), shortSignals.end(),
                                       static_cast<size_t>(t.EntryIndex)));
        const LinearShortTrade want = linearShortFrom(c, static_cast<size_t>(t.EntryIndex));
        EXPECT_EQ(t.ExitIndex, want.exit);
        EXPECT_EQ(t.ExitReason, want.reason);
        EXPECT_EQ(t.ExitPrice, roundPrice(want.exitPrice));
        EXPECT_EQ(t.RealizedROI, want.roi);
        EXPECT_EQ(t.TPHits, want.tpHits);
        reasons[t.ExitReason]++;
      }
    }
  }
  EXPECT_GT(reasons["stop_loss"], 20);
  EXPECT_GT(reasons["tp_full"], 5);
  EXPECT_GT(reasons["end_of_window"], 5);
  EXPECT_GT(differ, 20);
}

// A position opened anywhere closes as one the entry rule opens there: every
// trade of every setting under every fill rule is tradeOpenedAt its entry
// bar, field for field; where nothing can open or close, nothing is made.
TEST(TradeOpenedAt, ClosesAsTheScansOwnPositions) {
  int trades = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    const std::vector<Candle> c = wideWalk(seed, 0.004 * static_cast<double>(seed % 5 + 1));
    const PreparedSeries s(c);
    for (const FillRules& rules :
         {FillRules{}, FillRules{.stopFirst = true}, FillRules{.linearShort = true}}) {
      for (const char* strategy : {"strategy1_baseline", "strategy2_baseline"}) {
        const bool isShort = tradesShort(strategy);
        for (double th : {0.05, 0.2, 0.5}) {
          for (const Trade& t : simulateUnder(s, strategy, th, rules).trades) {
            const std::optional<Trade> alone =
                tradeOpenedAt(s, isShort, static_cast<size_t>(t.EntryIndex), rules);
            ASSERT_TRUE(alone) << seed << strategy << t.EntryIndex;
            EXPECT_EQ(*alone, t) << seed << strategy << t.EntryIndex;
            ++trades;
          }
        }
      }
    }
    // Before the first scanned bar, and on the last bar, nothing closes.
    EXPECT_FALSE(tradeOpenedAt(s, false, 34, {}));
    EXPECT_TRUE(tradeOpenedAt(s, false, 35, {}));
    EXPECT_FALSE(tradeOpenedAt(s, true, c.size() - 1, {}));
    EXPECT_FALSE(tradeOpenedAt(s, true, c.size(), {}));
    EXPECT_TRUE(tradeOpenedAt(s, true, c.size() - 2, {}));
  }
  EXPECT_GT(trades, 200);

  // A bar without indicator values opens nothing; too few candles, nothing.
  std::vector<Candle> c = wideWalk(7, 0.01);
  c[100].Close = std::numeric_limits<double>::quiet_NaN();
  const PreparedSeries holed(c);
  EXPECT_FALSE(tradeOpenedAt(holed, false, 100, {}));
  EXPECT_FALSE(tradeOpenedAt(holed, false, 101, {}));  // its histogram is NaN as well
  c.resize(79);
  const PreparedSeries few(c);
  EXPECT_FALSE(tradeOpenedAt(few, false, 50, {}));
}

bool sameBits(const series& a, const series& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

auto metricsFields(const Metrics& m) {
  return std::tie(m.Trades, m.Wins, m.Losses, m.WinRate, m.RealizedROI, m.MaxDrawdown);
}

auto tradeFields(const Trade& t) {
  return std::tie(t.Side, t.EntryTime, t.ExitTime, t.EntryIndex, t.ExitIndex, t.HoldBars,
                  t.EntryPrice, t.ExitPrice, t.EntryRSI, t.EntryHist, t.EntrySlope, t.Confidence,
                  t.MFE, t.MAE, t.RealizedROI, t.TPHits, t.ExitReason);
}

// The prepared series are exactly the indicator functions' own, NaN places
// included.
TEST(Simulate, PreparedSeriesAreTheIndicatorFunctionsOwn) {
  series closes = vee(100, 40, 3);
  closes[60] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Candle> c = fromCloses(closes);
  const PreparedSeries s(c);
  const MACD m = macd(closes, 12, 26, 9);
  EXPECT_EQ(&s.candles(), &c);
  EXPECT_TRUE(sameBits(s.rsis(), rsi(closes, 14)));
  EXPECT_TRUE(sameBits(s.sig(), m.sig));
  EXPECT_TRUE(sameBits(s.hist(), m.hist));
}

// The scan as plainly stated: every bar from 35 on, skipping bars without
// indicator values, stepping an open position or testing the entry rule.
SimResult barByBarScan(const std::vector<Candle>& c, std::string_view strategy, double th) {
  if (c.size() < 80) return {};
  series closes;
  for (const Candle& k : c) closes.push_back(k.Close);
  const Indicators ind(closes);
  const bool isShort = tradesShort(strategy);
  RunState run;
  std::optional<pos> open;
  for (size_t i = 35; i < c.size(); ++i) {
    const BarView b = ind.at(i, closes);
    if (std::isnan(b.rsi) || std::isnan(b.hist) || std::isnan(b.prevHist) ||
        std::isnan(ind.m.sig[i])) {
      continue;
    }
    if (open) {
      if (!run.step(*open, c[i], static_cast<int64_t>(i), i == c.size() - 1)) open.reset();
      continue;
    }
    const double conf = confidence(components(b, isShort));
    if (!entryRule(b, isShort, conf, th)) continue;
    open = pos{isShort ? kShort : kLong,
               c[i].OpenTime,
               static_cast<int64_t>(i),
               c[i].Close,
               conf,
               b.rsi,
               b.hist,
               histSlope(b)};
  }
  return std::move(run).finish();
}

// Only the bars where a side's crossing holds are visited while flat; the
// results are those of the plain scan, on walks calm and wild, with bars
// lacking indicator values in the middle, at thresholds every 0.05 up to 0.5
// (the sweep's grid and a few more).
TEST(Simulate, MatchesTheBarByBarScan) {
  int64_t trades = 0;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    std::vector<Candle> c = walk(300, seed, seed % 3 == 0 ? 50 : 200);
    if (seed % 4 == 0) c[150].Close = std::numeric_limits<double>::quiet_NaN();
    const PreparedSeries s(c);
    for (const char* strategy : {"strategy1_baseline", "strategy2_baseline"}) {
      for (int step = 1; step <= 10; ++step) {
        const double th = 0.05 * step;
        SCOPED_TRACE(std::to_string(seed) + " " + strategy + " " + std::to_string(th));
        const SimResult want = barByBarScan(c, strategy, th);
        const SimResult got = simulatePrepared(s, strategy, th);
        EXPECT_EQ(metricsFields(got.metrics), metricsFields(want.metrics));
        ASSERT_EQ(got.trades.size(), want.trades.size());
        for (size_t k = 0; k < want.trades.size(); ++k) {
          EXPECT_EQ(tradeFields(got.trades[k]), tradeFields(want.trades[k])) << k;
        }
        trades += want.metrics.Trades;
      }
    }
  }
  EXPECT_GT(trades, 150);
}

// The bars a position is carried through end on its closing bar, and its
// open share drops once per take-profit fill by the ladder's shares: 1 until
// the first fill, 0.66 after it, 0.33 after the second, 0 once closed.
TEST(HeldBars, FollowTheLadderToTheClose) {
  int filled = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const std::vector<Candle> c = wideWalk(seed, 0.004 * static_cast<double>(seed % 5 + 1));
    const PreparedSeries s(c);
    for (const char* strategy : {"strategy1_baseline", "strategy2_baseline"}) {
      const bool isShort = tradesShort(strategy);
      for (const Trade& t : simulateUnder(s, strategy, 0.05, {}).trades) {
        const std::vector<HeldBar> held =
            heldBars(s, isShort, static_cast<size_t>(t.EntryIndex), {});
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.back().openTime, t.ExitTime);
        EXPECT_EQ(held.back().openShare, 0.0);
        EXPECT_GT(held.front().openTime, t.EntryTime);
        // Before the close every share is one of the ladder's, never
        // rising; the levels it has passed are fills.
        const double ladder[] = {1.0, 1.0 - 0.34, 1.0 - 0.34 - 0.33};
        int64_t fillsBeforeClose = 0;
        for (size_t i = 0; i + 1 < held.size(); ++i) {
          int64_t level = -1;
          for (int64_t k = 0; k < 3; ++k) {
            if (std::abs(held[i].openShare - ladder[k]) < 1e-12) level = k;
          }
          ASSERT_GE(level, fillsBeforeClose) << seed << strategy << t.EntryIndex << " bar " << i;
          fillsBeforeClose = level;
        }
        // The closing bar may fill levels too.
        EXPECT_GE(t.TPHits, fillsBeforeClose) << seed << strategy << t.EntryIndex;
        filled += fillsBeforeClose;
      }
    }
  }
  EXPECT_GT(filled, 10);
  const std::vector<Candle> c = wideWalk(1, 0.01);
  EXPECT_TRUE(heldBars(PreparedSeries(c), false, 34, {}).empty());
}

}  // namespace
}  // namespace tolvarent
