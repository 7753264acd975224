#include "exchange-sim/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvarent::exchange_sim {
namespace {

constexpr std::int64_t kNow = 1'717'200'123'456;
const char* const kBarCodes[] = {"1m", "3m", "5m", "15m", "30m", "1H", "2H"};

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

TEST(FindBar, KnowsTheSevenCodesExactly) {
  const std::map<std::string, std::int64_t> want = {
      {"1m", 60'000},     {"3m", 180'000},   {"5m", 300'000},  {"15m", 900'000},
      {"30m", 1'800'000}, {"1H", 3'600'000}, {"2H", 7'200'000}};
  for (const auto& [code, millis] : want) {
    ASSERT_TRUE(findBar(code)) << code;
    EXPECT_EQ(findBar(code)->millis, millis) << code;
  }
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
  for (const char* code : kBarCodes) {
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
      for (const char* code : kBarCodes) {
        auto series = candleSeries(seed, id, bar(code), kNow, 300);
        for (std::size_t i = 0; i < series.size(); ++i) {
          const SimCandle& c = series[i];
          SCOPED_TRACE(std::string(id) + " " + code + " seed " + std::to_string(seed) + " row " +
                       std::to_string(i));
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
