#include "tolvarent/audit/funding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvarent/common/rounding.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {
namespace {

constexpr int64_t kT0 = 1'717'200'000'000;  // a settlement time: 2024-06-01 00:00 UTC
constexpr int64_t kHour = 3'600'000;

std::vector<Candle> walk(uint64_t seed) {
  uint64_t x = seed;
  auto next = [&x]() {
    x = (6364136223846793005ull * x + 1442695040888963407ull);
    return static_cast<double>((x >> 33) % 1001) / 1000;
  };
  std::vector<Candle> c;
  double price = 100;
  for (int i = 0; i < 300; ++i) {
    const double open = price;
    price = price * (1 + (next() - 0.5) * 0.012);
    c.push_back(Candle{kT0 + kHour * i, open, std::max(open, price) * (1 + next() * 0.006),
                       std::min(open, price) * (1 - next() * 0.006), price, 1 + next()});
  }
  return c;
}

// The share of the trade's size open at time `at`, from the candles alone:
// the ladder's levels (10, 15, 20 ROI points) reached by the bars after the
// entry bar that opened before `at`.
double openShareAt(const std::vector<Candle>& c, const Trade& t, int64_t at) {
  int levels = 0;
  for (int64_t j = t.EntryIndex + 1; j < static_cast<int64_t>(c.size()) && c[j].OpenTime < at; ++j) {
    const double best = t.Side == "LONG" ? ((c[j].High / t.EntryPrice) - 1) * 5 * 100
                                         : ((t.EntryPrice / c[j].Low) - 1) * 5 * 100;
    levels = std::max(levels, best >= 20 ? 3 : best >= 15 ? 2 : best >= 10 ? 1 : 0);
  }
  const double share[] = {1, 0.66, 0.33, 0};
  return share[levels];
}

// A trade of the side with a take-profit fill at least two bars before its
// exit bar, and the bar of that first fill.
struct Chosen {
  std::vector<Candle> candles;
  Trade trade;
  int64_t firstFill = 0;
};

Chosen choose(bool isShort) {
  for (uint64_t seed = 1; seed < 500; ++seed) {
    std::vector<Candle> c = walk(seed);
    const PreparedSeries s(c);
    for (const Trade& t :
         simulateUnder(s, isShort ? "strategy2_baseline" : "strategy1_baseline", 0.05, {}).trades) {
      for (int64_t j = t.EntryIndex + 1; j + 2 < t.ExitIndex; ++j) {
        if (openShareAt(c, t, c[j + 1].OpenTime) < 1) return {c, t, j};
      }
    }
  }
  ADD_FAILURE() << "no trade with an early take-profit fill";
  return {};
}

// Across 0, 1 and 3 settlements on both sides, a take-profit fill between
// them: what withFunding and fundingPaid charge is the sum of
// rate x 5 x 100 x the open share, figured from the candles, paid by a long
// and received by a short.
TEST(Funding, EachSettlementInTheHoldOnTheOpenShare) {
  for (bool isShort : {false, true}) {
    const Chosen ch = choose(isShort);
    ASSERT_FALSE(ch.candles.empty());
    const Trade& t = ch.trade;
    const std::vector<Candle>& c = ch.candles;
    const int64_t beforeFill = c[ch.firstFill].OpenTime;  // the fill is later, in this bar
    const int64_t afterFill = c[ch.firstFill + 1].OpenTime;
    struct Case {
      const char* name;
      std::vector<FundingSettlement> history;
      int held;  // settlements inside the hold
    };
    const std::vector<Case> cases = {
        {"none: at the entry bar's open, before it, after the exit bar's open",
         {{t.EntryTime - 8 * kHour, 0.001}, {t.EntryTime, 0.002}, {t.ExitTime + 1, 0.003}},
         0},
        {"one, before the fill", {{t.EntryTime - 1, 0.01}, {beforeFill, 0.0004}}, 1},
        {"three around the fill, the last at the exit bar's open",
         {{beforeFill, 0.0003}, {afterFill, -0.0001}, {t.ExitTime, 0.00025}, {t.ExitTime + 9, 1}},
         3},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(isShort ? "short, " : "long, ") + k.name);
      double want = 0;
      int inside = 0;
      for (const FundingSettlement& f : k.history) {
        if (f.time <= t.EntryTime || f.time > t.ExitTime) continue;
        ++inside;
        want += (isShort ? -1 : 1) * f.rate * 500 * openShareAt(c, t, f.time);
      }
      ASSERT_EQ(inside, k.held);
      const PreparedSeries s(c);
      const std::vector<HeldBar> held =
          heldBars(s, isShort, static_cast<size_t>(t.EntryIndex), FillRules{});
      EXPECT_NEAR(fundingPaid(t, held, k.history), want, 1e-12);
      if (k.held == 3) {
        EXPECT_LT(openShareAt(c, t, afterFill), 1);  // the fill is between them
        EXPECT_GT(isShort ? -want : want, 0);
      }

      const SimResult plain =
          simulateUnder(s, isShort ? "strategy2_baseline" : "strategy1_baseline", 0.05, {});
      const FundedResult funded = withFunding(s, plain, k.history);
      ASSERT_EQ(funded.result.trades.size(), plain.trades.size());
      double sum = 0;
      int64_t wins = 0;
      for (size_t i = 0; i < plain.trades.size(); ++i) {
        const Trade& p = plain.trades[i];
        double pays = 0;
        for (const FundingSettlement& f : k.history) {
          if (f.time > p.EntryTime && f.time <= p.ExitTime) {
            pays += (isShort ? -1 : 1) * f.rate * 500 * openShareAt(c, p, f.time);
          }
        }
        const double roi = round2(p.RealizedROI - pays);
        EXPECT_NEAR(funded.result.trades[i].RealizedROI, roi, 1e-9) << i;
        Trade same = funded.result.trades[i];
        same.RealizedROI = p.RealizedROI;
        EXPECT_EQ(same, p);  // nothing else changes
        sum += roi;
        wins += roi > 0 ? 1 : 0;
      }
      EXPECT_NEAR(funded.result.metrics.RealizedROI, round2(sum), 1e-9);
      EXPECT_EQ(funded.result.metrics.Wins, wins);
      EXPECT_EQ(funded.result.metrics.Trades, plain.metrics.Trades);
    }
  }
}

// Trades that entered before the first settlement listed are counted.
TEST(Funding, CountsTradesBeforeTheHistory) {
  std::vector<Candle> c;
  SimResult plain;
  for (uint64_t seed = 1; plain.trades.size() < 3 && seed < 100; ++seed) {
    c = walk(seed);
    plain = simulateUnder(PreparedSeries(c), "strategy1_baseline", 0.05, {});
  }
  ASSERT_GT(plain.trades.size(), 2u);
  const PreparedSeries s(c);
  const int64_t cut = plain.trades[1].EntryTime;
  EXPECT_EQ(withFunding(s, plain, {{cut, 0.0001}}).uncovered, 1);
  EXPECT_EQ(withFunding(s, plain, {}).uncovered, static_cast<int64_t>(plain.trades.size()));
  EXPECT_EQ(withFunding(s, plain, {{c.front().OpenTime, 0.0001}}).uncovered, 0);
}

TEST(Funding, ArchivedRepliesReadOrRefused) {
  const std::string inst = "BTC-USDT-SWAP";
  auto entry = [&](const std::string& time, const std::string& rate) {
    return R"({"instId":")" + inst + R"(","fundingRate":")" + rate + R"(","realizedRate":")" +
           rate + R"(","fundingTime":")" + time + R"("})";
  };
  Archive archive;
  const std::string good = R"({"code":"0","msg":"","data":[)" + entry("300", "0.0001") + "," +
                           entry("100", "-0.00005") + "]}";
  archive.replies[fundingRequest(inst)] = good;
  auto read = archivedFunding(archive, inst);
  ASSERT_TRUE(read && *read) << (read ? read->error().text : "missing");
  EXPECT_EQ(**read, (std::vector<FundingSettlement>{{100, -0.00005}, {300, 0.0001}}));
  EXPECT_FALSE(archivedFunding(archive, "ETH-USDT-SWAP"));
  EXPECT_EQ(fundingRequest(inst), "/api/v5/public/funding-rate-history?instId=BTC-USDT-SWAP&limit=100");

  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"not json", "not JSON"},
      {"[1]", "not a JSON object"},
      {R"({"code":"50011","msg":"Too Many Requests","data":[]})",
       "the exchange's code is \"50011\" (Too Many Requests)"},
      {R"({"msg":"","data":[]})", "the exchange's code is missing"},
      {R"({"code":"0","data":{}})", "no \"data\" array"},
      {R"({"code":"0","data":[3]})", "entry 0 is not an object"},
      {R"({"code":"0","data":[{"instId":"ETH-USDT-SWAP","fundingTime":"1","realizedRate":"0"}]})",
       "entry 0 is of another instrument"},
      {R"({"code":"0","data":[{"fundingTime":1,"realizedRate":"0"}]})",
       "entry 0: \"fundingTime\" is not a string of an integer"},
      {R"({"code":"0","data":[{"fundingTime":"1.5","realizedRate":"0"}]})",
       "entry 0: \"fundingTime\" is not a string of an integer"},
      {R"({"code":"0","data":[{"fundingTime":"1","fundingRate":"0"}]})",
       "entry 0: \"realizedRate\" is not a string of a finite number"},
      {R"({"code":"0","data":[{"fundingTime":"1","realizedRate":"1e999"}]})",
       "entry 0: \"realizedRate\" is not a string of a finite number"},
      {R"({"code":"0","data":[{"fundingTime":"1","realizedRate":"x"}]})",
       "entry 0: \"realizedRate\" is not a string of a finite number"},
      {"{\"code\":\"0\",\"data\":[" + entry("5", "0") + "," + entry("5", "0.1") + "]}",
       "two settlements at 5"},
  };
  for (const auto& [body, why] : hostile) {
    archive.replies[fundingRequest(inst)] = body;
    auto r = archivedFunding(archive, inst);
    ASSERT_TRUE(r) << body;
    ASSERT_FALSE(*r) << body;
    EXPECT_EQ(r->error().text, "the archive's reply to " + fundingRequest(inst) + ": " + why)
        << body;
  }
}

}  // namespace
}  // namespace tolvarent
