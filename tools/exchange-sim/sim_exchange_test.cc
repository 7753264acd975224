#include "exchange-sim/sim_exchange.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "exchange-sim/render.h"
#include "support/fixed_world.h"

namespace tolvarent::exchange_sim {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

using testing::ManualClock;

// For the tests that do not look at the time: it stands still.
ManualClock stillClock;

CandleQuery query(std::string instId, std::string bar, std::optional<std::string> limit = "300") {
  return {std::move(instId), std::move(bar), std::move(limit)};
}

ExchangeConfig withCandleFault(const std::string& instId, const char* fault) {
  ExchangeConfig c;
  c.candleFaults.emplace(instId, parseFault(fault).value());
  return c;
}

std::string normalCandlesBody(const std::string& instId, const std::string& bar, int rows) {
  return candlesBody(
      candleRows(candleSeries(1, instId, findBar(bar).value(), kDefaultNowMs, rows)));
}

TEST(Candles, ServesTheGeneratedSeries) {
  SimExchange ex{ExchangeConfig{}, stillClock};
  Reply r = ex.candles(query("BTC-USDT-SWAP", "1H"));
  EXPECT_EQ(r, (Reply{.body = normalCandlesBody("BTC-USDT-SWAP", "1H", 300)}));
}

TEST(Candles, QueryChecksAsOnTheExchange) {
  const struct {
    CandleQuery q;
    const char* code;  // "0": rows expected
    std::size_t rows;
    const char* msg;
  } cases[] = {
      {query("ETH-USDT-SWAP", "5m", std::nullopt), "0", 100, ""},
      {query("ETH-USDT-SWAP", "5m", "500"), "0", 300, ""},
      {query("ETH-USDT-SWAP", "5m", "007"), "0", 7, ""},
      {query("ETH-USDT-SWAP", "5m", "99999999999999999999"), "0", 300, ""},
      {query("ETH-USDT-SWAP", "5m", "0"), "51000", 0, "Parameter limit error"},
      {query("ETH-USDT-SWAP", "5m", "-1"), "51000", 0, "Parameter limit error"},
      {query("ETH-USDT-SWAP", "5m", "ten"), "51000", 0, "Parameter limit error"},
      {query("ETH-USDT-SWAP", "1h"), "51000", 0, "Parameter bar error"},
      {{"ETH-USDT-SWAP", std::nullopt, "300"}, "51000", 0, "Parameter bar error"},
      {query("DOGE-USDT-SWAP", "5m"), "51001", 0, "Instrument ID doesn't exist."},
      {query("", "5m"), "50014", 0, "Parameter instId can not be empty."},
      {{std::nullopt, "5m", "300"}, "50014", 0, "Parameter instId can not be empty."},
      // Instruments the selection drops still have candles.
      {query("LUNA-USDT-SWAP", "2H"), "0", 300, ""},
      {query("OP-usdt-swap", "1m"), "0", 300, ""},
  };
  SimExchange ex{ExchangeConfig{}, stillClock};
  for (const auto& c : cases) {
    std::string label =
        c.q.instId.value_or("-") + " " + c.q.bar.value_or("-") + " " + c.q.limit.value_or("-");
    Reply r = ex.candles(c.q);
    EXPECT_EQ(r.status, 200) << label;
    json body = json::parse(r.body);
    EXPECT_EQ(body["code"], c.code) << label;
    EXPECT_EQ(body["msg"], c.msg) << label;
    EXPECT_EQ(body["data"].size(), c.rows) << label;
  }
}

TEST(Candles, ServesTheConfiguredSeriesShape) {
  ExchangeConfig config;
  config.series = {.drift = false, .gaps = 2, .duplicates = 3, .flatBars = 4, .wideBars = 5};
  SimExchange ex{config, stillClock};
  Reply r = ex.candles(query("SOL-USDT-SWAP", "30m"));
  EXPECT_EQ(r.body, candlesBody(candleRows(candleSeries(1, "SOL-USDT-SWAP", findBar("30m").value(),
                                                        kDefaultNowMs, 300, config.series))));
  EXPECT_NE(r.body, normalCandlesBody("SOL-USDT-SWAP", "30m", 300));
}

// As on the exchange, the newest row of every reply is the bar still
// forming, marked by a ninth field "0"; all the others are "1".
TEST(Candles, OnlyTheNewestRowOfAReplyIsUnconfirmed) {
  ExchangeConfig shaped;
  shaped.series = {.drift = false, .gaps = 4, .duplicates = 4, .flatBars = 4};
  const struct {
    const char* name;
    ExchangeConfig config;
  } configs[] = {
      {"default", {}},
      {"shaped", shaped},
      {"few rows", withCandleFault("ETH-USDT-SWAP", "fewrows:9")},
      {"bad rows", withCandleFault("ETH-USDT-SWAP", "badrows")},
  };
  for (const auto& c : configs) {
    SimExchange ex{c.config, stillClock};
    for (std::optional<std::string> limit :
         {std::optional<std::string>{"1"}, {"100"}, {"300"}, {}}) {
      for (const char* bar : {"1m", "2H"}) {
        std::string label = std::string(c.name) + " " + bar + " limit " + limit.value_or("-");
        json data = json::parse(ex.candles(query("ETH-USDT-SWAP", bar, limit)).body)["data"];
        ASSERT_FALSE(data.empty()) << label;
        for (std::size_t i = 0; i < data.size(); ++i) {
          if (data[i].size() != 9) continue;  // a spoiled row
          EXPECT_EQ(data[i][8], i == 0 ? "0" : "1") << label << " row " << i;
        }
      }
    }
  }
}

TEST(FundingRateHistory, ServesTheSettlementsAndChecksTheQuery) {
  SimExchange ex(ExchangeConfig{}, stillClock);
  const Reply r = ex.fundingRateHistory("ETH-USDT-SWAP", std::nullopt);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            fundingBody("ETH-USDT-SWAP", fundingHistory(1, "ETH-USDT-SWAP", kDefaultNowMs, 100)));
  const json data = json::parse(r.body)["data"];
  ASSERT_EQ(data.size(), 100u);
  EXPECT_EQ(data[0]["instId"], "ETH-USDT-SWAP");
  EXPECT_EQ(data[0]["instType"], "SWAP");
  EXPECT_EQ(data[0]["fundingTime"], std::to_string(kDefaultNowMs));  // 2024-06-01T00:00Z settles
  EXPECT_EQ(data[0]["fundingRate"], data[0]["realizedRate"]);
  EXPECT_EQ(json::parse(ex.fundingRateHistory("ETH-USDT-SWAP", "5").body)["data"].size(), 5u);
  EXPECT_EQ(json::parse(ex.fundingRateHistory("ETH-USDT-SWAP", "400").body)["data"].size(), 100u);
  const struct {
    std::optional<std::string> instId, limit;
    const char* code;
  } refused[] = {{std::nullopt, std::nullopt, "50014"}, {"", "10", "50014"},
                 {"ETH-USDT-SWAP", "0", "51000"},       {"ETH-USDT-SWAP", "x", "51000"},
                 {"ETH-USDT-SWAP", "", "51000"},        {"NOPE-USDT-SWAP", "10", "51001"}};
  for (const auto& c : refused) {
    const Reply no = ex.fundingRateHistory(c.instId, c.limit);
    EXPECT_EQ(no.status, 200);
    EXPECT_EQ(json::parse(no.body)["code"], c.code) << c.instId.value_or("(none)");
  }
}

// The candles' rate limit and faults leave funding alone: the exchange
// budgets the endpoint apart.
TEST(FundingRateHistory, OutsideTheCandlesBudgetAndFaults) {
  ManualClock clock;
  ExchangeConfig c = withCandleFault("ETH-USDT-SWAP", "5xx");
  c.candleRateLimit = parseRateLimit("1/60").value();
  SimExchange ex(c, clock);
  EXPECT_EQ(ex.candles(query("BTC-USDT-SWAP", "1H")).status, 200);
  EXPECT_EQ(ex.candles(query("BTC-USDT-SWAP", "1H")).status, 429);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(json::parse(ex.fundingRateHistory("ETH-USDT-SWAP", "3").body)["code"], "0");
  }
}

TEST(Instruments, ListsOnlySwapsAndChecksInstType) {
  SimExchange ex{ExchangeConfig{}, stillClock};
  EXPECT_EQ(ex.instruments("SWAP").body, instrumentsBody(instrumentList(1, 6, {})));
  EXPECT_EQ(ex.instruments(std::nullopt).body,
            failureBody("50014", "Parameter instType can not be empty."));
  EXPECT_EQ(ex.instruments("SPOT").body, failureBody("51000", "Parameter instType error"));
}

TEST(CandleFaults, FailingReplies) {
  const struct {
    const char* fault;
    int status;
    const char* contentType;
    std::string body;  // empty: checked below
  } cases[] = {
      {"429", 429, "application/json", R"({"code":"50011","msg":"Too Many Requests","data":[]})"},
      {"code", 200, "application/json",
       R"({"code":"50026","msg":"System error. Try again later.","data":[]})"},
      {"malformed", 200, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>\n"},
      {"5xx", 503, "text/html", ""},
  };
  for (const auto& c : cases) {
    SimExchange ex{withCandleFault("BTC-USDT-SWAP", c.fault), stillClock};
    for (const char* bar : {"1m", "2H"}) {
      Reply r = ex.candles(query("BTC-USDT-SWAP", bar));
      EXPECT_EQ(r.status, c.status) << c.fault;
      EXPECT_EQ(r.contentType, c.contentType) << c.fault;
      if (!c.body.empty()) {
        EXPECT_EQ(r.body, c.body) << c.fault;
      }
    }
    // Other instruments are not affected.
    EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "1m")).body,
              normalCandlesBody("ETH-USDT-SWAP", "1m", 300));
  }
}

TEST(CandleFaults, ServiceUnavailableBodyIsCutInsideACharacterAt200Bytes) {
  SimExchange ex{withCandleFault("BTC-USDT-SWAP", "5xx"), stillClock};
  std::string body = ex.candles(query("BTC-USDT-SWAP", "1m")).body;
  ASSERT_GT(body.size(), 202u);
  EXPECT_EQ(static_cast<unsigned char>(body[199]), 0xE2);  // lead byte of a 3-byte character
  EXPECT_TRUE(body.starts_with("<html>"));
}

TEST(CandleFaults, TruncatedIsHalfTheNormalBody) {
  SimExchange ex{withCandleFault("SOL-USDT-SWAP", "truncated"), stillClock};
  std::string normal = normalCandlesBody("SOL-USDT-SWAP", "15m", 300);
  Reply r = ex.candles(query("SOL-USDT-SWAP", "15m"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, normal.substr(0, normal.size() / 2));
  EXPECT_FALSE(json::accept(r.body));
}

TEST(CandleFaults, FewRowsLimitsTheRowCount) {
  SimExchange ex79{withCandleFault("SOL-USDT-SWAP", "fewrows"), stillClock};
  EXPECT_EQ(ex79.candles(query("SOL-USDT-SWAP", "30m")).body,
            normalCandlesBody("SOL-USDT-SWAP", "30m", 79));
  EXPECT_EQ(ex79.candles(query("SOL-USDT-SWAP", "30m", "50")).body,
            normalCandlesBody("SOL-USDT-SWAP", "30m", 50));
  SimExchange ex0{withCandleFault("SOL-USDT-SWAP", "fewrows:0"), stillClock};
  EXPECT_EQ(ex0.candles(query("SOL-USDT-SWAP", "30m")).body, R"({"code":"0","msg":"","data":[]})");
}

TEST(CandleFaults, BadRowsSpoilEveryTenthRowInEachWay) {
  SimExchange ex{withCandleFault("XRP-USDT-SWAP", "badrows"), stillClock};
  json got = json::parse(ex.candles(query("XRP-USDT-SWAP", "3m")).body)["data"];
  json normal = json::parse(normalCandlesBody("XRP-USDT-SWAP", "3m", 300))["data"];
  ASSERT_EQ(got.size(), 300u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i % 10 == 9) {
      EXPECT_NE(got[i], normal[i]) << i;
    } else {
      EXPECT_EQ(got[i], normal[i]) << i;
    }
  }
  EXPECT_EQ(got[9].size(), 5u);
  EXPECT_EQ(got[19][0], normal[19][0].get<std::string>() + ".0");
  EXPECT_EQ(got[29][0], " " + normal[29][0].get<std::string>());
  EXPECT_EQ(got[39][4], "");
  EXPECT_EQ(got[49][5], "n/a");
  EXPECT_EQ(got[59][2], "1e400");
}

TEST(CandleFaults, SlowHoldsTheNormalReplyBack) {
  SimExchange ex{withCandleFault("ETH-USDT-SWAP", "slow:25000"), stillClock};
  EXPECT_EQ(
      ex.candles(query("ETH-USDT-SWAP", "1m")),
      (Reply{.body = normalCandlesBody("ETH-USDT-SWAP", "1m", 300), .delay = milliseconds(25000)}));
}

TEST(CandleFaults, FlakyFailsFirstRequestsPerInstrumentAndBar) {
  SimExchange ex{withCandleFault("ETH-USDT-SWAP", "flaky:2"), stillClock};
  auto status = [&](const char* bar) { return ex.candles(query("ETH-USDT-SWAP", bar)).status; };
  EXPECT_EQ(status("1m"), 500);
  EXPECT_EQ(status("5m"), 500);
  EXPECT_EQ(status("1m"), 500);
  EXPECT_EQ(status("1m"), 200);
  EXPECT_EQ(status("1m"), 200);
  EXPECT_EQ(status("5m"), 500);
  EXPECT_EQ(status("5m"), 200);
  EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "1m")).body,
            normalCandlesBody("ETH-USDT-SWAP", "1m", 300));
}

TEST(CandleFaults, BarBoundFaultHitsOnlyThatBarAndWinsOverTheIds) {
  ExchangeConfig c;
  c.candleFaults.emplace("ETH-USDT-SWAP@1H", parseFault("429").value());
  c.candleFaults.emplace("SOL-USDT-SWAP@5m", parseFault("fewrows:3").value());
  c.candleFaults.emplace("SOL-USDT-SWAP", parseFault("code").value());
  SimExchange ex{c, stillClock};
  EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "1H")).status, 429);
  for (const char* bar : {"1m", "3m", "5m", "15m", "30m", "2H"}) {
    EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", bar)).body,
              normalCandlesBody("ETH-USDT-SWAP", bar, 300))
        << bar;
  }
  EXPECT_EQ(ex.candles(query("SOL-USDT-SWAP", "5m")).body,
            normalCandlesBody("SOL-USDT-SWAP", "5m", 3));
  EXPECT_EQ(json::parse(ex.candles(query("SOL-USDT-SWAP", "1H")).body)["code"], "50026");
}

TEST(CandleFaults, ApplyToUnlistedIdsToo) {
  SimExchange ex{withCandleFault("GHOST-USDT-SWAP", "429"), stillClock};
  EXPECT_EQ(ex.candles(query("GHOST-USDT-SWAP", "1m")).status, 429);
}

TEST(FaultScenario, ListsFaultInstrumentsAndExplicitFaultsWin) {
  ExchangeConfig c = withCandleFault("FAULTSLOW-USDT-SWAP", "5xx");
  c.faultScenario = true;
  SimExchange ex{c, stillClock};
  int listedFaults = 0;
  for (const auto& in : ex.listed()) {
    if (in.instId.starts_with("FAULT")) {
      ++listedFaults;
      EXPECT_EQ(in.state, "live");
      EXPECT_EQ(in.settleCcy, "USDT");
    }
  }
  EXPECT_EQ(listedFaults, 9);
  EXPECT_EQ(ex.candles(query("FAULT429-USDT-SWAP", "1m")).status, 429);
  EXPECT_EQ(ex.candles(query("FAULTSLOW-USDT-SWAP", "1m")).status, 503);
  EXPECT_EQ(ex.candles(query("FAULTFEWROWS-USDT-SWAP", "1m")).body,
            normalCandlesBody("FAULTFEWROWS-USDT-SWAP", "1m", 79));
}

TEST(InstrumentsFault, FailsTheListAsConfigured) {
  auto withListFault = [](const char* fault) {
    ExchangeConfig c;
    c.instrumentsFault = parseFault(fault).value();
    return c;
  };
  SimExchange serverError{withListFault("5xx"), stillClock};
  EXPECT_EQ(serverError.instruments("SWAP").status, 503);
  SimExchange code{withListFault("code"), stillClock};
  EXPECT_EQ(json::parse(code.instruments("SWAP").body)["code"], "50026");

  SimExchange flaky{withListFault("flaky:1"), stillClock};
  EXPECT_EQ(flaky.instruments("SWAP").status, 500);
  EXPECT_EQ(flaky.instruments("SWAP").body, instrumentsBody(flaky.listed()));

  SimExchange truncated{withListFault("truncated"), stillClock};
  std::string full = instrumentsBody(truncated.listed());
  EXPECT_EQ(truncated.instruments("SWAP").body, full.substr(0, full.size() / 2));

  SimExchange slow{withListFault("slow:300"), stillClock};
  EXPECT_EQ(slow.instruments("SWAP").delay, milliseconds(300));
  // Candle requests are not affected.
  EXPECT_EQ(serverError.candles(query("BTC-USDT-SWAP", "1m")).status, 200);
}

TEST(RateLimit, CandleRequestsBeyondTheBudgetGet429UntilTheWindowSlides) {
  ExchangeConfig c = withCandleFault("SOL-USDT-SWAP", "code");
  c.candleRateLimit = RateLimit{3, std::chrono::seconds(2)};
  ManualClock clock;
  SimExchange ex{c, clock};
  const Reply tooMany{.status = 429,
                      .body = R"({"code":"50011","msg":"Too Many Requests","data":[]})"};

  // Every candle request counts, whatever it asks for or gets.
  EXPECT_EQ(ex.candles(query("BTC-USDT-SWAP", "1m")).status, 200);
  EXPECT_EQ(json::parse(ex.candles(query("BTC-USDT-SWAP", "1h")).body)["code"], "51000");
  clock.advance(milliseconds(500));
  EXPECT_EQ(json::parse(ex.candles(query("SOL-USDT-SWAP", "1m")).body)["code"], "50026");
  EXPECT_EQ(ex.candles(query("BTC-USDT-SWAP", "1m")), tooMany);
  EXPECT_EQ(ex.candles(query("", "1m")), tooMany);
  // The instrument list has no such limit.
  EXPECT_EQ(ex.instruments("SWAP").status, 200);
  clock.advance(milliseconds(1499));
  EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "5m")), tooMany);
  clock.advance(milliseconds(1));  // the first two leave the window
  EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "5m")).body,
            normalCandlesBody("ETH-USDT-SWAP", "5m", 300));
  EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "5m")).status, 200);
  EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "5m")), tooMany);
}

TEST(Latency, HoldsEveryReplyBackOnTopOfItsOwnDelay) {
  ExchangeConfig c = withCandleFault("ETH-USDT-SWAP", "slow:300");
  c.latency = milliseconds(150);
  c.candleRateLimit = RateLimit{1, std::chrono::seconds(60)};
  c.instrumentsFault = parseFault("slow:40").value();
  ManualClock clock;
  SimExchange ex{c, clock};
  EXPECT_EQ(ex.candles(query("ETH-USDT-SWAP", "1m")).delay, milliseconds(450));
  Reply refused = ex.candles(query("BTC-USDT-SWAP", "1m"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.delay, milliseconds(150));
  EXPECT_EQ(ex.instruments("SWAP").delay, milliseconds(190));
  EXPECT_EQ(ex.instruments("FUTURES").delay, milliseconds(190));
}

}  // namespace
}  // namespace tolvarent::exchange_sim
