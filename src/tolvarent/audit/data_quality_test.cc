#include "tolvarent/audit/data_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "tolvarent/sim/position.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {
namespace {

constexpr int64_t kT0 = 1'717'000'000'000;
constexpr int64_t kFiveMinutes = 300'000;

const Interval& fiveMinutes() { return kIntervals[2]; }

// n bars of 5 minutes, quiet, with volume.
std::vector<Candle> bars(int n) {
  std::vector<Candle> c;
  for (int i = 0; i < n; ++i) {
    const double p = 50 + (i % 5) * 0.1;
    c.push_back(Candle{kT0 + kFiveMinutes * i, p, p + 0.05, p - 0.05, p, 3});
  }
  return c;
}

ArchivedSeries seriesOf(std::vector<Candle> c, bool formingLast) {
  ArchivedSeries s;
  s.candles = c;
  s.formingLast = formingLast;
  if (formingLast) c.pop_back();
  s.closed = c;
  return s;
}

// Each count on a series made to hold exactly what it counts.
TEST(MeasureSeries, CandleCountsOnMadeSeries) {
  struct Case {
    const char* name;
    std::vector<Candle> candles;
    bool forming;
    int64_t gaps, duplicates, flat, zeroVolume;
  };
  std::vector<Candle> oneGap = bars(100);
  for (std::size_t i = 40; i < oneGap.size(); ++i) oneGap[i].OpenTime += kFiveMinutes;
  std::vector<Candle> gaps = bars(100);
  for (std::size_t i = 10; i < gaps.size(); ++i) gaps[i].OpenTime += 3 * kFiveMinutes;
  for (std::size_t i = 70; i < gaps.size(); ++i) gaps[i].OpenTime += 2 * kFiveMinutes;
  std::vector<Candle> twins = bars(100);
  twins.insert(twins.begin() + 20, twins[20]);
  twins.insert(twins.begin() + 50, 2, twins[50]);
  // Bars 3, 4 and 99 traded at one price; 10 and 11 did not trade, one of
  // them still spanning a range (a stale high and low).
  std::vector<Candle> flat = bars(100);
  for (std::size_t i : {3u, 4u, 99u, 10u}) flat[i].High = flat[i].Low = flat[i].Close;
  for (std::size_t i : {10u, 11u}) flat[i].Volume = 0;
  std::vector<Candle> silent = bars(100);
  silent[7].Volume = 0;
  const Case cases[] = {
      {"clean", bars(100), false, 0, 0, 0, 0},
      {"forming", bars(100), true, 0, 0, 0, 0},
      {"one missing bar", oneGap, false, 1, 0, 0, 0},
      {"five missing bars in two gaps", gaps, true, 5, 0, 0, 0},
      {"three twins", twins, false, 0, 3, 0, 0},
      {"three flat bars and two without volume", flat, false, 0, 0, 3, 2},
      {"one bar without volume, not flat", silent, false, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DataQuality q =
        measureSeries("X-USDT-SWAP", fiveMinutes(), seriesOf(c.candles, c.forming));
    EXPECT_EQ(q.InstID, "X-USDT-SWAP");
    EXPECT_EQ(q.Interval, "5m");
    EXPECT_EQ(q.Candles, static_cast<int64_t>(c.candles.size()));
    EXPECT_EQ(q.FormingLast, c.forming);
    EXPECT_EQ(q.Gaps, c.gaps);
    EXPECT_EQ(q.Duplicates, c.duplicates);
    EXPECT_EQ(q.FlatBars, c.flat);
    EXPECT_EQ(q.ZeroVolumeBars, c.zeroVolume);
    EXPECT_EQ(q.Error, "");
  }
}

// Candles no market prints, each a case: counted once per candle however
// many of its prices disagree; volumes below zero counted with the rows the
// program dropped for their volume, and the rows past the limit passed on.
TEST(MeasureSeries, ImpossibleCandlesAndBadVolumes) {
  struct Case {
    const char* name;
    double open, high, low, close, volume;
    int64_t impossible, badVolumes;
  };
  const Case cases[] = {
      {"sound", 50, 51, 49, 50.5, 3, 0, 0},
      {"a bar of one price", 50, 50, 50, 50, 0, 0, 0},
      {"high below low", 50, 49, 51, 50, 3, 1, 0},
      {"high below open", 52, 51, 49, 50, 3, 1, 0},
      {"high below close", 50, 51, 49, 52, 3, 1, 0},
      {"low above open", 48, 51, 49, 50, 3, 1, 0},
      {"low above close", 50, 51, 49, 48, 3, 1, 0},
      {"every price astray", 60, 40, 70, 30, 3, 1, 0},
      {"negative volume", 50, 51, 49, 50, -1, 0, 1},
      {"impossible and negative", 50, 49, 51, 50, -0.5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candle> candles = bars(100);
    candles[40] = Candle{candles[40].OpenTime, c.open, c.high, c.low, c.close, c.volume};
    ArchivedSeries s = seriesOf(candles, false);
    s.unreadVolumes = 2;
    s.beyondLimit = 7;
    const DataQuality q = measureSeries("X-USDT-SWAP", fiveMinutes(), s);
    EXPECT_EQ(q.ImpossibleBars, c.impossible);
    EXPECT_EQ(q.BadVolumes, c.badVolumes + 2);
    EXPECT_EQ(q.BeyondLimit, 7);
    EXPECT_EQ(q.Candles, 100);
  }
}

TEST(MeasureSeries, FailedDownloadsCarryTheProgramsError) {
  ArchivedSeries failed;
  failed.replyError = "okx code=50011 msg=" + std::string(600, 'x');
  const DataQuality q = measureSeries("A-USDT-SWAP", fiveMinutes(), failed);
  EXPECT_EQ(q.Candles, 0);
  EXPECT_EQ(q.Error.size(), kMaxErrorBytes);
  EXPECT_TRUE(q.Error.starts_with("okx code=50011 msg=xxx"));

  std::vector<Candle> few = bars(79);
  few[5].Volume = 0;
  const DataQuality short79 = measureSeries("A-USDT-SWAP", fiveMinutes(), seriesOf(few, true));
  EXPECT_EQ(short79.Error, "candles too few: 79");
  EXPECT_EQ(short79.Candles, 79);
  EXPECT_EQ(short79.FlatBars, 0);
  EXPECT_EQ(short79.ZeroVolumeBars, 1);
  EXPECT_EQ(short79.Trades, 0);
}

// A wide multiplicative walk, calm over its last 100 bars: many bars of the
// wide part reach a level and the stop of a position entered nearby, and
// positions opened in the calm part stay open to the last bar.
std::vector<Candle> wideWalk(uint64_t seed) {
  uint64_t x = seed;
  auto next = [&x]() {
    x = (1103515245 * x + 12345) % 2147483648;
    return static_cast<double>((x >> 8) % 1001) / 1000;
  };
  std::vector<Candle> c(300);
  double price = 100;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double scale = i < 200 ? 1 : 0.1;
    const double open = price;
    price = price * (1 + (next() - 0.5) * 0.02 * scale);
    c[i] = Candle{kT0 + kFiveMinutes * static_cast<int64_t>(i),
                  open,
                  std::max(open, price) * (1 + next() * 0.03 * scale),
                  std::min(open, price) * (1 - next() * 0.03 * scale),
                  price,
                  1};
  }
  return c;
}

// The ambiguous bars found from the candles alone: the exit bar of a trade
// under the program's rules that reached the stop and a level the position
// had not filled on an earlier bar.
struct Expected {
  std::set<int64_t> ambiguous;
  int64_t closes = 0, trades = 0, forming = 0;
};

Expected fromTheBars(const std::vector<Candle>& c) {
  static constexpr std::array<double, 3> kLevels = {10, 15, 20};
  Expected e;
  const PreparedSeries s(c);
  for (std::string_view strategy : kStrategies) {
    for (double th : kThresholds) {
      for (const Trade& t : simulatePrepared(s, strategy, th).trades) {
        e.trades++;
        if (t.ExitIndex + 1 == static_cast<int64_t>(c.size())) e.forming++;
        const bool isLong = t.Side == "LONG";
        const double entry = c[static_cast<std::size_t>(t.EntryIndex)].Close;
        auto peak = [&](const Candle& b) {
          return isLong ? longROI(b.High, entry) : shortROI(b.Low, entry);
        };
        double best = 0;
        for (int64_t i = t.EntryIndex + 1; i < t.ExitIndex; ++i) {
          best = std::max(best, peak(c[static_cast<std::size_t>(i)]));
        }
        const auto filled = std::count_if(kLevels.begin(), kLevels.end(),
                                          [&](double level) { return best >= level; });
        const Candle& exit = c[static_cast<std::size_t>(t.ExitIndex)];
        const double worst = isLong ? longROI(exit.Low, entry) : shortROI(exit.High, entry);
        if (filled < 3 && worst <= -10 && peak(exit) >= kLevels[static_cast<std::size_t>(filled)]) {
          e.ambiguous.insert(t.ExitIndex);
          e.closes++;
        }
      }
    }
  }
  return e;
}

TEST(MeasureSeries, AmbiguousBarsAndFormingClosesOverEverySetting) {
  int64_t ambiguousSeen = 0;
  int64_t formingSeen = 0;
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    const std::vector<Candle> c = wideWalk(seed);
    const Expected want = fromTheBars(c);
    for (bool forming : {false, true}) {
      const DataQuality q = measureSeries("W-USDT-SWAP", fiveMinutes(), seriesOf(c, forming));
      EXPECT_EQ(q.Trades, want.trades) << seed;
      EXPECT_EQ(q.AmbiguousBars, static_cast<int64_t>(want.ambiguous.size())) << seed;
      EXPECT_EQ(q.AmbiguousCloses, want.closes) << seed;
      EXPECT_EQ(q.FormingCloses, forming ? want.forming : 0) << seed;
    }
    ambiguousSeen += static_cast<int64_t>(want.ambiguous.size());
    formingSeen += want.forming;
  }
  // Both counts must have cases for the test to mean much.
  EXPECT_GT(ambiguousSeen, 10);
  EXPECT_GT(formingSeen, 50);
}

TEST(DataQualityLine, FieldsInOrderErrorOnlyWhenThere) {
  DataQuality q{"BTC-USDT-SWAP", "1h", 300, true, 2, 1, 4, 6, 3, 40, 5, 7, 11, 8, 9, ""};
  EXPECT_EQ(encodeLine(q),
            R"({"inst_id":"BTC-USDT-SWAP","interval":"1h","candles":300,"forming_last":true,)"
            R"("gaps":2,"duplicates":1,"flat_bars":4,"zero_volume_bars":6,"ambiguous_bars":3,)"
            R"("trades":40,"ambiguous_closes":5,"forming_closes":7,"impossible_bars":11,)"
            R"("bad_volumes":8,"beyond_limit":9})"
            "\n");
  q.Error = "candles too few: 12 <\n>";
  q.FormingLast = false;
  EXPECT_TRUE(
      encodeLine(q).ends_with(R"("beyond_limit":9,"error":"candles too few: 12 \u003c\n\u003e"})"
                              "\n"));
  EXPECT_NE(encodeLine(q).find(R"("forming_last":false)"), std::string::npos);
}

}  // namespace
}  // namespace tolvarent
