#include "exchange-sim/render.h"

#include <gtest/gtest.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

namespace tolvarent::exchange_sim {
namespace {

TEST(DecimalText, ShortestFixedNotation) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {65000, "65000"},
      {65000.1, "65000.1"},
      {0.1, "0.1"},
      {0.0000118, "0.0000118"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimalText(c.in), c.want) << c.in;
}

TEST(DecimalText, SmallestSubnormalFitsWithoutExponent) {
  std::string text = decimalText(5e-324);
  EXPECT_EQ(text.size(), 326u);
  EXPECT_EQ(text.find('e'), std::string::npos);
  EXPECT_EQ(text.back(), '5');
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(jsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(jsonString(std::string("x\n\x01", 3)), R"("x\u000a\u0001")");
  EXPECT_EQ(jsonString("Instrument ID doesn't exist."), R"("Instrument ID doesn't exist.")");
}

TEST(FailureBody, IsTheExchangesEnvelope) {
  EXPECT_EQ(failureBody("50011", "Too Many Requests"),
            R"({"code":"50011","msg":"Too Many Requests","data":[]})");
}

TEST(InstrumentsBody, OneObjectPerInstrumentInOrder) {
  ListedInstrument in{"BTC-USDT-SWAP", "live", "USDT", "linear", "SWAP",
                      "BTC-USDT",      "0.01", "BTC",  "1",      "0.1"};
  EXPECT_EQ(instrumentsBody(std::vector{in}),
            R"({"code":"0","msg":"","data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP",)"
            R"("uly":"BTC-USDT","instFamily":"BTC-USDT","settleCcy":"USDT","ctVal":"0.01",)"
            R"("ctValCcy":"BTC","ctType":"linear","lotSz":"1","tickSz":"0.1","state":"live"}]})");
  EXPECT_EQ(instrumentsBody({}), R"({"code":"0","msg":"","data":[]})");
}

TEST(CandlesBody, RowsOfStrings) {
  std::vector<CandleRow> rows = {{"1", "2.5", "3"}, {"4"}};
  EXPECT_EQ(candlesBody(rows), R"({"code":"0","msg":"","data":[["1","2.5","3"],["4"]]})");
}

TEST(CandleRows, NineFieldsThatReadBackExactly) {
  SimCandle c{1'717'200'000'000, 65000.1, 65010, 64990.5, 65005.3, 1234, 12.34, 802134.56, false};
  std::vector<CandleRow> rows = candleRows(std::vector{c});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (CandleRow{"1717200000000", "65000.1", "65010", "64990.5", "65005.3", "1234",
                                "12.34", "802134.56", "0"}));
}

// Every generated price sits on its instrument's tick grid, so its text has
// no more decimals than the tick size and reads back as the same double.
TEST(CandleRows, GeneratedPricesPrintOnTheTickGrid) {
  for (const char* id : {"BTC-USDT-SWAP", "XRP-USDT-SWAP", "PEPE-USDT-SWAP"}) {
    PriceProfile p = priceProfile(id);
    auto candles = candleSeries(4, id, findBar("15m").value(), 1'717'200'000'000, 300);
    auto rows = candleRows(candles);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 9u);
      EXPECT_EQ(rows[i][8], i == 0 ? "0" : "1");
      const double values[] = {candles[i].open, candles[i].high, candles[i].low, candles[i].close};
      for (int k = 0; k < 4; ++k) {
        const std::string& text = rows[i][1 + k];
        std::size_t point = text.find('.');
        std::size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
        EXPECT_LE(decimals, static_cast<std::size_t>(p.decimals)) << id << " " << text;
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, values[k]) << id << " " << text;
      }
    }
  }
}

TEST(Bodies, AreValidJson) {
  auto rows =
      candleRows(candleSeries(1, "ETH-USDT-SWAP", findBar("1m").value(), 1'717'200'000'000, 3));
  auto candles = nlohmann::json::parse(candlesBody(rows));
  EXPECT_EQ(candles["code"], "0");
  EXPECT_EQ(candles["data"].size(), 3u);
  auto list = nlohmann::json::parse(instrumentsBody(instrumentList(1, 6, {})));
  EXPECT_EQ(list["data"].size(), 6u + 1 + 8);
}

}  // namespace
}  // namespace tolvarent::exchange_sim
