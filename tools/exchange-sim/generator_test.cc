#include "exchange-sim/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent::exchange_sim {
namespace {

constexpr std::int64_t kNow = 1'717'200'123'456;

std::vector<std::string_view> barCodes() {
  std::vector<std::string_view> out;
  for (const Interval& iv : kIntervals) out.push_back(iv.bar);
  return out;
}

BarSize bar(std::string_view code) { return findBar(code).value(); }

// The program's selection rule, written out independently of the generator.
bool selectable(const ListedInstrument& in) {
  return in.state == "live" && in.settleCcy == "USDT" && in.instId.ends_with("-USDT-SWAP");
}

std::vector<std::string> selectedIds(const std::vector<ListedInstrument>& list) {
  std::vector<std::string> ids;
  for (const auto& in : list) {
    if (selectable(in)) ids.push_back(in.instId);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The bar lengths are the simulator's own; which bars exist is the grid's.
TEST(FindBar, KnowsTheGridsBarCodesExactly) {
  const std::map<std::string_view, std::int64_t> millis = {
      {"1m", 60'000},     {"3m", 180'000},   {"5m", 300'000},  {"15m", 900'000},
      {"30m", 1'800'000}, {"1H", 3'600'000}, {"2H", 7'200'000}};
  std::set<std::string_view> known;
  for (std::string_view code : barCodes()) {
    ASSERT_TRUE(findBar(code)) << code;
    EXPECT_EQ(findBar(code)->code, code);
    EXPECT_EQ(findBar(code)->millis, millis.at(code)) << code;
    known.insert(code);
  }
  EXPECT_EQ(known.size(), millis.size());
  for (const char* code : {"1h", "2h", "1M", "4H", "", "1m "}) {
    EXPECT_FALSE(findBar(code)) << code;
  }
}

TEST(CandleSeries, SameInputsGiveTheSameSeries) {
  EXPECT_EQ(candleSeries(7, "BTC-USDT-SWAP", bar("5m"), kNow, 300),
            candleSeries(7, "BTC-USDT-SWAP", bar("5m"), kNow, 300));
}

TEST(CandleSeries, SeedIdAndBarEachChangeTheSeries) {
  auto closes = [](std::uint64_t seed, std::string_view id, std::string_view code) {
    std::vector<double> out;
    for (const auto& c : candleSeries(seed, id, bar(code), kNow, 300)) out.push_back(c.close);
    return out;
  };
  auto base = closes(7, "SOL-USDT-SWAP", "5m");
  EXPECT_NE(base, closes(8, "SOL-USDT-SWAP", "5m"));
  EXPECT_NE(base, closes(7, "SIM0001-USDT-SWAP", "5m"));
  EXPECT_NE(base, closes(7, "SOL-USDT-SWAP", "15m"));
  // Same base currency, different instrument: a different walk at the same level.
  EXPECT_NE(base, closes(7, "SOL-USDC-SWAP", "5m"));
}

TEST(CandleSeries, NewestFirstAndAlignedToTheBar) {
  for (std::string_view code : barCodes()) {
    BarSize b = bar(code);
    auto series = candleSeries(1, "ETH-USDT-SWAP", b, kNow, 300);
    ASSERT_EQ(series.size(), 300u) << code;
    EXPECT_EQ(series[0].openTime, kNow - kNow % b.millis) << code;
    EXPECT_FALSE(series[0].confirmed) << code;
    for (std::size_t i = 1; i < series.size(); ++i) {
      EXPECT_EQ(series[i - 1].openTime - series[i].openTime, b.millis) << code << " row " << i;
      EXPECT_EQ(series[i].openTime % b.millis, 0) << code << " row " << i;
      EXPECT_TRUE(series[i].confirmed) << code << " row " << i;
    }
  }
}

TEST(CandleSeries, CountTakesTheNewestRowsAndIsCapped) {
  auto full = candleSeries(3, "XRP-USDT-SWAP", bar("1H"), kNow, 300);
  auto some = candleSeries(3, "XRP-USDT-SWAP", bar("1H"), kNow, 79);
  ASSERT_EQ(some.size(), 79u);
  EXPECT_TRUE(std::equal(some.begin(), some.end(), full.begin()));
  EXPECT_EQ(candleSeries(3, "XRP-USDT-SWAP", bar("1H"), kNow, 5000).size(), 300u);
  EXPECT_TRUE(candleSeries(3, "XRP-USDT-SWAP", bar("1H"), kNow, 0).empty());
}

TEST(CandleSeries, PricesArePositiveConsistentAndAtTheirLevel) {
  const char* ids[] = {"BTC-USDT-SWAP",  "ETH-USDT-SWAP",   "SOL-USDT-SWAP",
                       "LINK-USDT-SWAP", "XRP-USDT-SWAP",   "PEPE-USDT-SWAP",
                       "SHIB-USDT-SWAP", "FLOKI-USDT-SWAP", "SIM0042-USDT-SWAP"};
  for (std::uint64_t seed : {1u, 2u, 99u}) {
    for (const char* id : ids) {
      double level = priceProfile(id).level;
      for (std::string_view code : barCodes()) {
        auto series = candleSeries(seed, id, bar(code), kNow, 300);
        for (std::size_t i = 0; i < series.size(); ++i) {
          const SimCandle& c = series[i];
          SCOPED_TRACE(std::string(id) + " " + std::string(code) + " seed " + std::to_string(seed) +
                       " row " + std::to_string(i));
          for (double v : {c.open, c.high, c.low, c.close, c.volume, c.volCcy, c.volCcyQuote}) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_GT(v, 0.0);
          }
          ASSERT_LE(c.low, std::min(c.open, c.close));
          ASSERT_GE(c.high, std::max(c.open, c.close));
          ASSERT_GT(c.low, level / 4);
          ASSERT_LT(c.high, level * 4);
          if (i + 1 < series.size()) {
            ASSERT_EQ(c.open, series[i + 1].close);
          }
        }
      }
    }
  }
}

TEST(CandleSeries, SpansFiveDigitPricesToBelowOneThousandth) {
  auto newestClose = [](std::string_view id) {
    return candleSeries(1, id, bar("1m"), kNow, 1).at(0).close;
  };
  EXPECT_GT(newestClose("BTC-USDT-SWAP"), 10000.0);
  EXPECT_LT(newestClose("PEPE-USDT-SWAP"), 0.001);
}

// Pins a few values so that any change to the walk shows up here, before
// it silently changes the expectations of tests that replay the simulator.
TEST(CandleSeries, PinnedValues) {
  auto s = candleSeries(1, "BTC-USDT-SWAP", bar("1H"), kNow, 300);
  EXPECT_EQ(s[0].openTime, 1'717'200'000'000);
  EXPECT_EQ(s[0].close, 67014.6);
  EXPECT_EQ(s[299].open, 59430.5);
  EXPECT_EQ(s[150].volume, 44856.0);
}

// What a series shows of its shape, read from its rows alone, as a check
// of the data's quality would read it (newest row first).
struct Seen {
  int missing = 0;   // open times missing between two rows
  int repeated = 0;  // rows equal to the row before, open time included
  int flat = 0;      // rows with one price and no volume
  int wide = 0;      // rows whose high and low reach 7 % beyond open and close
  int unconfirmed = 0;

  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "missing " << s.missing << ", repeated " << s.repeated << ", flat " << s.flat
            << ", wide " << s.wide << ", unconfirmed " << s.unconfirmed;
}

// Also checks what every series must be, whatever its shape: 300 rows,
// newest first, aligned to the bar, the newest one containing kNow and the
// only unconfirmed one, prices consistent, each bar opening at the close
// of the bar before it when that bar is there.
Seen seenIn(const std::vector<SimCandle>& s, const BarSize& b) {
  Seen seen;
  EXPECT_EQ(s.size(), 300u);
  EXPECT_EQ(s.at(0).openTime, kNow - kNow % b.millis);
  EXPECT_FALSE(s.at(0).confirmed);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const SimCandle& c = s[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(c.openTime % b.millis, 0);
    EXPECT_TRUE(c.low > 0 && c.low <= std::min(c.open, c.close));
    EXPECT_GE(c.high, std::max(c.open, c.close));
    seen.unconfirmed += c.confirmed ? 0 : 1;
    if (c.volume == 0 && c.volCcy == 0 && c.volCcyQuote == 0 && c.low == c.high) ++seen.flat;
    if (c.high >= 1.07 * std::max(c.open, c.close) && c.low <= 0.93 * std::min(c.open, c.close)) {
      ++seen.wide;
    }
    if (i == 0) continue;
    const SimCandle& newer = s[i - 1];
    std::int64_t step = newer.openTime - c.openTime;
    if (step == 0) {
      EXPECT_EQ(newer, c);
      ++seen.repeated;
    } else if (step == 2 * b.millis) {
      ++seen.missing;
    } else {
      EXPECT_EQ(step, b.millis);
      EXPECT_EQ(newer.open, c.close);
    }
  }
  return seen;
}

TEST(SeriesShape, EachMarkedBarShowsAsWhatItIs) {
  const struct {
    const char* name;
    SeriesShape shape;
  } cases[] = {
      {"default", {}},
      {"no drift", {.drift = false}},
      {"one gap", {.gaps = 1}},
      {"gaps", {.gaps = kMaxShapedBars}},
      {"duplicates", {.duplicates = kMaxShapedBars}},
      {"flat bars", {.flatBars = kMaxShapedBars}},
      {"wide bars", {.wideBars = kMaxShapedBars}},
      {"a few of each", {.drift = false, .gaps = 3, .duplicates = 2, .flatBars = 1, .wideBars = 4}},
      {"all of each",
       {.gaps = kMaxShapedBars,
        .duplicates = kMaxShapedBars,
        .flatBars = kMaxShapedBars,
        .wideBars = kMaxShapedBars}},
  };
  for (const auto& c : cases) {
    const Seen want{.missing = c.shape.gaps,
                    .repeated = c.shape.duplicates,
                    .flat = c.shape.flatBars,
                    .wide = c.shape.wideBars,
                    .unconfirmed = 1};
    for (std::uint64_t seed : {1u, 2u, 99u}) {
      for (const char* id : {"BTC-USDT-SWAP", "PEPE-USDT-SWAP", "SIM0042-USDT-SWAP"}) {
        for (std::string_view code : barCodes()) {
          SCOPED_TRACE(std::string(c.name) + ": " + id + " " + std::string(code) + " seed " +
                       std::to_string(seed));
          auto series = candleSeries(seed, id, bar(code), kNow, 300, c.shape);
          EXPECT_EQ(seenIn(series, bar(code)), want);
          EXPECT_EQ(candleSeries(seed, id, bar(code), kNow, 300, c.shape), series);
          auto newest = candleSeries(seed, id, bar(code), kNow, 80, c.shape);
          EXPECT_TRUE(std::equal(newest.begin(), newest.end(), series.begin()));
        }
      }
    }
  }
}

TEST(SeriesShape, MarksMoveWithTheSeed) {
  const SeriesShape shape{.gaps = 5, .duplicates = 5, .flatBars = 5, .wideBars = 5};
  auto times = [&](std::uint64_t seed) {
    std::vector<std::int64_t> out;
    for (const SimCandle& c : candleSeries(seed, "ETH-USDT-SWAP", bar("5m"), kNow, 300, shape)) {
      out.push_back(c.openTime);
    }
    return out;
  };
  EXPECT_NE(times(1), times(2));
  EXPECT_EQ(times(1), times(1));
}

// Under the program's rules an open position is stopped 2 % beyond its
// entry against it and fills its last level 4 % beyond it in its favour,
// so the price at a bar's open lies within those bounds of the entry of any
// position still open. A wide bar reaching 1.04 / 0.98 above its open and
// 0.98 / 1.04 below it therefore meets the stop and the next level of every
// such position, long or short.
TEST(SeriesShape, WideBarsReachTheStopAndTheNextLevelOfAnyOpenPosition) {
  const SeriesShape shape{.wideBars = kMaxShapedBars};
  int wide = 0;
  for (const char* id : {"BTC-USDT-SWAP", "XRP-USDT-SWAP", "PEPE-USDT-SWAP"}) {
    for (std::string_view code : barCodes()) {
      for (const SimCandle& c : candleSeries(3, id, bar(code), kNow, 300, shape)) {
        if (c.high < 1.07 * std::max(c.open, c.close)) continue;
        ++wide;
        EXPECT_GE(c.high, c.open * 1.04 / 0.98) << id << " " << code << " " << c.openTime;
        EXPECT_LE(c.low, c.open * 0.98 / 1.04) << id << " " << code << " " << c.openTime;
      }
    }
  }
  EXPECT_EQ(wide, 3 * static_cast<int>(kIntervals.size()) * kMaxShapedBars);
}

// How far a series' next move (close over open) follows from what came
// before, pooled over 40 seeds of the 15 known instruments at one bar size:
// its correlation (about 0) with the move of the ten bars before (what
// drift regimes plant) and with the distance of the open below the
// instrument's level (what the pull back to it plants), and its mean.
struct Predictability {
  double momentum = 0;
  double pull = 0;
  double mean = 0;  // the mean move, in standard errors
  double standardError = 0;
};

Predictability predictability(std::string_view code, const SeriesShape& shape) {
  double mxy = 0, mxx = 0, dxy = 0, dxx = 0, yy = 0, sum = 0, n = 0;
  std::set<std::string> ids;
  for (const auto& in : instrumentList(1, 15, {})) {
    if (selectable(in)) ids.insert(in.instId);
  }
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    for (const std::string& id : ids) {
      auto s = candleSeries(seed, id, bar(code), kNow, 300, shape);
      const double level = priceProfile(id).level;
      std::vector<double> moves;  // oldest first
      for (auto c = s.rbegin(); c != s.rend(); ++c) moves.push_back(c->close / c->open - 1);
      for (std::size_t t = 10; t < moves.size(); ++t) {
        double past = 0;
        for (std::size_t k = 1; k <= 10; ++k) past += moves[t - k];
        double distance = (level - s[s.size() - 1 - t].open) / level;
        double y = moves[t];
        mxy += past * y;
        mxx += past * past;
        dxy += distance * y;
        dxx += distance * distance;
        yy += y * y;
        sum += y;
        n += 1;
      }
    }
  }
  return {.momentum = mxy / std::sqrt(mxx * yy),
          .pull = dxy / std::sqrt(dxx * yy),
          .mean = sum / std::sqrt(yy),
          .standardError = 1 / std::sqrt(n)};
}

TEST(SeriesShape, WithoutDriftThePastDoesNotPredictTheNextMove) {
  for (std::string_view code : barCodes()) {
    SCOPED_TRACE(std::string(code));
    Predictability none = predictability(code, {.drift = false});
    EXPECT_LT(std::fabs(none.momentum), 4 * none.standardError);
    EXPECT_LT(std::fabs(none.pull), 4 * none.standardError);
    EXPECT_LT(std::fabs(none.mean), 4.0);
    // The same measure finds the default drift, so it can fail.
    Predictability drift = predictability(code, {});
    EXPECT_GT(drift.momentum, 8 * drift.standardError);
    EXPECT_GT(drift.pull, 8 * drift.standardError);
  }
}

std::vector<std::string> knownIds() {
  std::vector<std::string> ids;
  for (const auto& in : instrumentList(1, 15, {})) {
    if (selectable(in)) ids.push_back(in.instId);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Each bar's move, close over the previous close, oldest first.
std::vector<double> returnsOf(const std::vector<SimCandle>& newestFirst) {
  std::vector<double> r;
  for (std::size_t i = newestFirst.size() - 1; i-- > 0;) {
    r.push_back(newestFirst[i].close / newestFirst[i + 1].close - 1);
  }
  return r;
}

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// The mean correlation of the bar moves of every pair of the 15 known
// instruments, over 8 seeds.
double meanCorrelation(std::string_view code, const SeriesShape& shape) {
  const std::vector<std::string> ids = knownIds();
  double sum = 0;
  int pairs = 0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    std::vector<std::vector<double>> r;
    for (const std::string& id : ids) {
      r.push_back(returnsOf(candleSeries(seed, id, bar(code), kNow, 300, shape)));
    }
    for (std::size_t i = 0; i < r.size(); ++i) {
      for (std::size_t j = i + 1; j < r.size(); ++j) {
        sum += pearson(r[i], r[j]);
        ++pairs;
      }
    }
  }
  return sum / pairs;
}

TEST(MarketMove, InstrumentsMoveTogetherOnlyWithIt) {
  for (std::string_view code : barCodes()) {
    SCOPED_TRACE(std::string(code));
    EXPECT_LT(std::fabs(meanCorrelation(code, {})), 0.02);
    EXPECT_LT(std::fabs(meanCorrelation(code, {.drift = false})), 0.02);
    EXPECT_GT(meanCorrelation(code, {.marketMove = 0.01}), 0.2);
    EXPECT_GT(meanCorrelation(code, {.drift = false, .marketMove = 0.01}), 0.2);
  }
  // A smaller move, a weaker bond.
  EXPECT_LT(meanCorrelation("1H", {.marketMove = 0.002}),
            meanCorrelation("1H", {.marketMove = 0.01}));
}

// Without drift a walk's own moves are drawn as before, so what a market
// move adds to a bar shows as the difference of the two walks' moves: the
// same for every instrument and bar size at one time, there only on the
// bars in which an hour or a day begins, and of mean 0. Each is measured up
// to the rounding to its ticks: the closes of both walks lie within half a
// tick of the unrounded ones.
TEST(MarketMove, OneSharedMovePerHourAndDayOfMeanZero) {
  constexpr double kSd = 0.01;
  constexpr std::int64_t kHour = 3'600'000;
  constexpr std::int64_t kDay = 86'400'000;
  std::vector<std::string> ids = knownIds();
  // BTC first: its ticks are the finest, so its moves are the reference.
  std::stable_partition(ids.begin(), ids.end(),
                        [](const std::string& id) { return id == "BTC-USDT-SWAP"; });
  struct Moments {
    double sum = 0, squares = 0, n = 0;
  };
  Moments hours, days;  // of the 1H bars a day begins in, an hour's move and a day's
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    std::map<std::int64_t, double> hourly;  // open time of a 1H bar -> BTC's shared move
    for (std::string_view code : {"1H", "5m", "2H"}) {
      for (const std::string& id : ids) {
        SCOPED_TRACE(std::string(code) + " " + id + " seed " + std::to_string(seed));
        const double tick = 1 / std::pow(10.0, priceProfile(id).decimals);
        const auto plain = candleSeries(seed, id, bar(code), kNow, 300, {.drift = false});
        const auto moved =
            candleSeries(seed, id, bar(code), kNow, 300, {.drift = false, .marketMove = kSd});
        for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
          const double shared =
              (moved[i].close / moved[i + 1].close - 1) - (plain[i].close / plain[i + 1].close - 1);
          const double slack = 2 * tick * (1 / moved[i + 1].close + 1 / plain[i + 1].close) + 1e-5;
          const std::int64_t t = plain[i].openTime;
          if (t % kHour != 0 && bar(code).millis < kHour) {
            ASSERT_LT(std::fabs(shared), slack) << t;
            continue;
          }
          if (code == "2H") {
            // Its two hours' moves, as the 1H bars saw them.
            if (hourly.count(t) && hourly.count(t + kHour)) {
              ASSERT_NEAR(shared, hourly[t] + hourly[t + kHour], slack) << t;
            }
            continue;
          }
          auto [known, fresh] = hourly.emplace(t, shared);
          ASSERT_NEAR(shared, known->second, slack) << t;
          if (fresh && code == "1H") {
            Moments& m = t % kDay == 0 ? days : hours;
            m.sum += shared;
            m.squares += shared * shared;
            m.n += 1;
          }
        }
      }
    }
  }
  for (const auto& [m, want] : {std::pair{hours, kSd}, std::pair{days, std::sqrt(2) * kSd}}) {
    const double mean = m.sum / m.n;
    const double sd = std::sqrt(m.squares / m.n - mean * mean);
    EXPECT_GT(m.n, 400);
    EXPECT_NEAR(sd, want, 0.12 * want);
    EXPECT_LT(std::fabs(mean), 4 * sd / std::sqrt(m.n));
  }
}

// Settlements every 8 hours on the UTC grid, newest first, the newest at
// or before now; each rate a function of its time, so that a later now only
// adds settlements and a smaller count is a prefix; rates at eight
// decimals around a level of the instrument's own.
TEST(FundingHistory, SettlementsEveryEightHoursNewestFirst) {
  constexpr std::int64_t k8h = 8 * 3'600'000;
  const auto h = fundingHistory(1, "BTC-USDT-SWAP", kNow, 100);
  ASSERT_EQ(h.size(), 100u);
  EXPECT_LE(h[0].fundingTime, kNow);
  EXPECT_GT(h[0].fundingTime + k8h, kNow);
  for (std::size_t i = 0; i < h.size(); ++i) {
    EXPECT_EQ(h[i].fundingTime % k8h, 0);
    if (i > 0) {
      EXPECT_EQ(h[i - 1].fundingTime - h[i].fundingTime, k8h);
    }
    EXPECT_EQ(std::round(h[i].rate * 1e8) / 1e8, h[i].rate);
    EXPECT_GT(h[i].rate, -0.0002);
    EXPECT_LT(h[i].rate, 0.0004);
  }
  EXPECT_EQ(fundingHistory(1, "BTC-USDT-SWAP", kNow, 300).size(), 100u);
  EXPECT_TRUE(fundingHistory(1, "BTC-USDT-SWAP", kNow, 0).empty());
  const auto few = fundingHistory(1, "BTC-USDT-SWAP", kNow, 7);
  EXPECT_EQ(few, std::vector<FundingRate>(h.begin(), h.begin() + 7));
  const auto dayLater = fundingHistory(1, "BTC-USDT-SWAP", kNow + 3 * k8h, 100);
  EXPECT_EQ(std::vector<FundingRate>(dayLater.begin() + 3, dayLater.end()),
            std::vector<FundingRate>(h.begin(), h.end() - 3));
  EXPECT_NE(fundingHistory(2, "BTC-USDT-SWAP", kNow, 100), h);
  EXPECT_NE(fundingHistory(1, "ETH-USDT-SWAP", kNow, 100), h);
  // From the first settlement of the epoch on, and no further back.
  EXPECT_EQ(fundingHistory(1, "BTC-USDT-SWAP", 2 * k8h, 100).size(), 3u);
  // The levels differ between instruments and lie in their range.
  std::set<double> levels;
  for (const std::string& id : knownIds()) {
    double sum = 0;
    for (const FundingRate& f : fundingHistory(1, id, kNow, 100)) sum += f.rate;
    const double level = sum / 100;
    EXPECT_GT(level, 0.00001) << id;
    EXPECT_LT(level, 0.00019) << id;
    levels.insert(std::round(level * 1e6));
  }
  EXPECT_GT(levels.size(), 8u);
}

TEST(InstrumentList, SelectionKeepsTheLiveOnesAndTheDuplicate) {
  auto list = instrumentList(1, 6, {});
  std::vector<std::string> ids = selectedIds(list);
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct, (std::set<std::string>{"BTC-USDT-SWAP", "ETH-USDT-SWAP", "LINK-USDT-SWAP",
                                             "PEPE-USDT-SWAP", "SOL-USDT-SWAP", "XRP-USDT-SWAP"}));
  EXPECT_EQ(ids.size(), distinct.size() + 1) << "one live id is listed twice";
}

TEST(InstrumentList, DecoysFailTheRuleInEachWay) {
  auto list = instrumentList(1, 6, {});
  std::set<std::string> states, settles, suffixes;
  for (const auto& in : list) {
    if (selectable(in)) continue;
    states.insert(in.state);
    settles.insert(in.settleCcy);
    suffixes.insert(in.instId.substr(in.instId.find('-')));
  }
  for (const char* s : {"suspend", "preopen", "Live"}) EXPECT_TRUE(states.contains(s)) << s;
  for (const char* s : {"USDC", "BTC", "usdt"}) EXPECT_TRUE(settles.contains(s)) << s;
  for (const char* s : {"-USDT-240329", "-usdt-swap", "-USDC-SWAP", "-USD-SWAP"}) {
    EXPECT_TRUE(suffixes.contains(s)) << s;
  }
}

TEST(InstrumentList, CarriesTheExchangesOtherKeys) {
  for (const auto& in : instrumentList(1, 6, {})) {
    EXPECT_EQ(in.instType, "SWAP") << in.instId;
    EXPECT_FALSE(in.ctVal.empty()) << in.instId;
    EXPECT_FALSE(in.lotSz.empty()) << in.instId;
    EXPECT_FALSE(in.tickSz.empty()) << in.instId;
    EXPECT_EQ(in.ctType, in.settleCcy == "BTC" ? "inverse" : "linear") << in.instId;
  }
  auto list = instrumentList(1, 1, {});
  auto btc = std::find_if(list.begin(), list.end(),
                          [](const auto& in) { return in.instId == "BTC-USDT-SWAP"; });
  ASSERT_NE(btc, list.end());
  EXPECT_EQ(btc->tickSz, "0.1");
  EXPECT_EQ(btc->ctVal, "0.01");
  EXPECT_EQ(btc->uly, "BTC-USDT");
}

TEST(InstrumentList, SeedFixesTheShuffledOrder) {
  auto ids = [](const std::vector<ListedInstrument>& list) {
    std::vector<std::string> out;
    for (const auto& in : list) out.push_back(in.instId);
    return out;
  };
  auto a = instrumentList(5, 6, {});
  auto b = instrumentList(6, 6, {});
  EXPECT_EQ(a, instrumentList(5, 6, {}));
  EXPECT_NE(ids(a), ids(b));
  auto idsA = ids(a);
  auto idsB = ids(b);
  EXPECT_FALSE(std::is_sorted(idsA.begin(), idsA.end()));
  // The duplicated id may differ between seeds; the distinct ids do not.
  EXPECT_EQ(std::set<std::string>(idsA.begin(), idsA.end()),
            std::set<std::string>(idsB.begin(), idsB.end()));
}

TEST(InstrumentList, ManyLiveAndExtraIds) {
  const std::vector<std::string> extra = {"FAULT5XX-USDT-SWAP", "FAULTSLOW-USDT-SWAP"};
  auto ids = selectedIds(instrumentList(1, 40, extra));
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 42u);
  EXPECT_EQ(ids.size(), 43u);
  for (const auto& id : extra) EXPECT_TRUE(distinct.contains(id)) << id;
  EXPECT_TRUE(distinct.contains("SIM0001-USDT-SWAP"));
  EXPECT_TRUE(distinct.contains("SIM0025-USDT-SWAP"));
}

TEST(InstrumentList, NoLiveMeansNothingSelectable) {
  EXPECT_TRUE(selectedIds(instrumentList(1, 0, {})).empty());
}

}  // namespace
}  // namespace tolvarent::exchange_sim
