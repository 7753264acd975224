#include "tolvarent/sim/position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tolvarent/common/rounding.h"

namespace tolvarent {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

pos openLong(double entry) {
  pos p;
  p.side = kLong;
  p.entryTime = 40'000;
  p.entryIdx = 40;
  p.entry = entry;
  p.conf = 0.123456789;
  p.entryRSI = 33.333333333;
  p.entryHist = 0.0123456789;
  p.entrySlope = -0.0000004;
  return p;
}

pos openShort(double entry) {
  pos p = openLong(entry);
  p.side = kShort;
  return p;
}

Candle bar(int64_t i, double high, double low, double close) {
  return Candle{i * 1000, close, high, low, close, 1};
}

TEST(ROI, TwoMultiplicationsInOrder) {
  EXPECT_EQ(longROI(102, 100), 10.000000000000009);
  EXPECT_EQ(longROI(98, 100), -10.000000000000009);
  EXPECT_EQ(longROI(104, 100), 20.000000000000018);
  EXPECT_EQ(longROI(95, 100), -25.00000000000002);
  EXPECT_EQ(shortROI(99, 100), 5.050505050505083);
  EXPECT_EQ(longROI(100, 100), 0);
  // One multiplication by 500 would give -100.13638271086862 and
  // 350.6829088224438 here.
  EXPECT_EQ(longROI(76.23, 95.32), -100.1363827108686);
  EXPECT_EQ(shortROI(54.18, 92.18), 350.68290882244384);
}

TEST(PositionStep, FirstLevelFills) {
  RunState run;
  pos p = openLong(100);
  EXPECT_TRUE(run.step(p, bar(41, 102, 100, 101), 41, false));
  EXPECT_EQ(p.peak, 10.000000000000009);
  EXPECT_EQ(p.mae, 0);
  EXPECT_EQ(p.realized, 3.4000000000000004);
  EXPECT_EQ(p.remain, 0.6599999999999999);
  EXPECT_EQ(p.nextTP, 1);
  EXPECT_TRUE(run.trades().empty());
}

TEST(PositionStep, LadderFillsOneLevelPerBarAndCapsTheLastShare) {
  RunState run;
  pos p = openLong(100);
  EXPECT_TRUE(run.step(p, bar(41, 102, 100, 101), 41, false));
  EXPECT_TRUE(run.step(p, bar(42, 103, 101, 102), 42, false));
  EXPECT_EQ(p.nextTP, 2);
  EXPECT_EQ(p.remain, 0.3299999999999999);
  EXPECT_EQ(p.realized, 8.350000000000001);
  // Between two levels nothing fills, but the excursion still grows.
  EXPECT_TRUE(run.step(p, bar(43, 103.5, 101, 102), 43, false));
  EXPECT_EQ(p.nextTP, 2);
  EXPECT_EQ(p.peak, 17.49999999999996);
  EXPECT_FALSE(run.step(p, bar(44, 104, 102, 103), 44, false));
  EXPECT_EQ(p.remain, 0);
  ASSERT_EQ(run.trades().size(), 1u);
  EXPECT_EQ(run.trades()[0].ExitReason, "tp_full");
  EXPECT_EQ(run.trades()[0].RealizedROI, 14.95);
}

// Each row opens a fresh position at 100 and hands it one bar.
TEST(PositionStep, ClosesByTheFirstMatchingReason) {
  struct Case {
    const char* name;
    pos p;
    Candle b;
    bool isLast;
    double exitPrice, mfe, mae, roi;
    int64_t tpHits;
    const char* reason;
    double realized;  // unrounded
  };
  const Case cases[] = {
      {"all levels at once", openLong(100), bar(41, 104, 100, 103.5), false, 103.5, 20, 0, 14.95, 3,
       "tp_full", 14.95},
      {"level one then stop", openLong(100), bar(41, 102, 97, 99), false, 98, 10, -15, -3.2, 1,
       "stop_loss", -3.1999999999999993},
      {"gap through the stop", openLong(100), bar(41, 100, 95, 96), false, 98, 0, -25, -10, 0,
       "stop_loss", -10},
      {"all levels and stop", openLong(100), bar(41, 104, 97, 100), false, 98, 20, -15, 14.95, 3,
       "stop_loss", 14.95},
      {"stop on the last bar", openLong(100), bar(41, 100, 98, 99), true, 98, 0, -10, -10, 0,
       "stop_loss", -10},
      {"short end of window", openShort(100), bar(41, 100, 99, 99), true, 99, 5.05, 0, 5.05, 0,
       "end_of_window", 5.050505050505083},
      {"short stop", openShort(100), bar(41, 102.1, 100, 101), false, 102.04081633, 0, -10.28, -10,
       0, "stop_loss", -10},
      {"short level one", openShort(100), bar(41, 100, 98, 99), true, 99, 10.2, 0, 6.73, 1,
       "end_of_window", 6.733333333333355},
      {"exit at the entry price", openLong(100), bar(41, 100, 100, 100), true, 100, 0, 0, 0, 0,
       "end_of_window", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run;
    pos p = c.p;
    EXPECT_FALSE(run.step(p, c.b, 41, c.isLast));
    EXPECT_EQ(p.realized, c.realized);
    ASSERT_EQ(run.trades().size(), 1u);
    const Trade& t = run.trades()[0];
    EXPECT_EQ(t.ExitPrice, c.exitPrice);
    EXPECT_EQ(t.MFE, c.mfe);
    EXPECT_EQ(t.MAE, c.mae);
    EXPECT_EQ(t.RealizedROI, c.roi);
    EXPECT_EQ(t.TPHits, c.tpHits);
    EXPECT_EQ(t.ExitReason, c.reason);
    EXPECT_EQ(run.rois(), std::vector<double>{c.roi});
  }
}

// Stop first: a bar that reaches the stop fills no level; the excursions
// are still the bar's, and a bar that does not reach the stop fills as usual.
TEST(PositionStep, StopFirst) {
  struct Case {
    const char* name;
    pos p;
    Candle b;
    bool open;
    double realized;
    int64_t tpHits;
  };
  const Case cases[] = {
      {"level one and stop", openLong(100), bar(41, 102, 97, 100), false, -10, 0},
      {"all levels and stop", openLong(100), bar(41, 104, 97, 100), false, -10, 0},
      {"short level one and stop", openShort(100), bar(41, 102.1, 98, 99), false, -10, 0},
      {"stop only", openLong(100), bar(41, 100, 97, 100), false, -10, 0},
      {"all levels, no stop", openLong(100), bar(41, 104, 99, 100), false, 14.95, 3},
      {"level one, no stop", openLong(100), bar(41, 102, 99, 100), true, 3.4000000000000004, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run(FillRules{.stopFirst = true});
    pos p = c.p;
    EXPECT_EQ(run.step(p, c.b, 41, false), c.open);
    EXPECT_EQ(p.realized, c.realized);
    EXPECT_EQ(p.nextTP, c.tpHits);
    RunState kind;
    pos q = c.p;
    kind.step(q, c.b, 41, false);
    EXPECT_EQ(p.peak, q.peak);
    EXPECT_EQ(p.mae, q.mae);
  }
}

// A linear swap's short, entered at 100, on bars where its ROI and the
// program's part: the stop at 102 (a 2 % rise) that the program's short,
// stopped at 102.04..., rides out; two levels, not three, at a low of 96.1;
// 5, not 5.05, at a close of 99. Longs are the program's.
TEST(PositionStep, LinearShort) {
  struct Case {
    const char* name;
    pos p;
    std::vector<Candle> bars;  // the last one is the series' last
    const char* reason;        // nullptr: still open after the bars
    double realized, peak, mae, exitPrice;
    int64_t tpHits;
  };
  const Case cases[] = {
      {"stop at a 2 % rise",
       openShort(100),
       {bar(41, 102, 100, 101)},
       "stop_loss",
       -10,
       0,
       -10.000000000000009,
       102,
       0},
      {"just short of the stop",
       openShort(100),
       {bar(41, 101.9, 100, 101)},
       nullptr,
       0,
       0,
       -9.500000000000064,
       0,
       0},
      {"level one at a 2 % fall",
       openShort(100),
       {bar(41, 100, 98, 99)},
       nullptr,
       3.4000000000000004,
       10.000000000000009,
       0,
       0,
       1},
      {"two levels, not three",
       openShort(100),
       {bar(41, 100, 96.1, 97)},
       nullptr,
       8.350000000000001,
       19.500000000000018,
       0,
       0,
       2},
      {"two levels, then the window ends at 99",
       openShort(100),
       {bar(41, 100, 96.1, 97), bar(42, 100, 99, 99)},
       "end_of_window",
       10.000000000000002,
       19.500000000000018,
       0,
       99,
       2},
      {"two levels, then the stop",
       openShort(100),
       {bar(41, 100, 96.1, 97), bar(42, 102.5, 99, 99)},
       "stop_loss",
       5.0500000000000025,
       19.500000000000018,
       -12.499999999999956,
       102,
       2},
      {"a long is the program's",
       openLong(100),
       {bar(41, 102, 97, 100)},
       "stop_loss",
       3.4000000000000004 + 0.6599999999999999 * -10,
       10.000000000000009,
       -15.000000000000014,
       98,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run(FillRules{.linearShort = true});
    pos p = c.p;
    bool open = true;
    for (size_t k = 0; k < c.bars.size() && open; ++k) {
      open = run.step(p, c.bars[k], 41 + static_cast<int64_t>(k),
                      k + 1 == c.bars.size() && c.reason != nullptr);
    }
    EXPECT_EQ(open, c.reason == nullptr);
    EXPECT_EQ(p.realized, c.realized);
    EXPECT_EQ(p.peak, c.peak);
    EXPECT_EQ(p.mae, c.mae);
    EXPECT_EQ(p.nextTP, c.tpHits);
    if (c.reason == nullptr) continue;
    ASSERT_EQ(run.trades().size(), 1u);
    EXPECT_EQ(run.trades()[0].ExitReason, c.reason);
    EXPECT_EQ(run.trades()[0].ExitPrice, c.exitPrice);
    EXPECT_EQ(run.trades()[0].RealizedROI, round2(c.realized));
  }
  // The program's own short on the first and fourth bars.
  RunState kind;
  pos q = openShort(100);
  EXPECT_TRUE(kind.step(q, bar(41, 102, 100, 101), 41, false));
  EXPECT_EQ(q.mae, -9.803921568627471);
  EXPECT_FALSE(kind.step(q, bar(42, 100, 96.1, 97), 42, false));
  EXPECT_EQ(kind.trades()[0].ExitReason, "tp_full");
}

TEST(PositionStep, TradeRecordCarriesTheEntryAndRoundsItsFields) {
  RunState run;
  pos p = openShort(123.456789012345);
  EXPECT_TRUE(run.step(p, bar(41, 124, 123, 123.5), 41, false));
  EXPECT_FALSE(run.step(p, bar(45, 124, 123, 123), 45, true));
  ASSERT_EQ(run.trades().size(), 1u);
  const Trade& t = run.trades()[0];
  EXPECT_EQ(t.Side, "SHORT");
  EXPECT_EQ(t.EntryTime, 40'000);
  EXPECT_EQ(t.ExitTime, 45'000);
  EXPECT_EQ(t.EntryIndex, 40);
  EXPECT_EQ(t.ExitIndex, 45);
  EXPECT_EQ(t.HoldBars, 5);
  EXPECT_EQ(t.EntryPrice, 123.45678901);
  EXPECT_EQ(t.ExitPrice, 123);
  EXPECT_EQ(t.EntryRSI, 33.3333);
  EXPECT_EQ(t.EntryHist, 0.012346);
  EXPECT_EQ(t.EntrySlope, 0);
  EXPECT_TRUE(std::signbit(t.EntrySlope));
  EXPECT_EQ(t.Confidence, 0.1235);
  EXPECT_EQ(t.MFE, 1.86);
  EXPECT_EQ(t.MAE, -2.19);
  EXPECT_EQ(t.RealizedROI, 1.86);
  EXPECT_EQ(t.ExitReason, "end_of_window");
  for (const std::string* run :
       {&t.RunAt, &t.Host, &t.Provider, &t.InstID, &t.Interval, &t.Strategy}) {
    EXPECT_TRUE(run->empty());
  }
  EXPECT_EQ(t.Threshold, 0);
}

TEST(PositionStep, AnySideButLongTradesShort) {
  RunState run;
  pos p = openLong(100);
  p.side = "long";
  EXPECT_FALSE(run.step(p, bar(41, 100, 99, 99), 41, true));
  EXPECT_EQ(run.trades()[0].RealizedROI, 5.05);
  EXPECT_EQ(run.trades()[0].Side, "long");
}

TEST(PositionStep, NaNExtremesMoveNothing) {
  RunState run;
  pos p = openLong(100);
  EXPECT_TRUE(run.step(p, bar(41, kNaN, kNaN, 90), 41, false));
  EXPECT_EQ(p.peak, 0);
  EXPECT_EQ(p.mae, 0);
  EXPECT_EQ(p.nextTP, 0);
  EXPECT_EQ(p.remain, 1);
  EXPECT_FALSE(run.step(p, bar(42, kNaN, kNaN, 101), 42, true));
  EXPECT_EQ(run.trades()[0].ExitReason, "end_of_window");
  EXPECT_EQ(run.trades()[0].RealizedROI, 5);
}

// Wins are counted on the rounded ROI, so tiny results either way are losses.
TEST(PositionStep, ResultsRoundingToZeroAreLosses) {
  struct Case {
    double close, realized;
    bool negativeZero;
  };
  const Case cases[] = {
      {99.9992, -0.004000000000004, true},
      {100.0008, 0.004000000000004, false},
      {100, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.close);
    RunState run;
    pos p = openLong(100);
    EXPECT_FALSE(run.step(p, bar(41, 100.001, 99.999, c.close), 41, true));
    EXPECT_EQ(p.realized, c.realized);
    const double roi = run.trades()[0].RealizedROI;
    EXPECT_EQ(roi, 0);
    EXPECT_EQ(std::signbit(roi), c.negativeZero);
    const SimResult r = std::move(run).finish();
    EXPECT_EQ(r.metrics.Trades, 1);
    EXPECT_EQ(r.metrics.Wins, 0);
    EXPECT_EQ(r.metrics.Losses, 1);
    EXPECT_EQ(r.metrics.RealizedROI, 0);
  }
}

// Closes feed the equity curve with their unrounded ROIs.
TEST(PositionStep, DrawdownFollowsUnroundedEquity) {
  RunState run;
  pos win = openLong(100);
  EXPECT_FALSE(run.step(win, bar(41, 101.001, 100, 101.001), 41, true));  // +5.005
  pos loss = openLong(100);
  EXPECT_FALSE(run.step(loss, bar(42, 100, 98.999, 98.999), 42, true));  // -5.005
  EXPECT_EQ(run.drawdown(),
            longROI(101.001, 100) + 0 - (longROI(98.999, 100) + longROI(101.001, 100)));
  const SimResult r = std::move(run).finish();
  EXPECT_EQ(r.metrics.RealizedROI, 0);  // 5.01 + -5.01
  EXPECT_EQ(r.metrics.MaxDrawdown, 5.01);
  EXPECT_EQ(r.trades.size(), 2u);
}

}  // namespace
}  // namespace tolvarent
