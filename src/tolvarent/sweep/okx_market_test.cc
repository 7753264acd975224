#include "tolvarent/sweep/okx_market.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_exchange_server.h"
#include "support/printers.h"
#include "support/recording_http_client.h"
#include "support/recording_progress.h"
#include "support/recording_sleeper.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::FakeExchangeServer;
using testing::RecordingHttpClient;
using testing::RecordingProgress;
using testing::RecordingSleeper;

const std::string kList =
    R"({"code":"0","msg":"","data":[{"instId":"BTC-USDT-SWAP","state":"live",)"
    R"("settleCcy":"USDT","ctType":"linear"}]})";

// 100 usable rows, newest first.
std::string candleReply() {
  std::string rows;
  for (int i = 99; i >= 0; --i) {
    rows += (rows.empty() ? "" : ",") + std::string("[\"") + std::to_string(60'000 * i) +
            R"(","1","2","0.5","1.5","10"])";
  }
  return R"({"code":"0","msg":"","data":[)" + rows + "]}";
}

// The market as the entry point builds it, over a real client to a local
// exchange that keeps connections alive.
class OKXMarketTest : public ::testing::Test {
 protected:
  FakeExchangeServer server;
  std::unique_ptr<HttpClient> real = newHttpClient(30s, noProgress());
  RecordingHttpClient client{*real};
  RecordingSleeper sleeper;
  RecordingProgress progress;
  OKXMarket market{server.origin(), client, sleeper, progress};
};

TEST_F(OKXMarketTest, OneConnectionCarriesTheListAndEveryDownload) {
  server.enqueue({{.body = kList}});
  server.answerAlways({.body = candleReply()});

  const Result<std::vector<Instrument>> list = market.instruments();
  ASSERT_TRUE(list.has_value()) << list.error().text;
  EXPECT_EQ(*list, (std::vector<Instrument>{{"BTC-USDT-SWAP", "live", "USDT", "linear"}}));
  const std::unique_ptr<CandleSource> candles = market.openCandles();
  for (const char* bar : {"1m", "3m", "1H"}) {
    const Result<std::vector<Candle>> got = candles->fetch("BTC-USDT-SWAP", bar, 300);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->size(), 100u);
  }

  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.connections(), 1u);
  // The list asks for 35 s per attempt; downloads keep to the client's own
  // time-out, which the entry point sets to 20 s.
  const std::vector<HttpGet> asked = client.requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].timeout, 35s);
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].timeout, std::nullopt) << i;
  EXPECT_EQ(sleeper.pauses(), std::vector<nanoseconds>{});
}

TEST_F(OKXMarketTest, RetryPausesGoThroughTheGivenSleeperAndAreAnnounced) {
  server.enqueue({{.status = 503, .body = "busy"},
                  {.body = kList},
                  {.body = R"({"code":"50011","msg":"Too Many Requests"})"},
                  {.status = 502, .body = "<html>"},
                  {.body = candleReply()}});

  ASSERT_TRUE(market.instruments().has_value());
  const Result<std::vector<Candle>> got = market.openCandles()->fetch("BTC-USDT-SWAP", "5m", 300);
  ASSERT_TRUE(got.has_value()) << got.error().text;

  // 700 ms after the list's failed attempt; 500 and 1000 ms after the two
  // failed download attempts.
  EXPECT_EQ(sleeper.pauses(), (std::vector<nanoseconds>{700ms, 500ms, 1000ms}));
  EXPECT_EQ(progress.retries,
            (std::vector<std::string>{
                "1/3 700ms http 503 busy", "1/3 500ms okx code=50011 msg=Too Many Requests",
                "2/3 1000ms http 502: invalid character '<' looking for beginning of value"}));
  EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace tolvarent
