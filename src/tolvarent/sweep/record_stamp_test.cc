#include "tolvarent/sweep/record_stamp.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "support/printers.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {
namespace {

const RecordStamp kStamp{"2024-05-01T12:00:00+02:00", "quant-7", "SOL-USDT-SWAP", "15m"};
const std::string kStrategy(kStrategies.back());
const double kThreshold = kThresholds.back();

// What the simulator hands back: trades that know nothing of the run.
SimResult simulated() {
  SimResult r;
  r.metrics = {
      .Trades = 2, .Wins = 1, .Losses = 1, .WinRate = 0.5, .RealizedROI = 1.5, .MaxDrawdown = 0.75};
  for (const char* side : {"LONG", "SHORT"}) {
    Trade t;
    t.RunAt = "stale";
    t.Provider = "stale";
    t.Side = side;
    t.ExitReason = "tp_full";
    r.trades.push_back(t);
  }
  return r;
}

TEST(EncodeCombination, StampsTheRowAndEveryTradeWithTheRunAndTheSetting) {
  SimResult r = simulated();
  const CombinationLines got = encodeCombination(kStamp, kStrategy, kThreshold, 300, r, true);

  Row row = stampedRow(kStamp);
  row.Strategy = kStrategy;
  row.Threshold = kThreshold;
  row.Candles = 300;
  row.Metrics = r.metrics;
  EXPECT_EQ(got.row, encodeLine(row));

  std::vector<std::optional<std::string>> want;
  for (const char* side : {"LONG", "SHORT"}) {
    Trade t;
    t.RunAt = "2024-05-01T12:00:00+02:00";
    t.Host = "quant-7";
    t.Provider = "okx_public";
    t.InstID = "SOL-USDT-SWAP";
    t.Interval = "15m";
    t.Strategy = kStrategy;
    t.Threshold = kThreshold;
    t.Side = side;
    t.ExitReason = "tp_full";
    want.push_back(encodeLine(t));
    EXPECT_EQ(r.trades[want.size() - 1], t);
  }
  EXPECT_EQ(got.trades, want);
}

TEST(EncodeCombination, NoTradeLinesWhenNoneAreAskedFor) {
  SimResult r = simulated();
  const CombinationLines got = encodeCombination(kStamp, kStrategy, kThreshold, 80, r, false);
  EXPECT_TRUE(got.row.has_value());
  EXPECT_TRUE(got.trades.empty());
}

// A line that cannot be encoded is missing on its own: the others stay.
TEST(EncodeCombination, ATradeThatCannotBeEncodedLeavesTheOtherLines) {
  SimResult r = simulated();
  r.trades[0].EntryPrice = std::numeric_limits<double>::infinity();
  const CombinationLines got = encodeCombination(kStamp, kStrategy, kThreshold, 80, r, true);
  EXPECT_TRUE(got.row.has_value());
  ASSERT_EQ(got.trades.size(), 2u);
  EXPECT_EQ(got.trades[0], std::nullopt);
  EXPECT_TRUE(got.trades[1].has_value());
}

// Each threshold of the grid reaches the result line as the shortest text
// that reads back as the same number: as it is written in the table.
TEST(EncodeCombination, EveryThresholdOfTheGridKeepsItsDecimalText) {
  for (double th : kThresholds) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, th);
    const std::string want = "\"threshold\":" + std::string(text, end.ptr) + ",";
    ASSERT_LE(end.ptr - text, 4) << th;  // 0.xx: two decimals at most
    SimResult r = simulated();
    const CombinationLines got = encodeCombination(kStamp, kStrategy, th, 300, r, false);
    ASSERT_TRUE(got.row.has_value());
    EXPECT_NE(got.row->find(want), std::string::npos) << *got.row;
  }
}

TEST(StampedRow, CarriesOnlyTheStamp) {
  Row want;
  want.RunAt = "2024-05-01T12:00:00+02:00";
  want.Host = "quant-7";
  want.InstID = "SOL-USDT-SWAP";
  want.Interval = "15m";
  EXPECT_EQ(stampedRow(kStamp), want);
}

}  // namespace
}  // namespace tolvarent
