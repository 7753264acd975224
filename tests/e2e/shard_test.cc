// Shards run side by side, as users run them, must together give exactly
// the lines of one unsharded run: none lost, none twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/harness.h"

namespace tolvarent::e2e {
namespace {

using nlohmann::json;

// The lines of a file with the run's own stamp and host masked, sorted, so
// that runs started in different seconds compare as multisets.
std::vector<std::string> sortedLines(const fs::path& file, const json& summary) {
  std::vector<std::string> lines =
      splitLines(maskRunFields(slurp(file), summary.at("run_at"), summary.at("host")));
  std::sort(lines.begin(), lines.end());
  return lines;
}

class Sharding : public EndToEndTest {};

TEST_F(Sharding, ShardsTogetherGiveTheUnshardedRun) {
  ASSERT_NO_FATAL_FAILURE(startExchange(kGoldenExchange));
  Outcome whole = run({"-out", "all.jsonl", "-trades-out", "all-trades.jsonl"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  json wholeSummary = json::parse(whole.out);

  constexpr int kShards = 3;
  std::vector<pid_t> pids;
  for (int k = 0; k < kShards; ++k) {
    std::string n = std::to_string(k);
    pids.push_back(start({"-shards", std::to_string(kShards), "-shard", n, "-out",
                          "rows-" + n + ".jsonl", "-trades-out", "trades-" + n + ".jsonl"},
                         "shard" + n));
  }
  std::vector<std::string> rows, trades;
  long long symbols = 0, combos = 0, failed = 0, tradeCount = 0, wins = 0, losses = 0;
  for (int k = 0; k < kShards; ++k) {
    std::string n = std::to_string(k);
    ASSERT_EQ(wait(pids[k]), 0) << slurp(path("shard" + n + ".err"));
    EXPECT_EQ(slurp(path("shard" + n + ".err")), "");
    json summary = json::parse(slurp(path("shard" + n + ".out")));
    EXPECT_EQ(summary.at("shard"), k);
    EXPECT_EQ(summary.at("shards"), kShards);
    EXPECT_EQ(summary.at("output"), "rows-" + n + ".jsonl");
    for (const std::string& line : sortedLines(path("rows-" + n + ".jsonl"), summary)) {
      rows.push_back(line);
    }
    for (const std::string& line : sortedLines(path("trades-" + n + ".jsonl"), summary)) {
      trades.push_back(line);
    }
    symbols += summary.at("symbols").get<long long>();
    combos += summary.at("combos").get<long long>();
    failed += summary.at("failed").get<long long>();
    tradeCount += summary.at("trades").get<long long>();
    wins += summary.at("wins").get<long long>();
    losses += summary.at("losses").get<long long>();
  }
  std::sort(rows.begin(), rows.end());
  std::sort(trades.begin(), trades.end());

  std::vector<std::string> wholeRows = sortedLines(path("all.jsonl"), wholeSummary);
  ASSERT_EQ(wholeRows.size(), 4u * kRowsPerInstrument);  // SOL, BTC and ETH twice
  EXPECT_TRUE(rows == wholeRows) << rows.size() << " shard rows, " << wholeRows.size()
                                 << " unsharded";
  std::vector<std::string> wholeTrades = sortedLines(path("all-trades.jsonl"), wholeSummary);
  EXPECT_TRUE(trades == wholeTrades)
      << trades.size() << " shard trades, " << wholeTrades.size() << " unsharded";
  EXPECT_EQ(symbols, wholeSummary.at("symbols"));
  EXPECT_EQ(combos, wholeSummary.at("combos"));
  EXPECT_EQ(failed, wholeSummary.at("failed"));
  EXPECT_EQ(tradeCount, wholeSummary.at("trades"));
  EXPECT_EQ(wins, wholeSummary.at("wins"));
  EXPECT_EQ(losses, wholeSummary.at("losses"));
}

}  // namespace
}  // namespace tolvarent::e2e
