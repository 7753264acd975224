/*
 * Tests for the exact text of each record encoding. Row and Trade lines must match byte for byte,
 * with members in field order, escapes and the final newline. The Summary must come out as
 * indented JSON, and a non-finite float anywhere must drop the whole record. combinationRow
 * supplies a typical filled Row that the Row tests then vary.
 */
#include "tolvarent/output/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tolvarent {
namespace {

using Text = std::optional<std::string>;

// Provider is left at its default, kProvider, and Error stays empty. The expected lines rely on
// both.
Row combinationRow() {
  Row r;
  r.RunAt = "2024-05-01T12:00:00+02:00";
  r.Host = "quant-7";
  r.InstID = "BTC-USDT-SWAP";
  r.Interval = "1h";
  r.Strategy = "strategy1_baseline";
  r.Threshold = 0.15;
  r.Candles = 300;
  // Designated initializers name every Metrics field, so each one gets a known value.
  r.Metrics = {.Trades = 7,
               .Wins = 4,
               .Losses = 3,
               .WinRate = 0.5714,
               .RealizedROI = -12.34,
               .MaxDrawdown = 20.5};
  return r;
}

// With Error empty the line ends at the nested metrics object, with no "error" member.
TEST(EncodeRow, CombinationRowHasNoErrorMember) {
  EXPECT_EQ(
      encodeLine(combinationRow()),
      Text(R"({"run_at":"2024-05-01T12:00:00+02:00","host":"quant-7","provider":"okx_public",)"
           R"("inst_id":"BTC-USDT-SWAP","interval":"1h","strategy":"strategy1_baseline",)"
           R"("threshold":0.15,"candles":300,"metrics":{"trades":7,"wins":4,"losses":3,)"
           R"("win_rate":0.5714,"realized_roi_pct":-12.34,"max_drawdown_pct":20.5}})"
           "\n"));
}

TEST(EncodeRow, FailedDownloadRowCarriesEscapedErrorLast) {
  Row r;
  r.RunAt = "2024-05-01T10:00:00Z";
  r.Host = "";
  r.InstID = "ETH-USDT-SWAP";
  r.Interval = "2h";
  r.Error = "invalid character '<' looking for beginning of value\n<html>&</html>";
  EXPECT_EQ(encodeLine(r),
            Text(R"({"run_at":"2024-05-01T10:00:00Z","host":"","provider":"okx_public",)"
                 R"("inst_id":"ETH-USDT-SWAP","interval":"2h","strategy":"","threshold":0,)"
                 R"("candles":0,"metrics":{"trades":0,"wins":0,"losses":0,"win_rate":0,)"
                 R"("realized_roi_pct":0,"max_drawdown_pct":0},)"
                 R"("error":"invalid character '\u003c' looking for beginning of value\n)"
                 R"(\u003chtml\u003e\u0026\u003c/html\u003e"})"
                 "\n"));
}

// Each threshold must print as its short decimal, for example 0.15 as "0.15". Searching for the
// text between "threshold": and ,"candles" also rules out trailing digits.
TEST(EncodeRow, ThresholdsKeepTheirDecimalText) {
  const struct {
    double th;
    const char* text;
  } cases[] = {{0.01, "0.01"}, {0.1, "0.1"}, {0.15, "0.15"}, {0.35, "0.35"},
               {0.45, "0.45"}, {0.7, "0.7"}, {0.95, "0.95"}, {1, "1"}};
  for (const auto& c : cases) {
    Row r = combinationRow();
    r.Threshold = c.th;
    Text line = encodeLine(r);
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find(std::string(R"("threshold":)") + c.text + ",\"candles\""),
              std::string::npos)
        << *line;
  }
}

// Every Trade field is set, so the expected line fixes the whole order. -0.0 prints as "-0".
// -0.0000005 falls below the positional range and prints as -5e-7, while 0.00012345 stays
// positional.
TEST(EncodeTrade, AllFieldsInOrder) {
  Trade t;
  t.RunAt = "2024-05-01T12:00:00+02:00";
  t.Host = "quant-7";
  t.Provider = "okx_public";
  t.InstID = "SOL-USDT-SWAP";
  t.Interval = "15m";
  t.Strategy = "strategy2_baseline";
  t.Threshold = 0.4;
  t.Side = "SHORT";
  t.EntryTime = 1714557600000;
  t.ExitTime = 1714561200000;
  t.EntryIndex = 120;
  t.ExitIndex = 124;
  t.HoldBars = 4;
  t.EntryPrice = 143.27;
  t.ExitPrice = 0.00012345;
  t.EntryRSI = 71.123456;
  t.EntryHist = -0.0000005;
  t.EntrySlope = 1e-7;
  t.Confidence = 0.4321;
  t.MFE = 3.5;
  t.MAE = -1.25;
  t.RealizedROI = -0.0;
  t.TPHits = 2;
  t.ExitReason = "end_of_window";
  EXPECT_EQ(
      encodeLine(t),
      Text(R"({"run_at":"2024-05-01T12:00:00+02:00","host":"quant-7","provider":"okx_public",)"
           R"("inst_id":"SOL-USDT-SWAP","interval":"15m","strategy":"strategy2_baseline",)"
           R"("threshold":0.4,"side":"SHORT","entry_time":1714557600000,)"
           R"("exit_time":1714561200000,"entry_index":120,"exit_index":124,"hold_bars":4,)"
           R"("entry_price":143.27,"exit_price":0.00012345,"entry_rsi":71.123456,)"
           R"("entry_hist":-5e-7,"entry_hist_slope":1e-7,"confidence":0.4321,)"
           R"("mfe_roi_pct":3.5,"mae_roi_pct":-1.25,"realized_roi_pct":-0,"tp_hits":2,)"
           R"("exit_reason":"end_of_window"})"
           "\n"));
}

// Fourteen lines: the opening brace, twelve members and the closing brace. The & in the output
// path is escaped, and the text has no final newline.
TEST(EncodeSummary, FourteenIndentedLines) {
  Summary s;
  s.RunAt = "2024-05-01T12:00:00+02:00";
  s.Host = "quant-7";
  s.Shard = 1;
  s.Shards = 3;
  s.Symbols = 12;
  s.Combos = 1328;
  s.Failed = 1;
  s.Trades = 5012;
  s.Wins = 2711;
  s.Losses = 2301;
  s.RealizedROI = 1234.56;
  s.Output = "out/a&b.jsonl";
  EXPECT_EQ(encodeIndented(s), Text("{\n"
                                    "  \"run_at\": \"2024-05-01T12:00:00+02:00\",\n"
                                    "  \"host\": \"quant-7\",\n"
                                    "  \"shard\": 1,\n"
                                    "  \"shards\": 3,\n"
                                    "  \"symbols\": 12,\n"
                                    "  \"combos\": 1328,\n"
                                    "  \"failed\": 1,\n"
                                    "  \"trades\": 5012,\n"
                                    "  \"wins\": 2711,\n"
                                    "  \"losses\": 2301,\n"
                                    "  \"realized_roi_pct\": 1234.56,\n"
                                    "  \"output\": \"out/a\\u0026b.jsonl\"\n"
                                    "}"));
}

// A negative shard is printed as it is, and a -0.0 total keeps its sign.
TEST(EncodeSummary, EmptyRunWithNegativeZeroTotal) {
  Summary s;
  s.RunAt = "2024-05-01T10:00:00Z";
  s.Shard = -1;
  s.Shards = 2;
  s.RealizedROI = -0.0;
  s.Output = "sweep.jsonl";
  EXPECT_EQ(encodeIndented(s),
            Text("{\n  \"run_at\": \"2024-05-01T10:00:00Z\",\n  \"host\": \"\",\n  \"shard\": -1,\n"
                 "  \"shards\": 2,\n  \"symbols\": 0,\n  \"combos\": 0,\n  \"failed\": 0,\n"
                 "  \"trades\": 0,\n  \"wins\": 0,\n  \"losses\": 0,\n"
                 "  \"realized_roi_pct\": -0,\n  \"output\": \"sweep.jsonl\"\n}"));
}

// Each check changes one float, so a nullopt can only come from that field. That includes the
// Row's nested metrics.
TEST(Encode, NonFiniteFloatDropsTheRecord) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  Row row = combinationRow();
  row.Metrics.WinRate = nan;
  EXPECT_EQ(encodeLine(row), std::nullopt);
  row = combinationRow();
  row.Threshold = -inf;
  EXPECT_EQ(encodeLine(row), std::nullopt);

  Trade trade;
  trade.EntryRSI = nan;
  EXPECT_EQ(encodeLine(trade), std::nullopt);
  // EntryRSI is reset so that the next nullopt can come only from MAE.
  trade.EntryRSI = 0;
  trade.MAE = inf;
  EXPECT_EQ(encodeLine(trade), std::nullopt);

  Summary summary;
  summary.RealizedROI = nan;
  EXPECT_EQ(encodeIndented(summary), std::nullopt);
}

}  // namespace
}  // namespace tolvarent
