/*
 * Tests runSweep and selectSymbols against fakes. The fake market, the fake simulator and the
 * recording sleeper all append to one shared log, so a test can assert the exact order of fetches,
 * simulations and pauses. Expected counts are derived from the sweep tables rather than written
 * out, so they follow any change to the grid. Most tests use a real temporary directory; failing
 * writes and closes are staged on a MemoryDisk instead, and /dev/full stands in for a disk that is
 * full.
 */
#include "tolvarent/sweep/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/fake_market.h"
#include "support/files.h"
#include "support/fixed_world.h"
#include "support/memory_disk.h"
#include "support/recording_run_progress.h"
#include "support/recording_sleeper.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// This builds an instrument that passes the live USDT swap filter; its fourth field is "linear".
Instrument live(std::string id) { return {std::move(id), "live", "USDT", "linear"}; }

using testing::FakeMarket;
using testing::FixedClock;
using testing::FixedHost;
using testing::MemoryDisk;
using testing::RecordingRunProgress;
using testing::StringSink;
using Log = testing::WorldLog;

// The grid's sizes as the sweep's table has them: every count below is
// derived from these.
constexpr int64_t kBars = static_cast<int64_t>(kIntervals.size());
// Settings per download: every strategy paired with every threshold.
constexpr int64_t kSettings = static_cast<int64_t>(kStrategies.size() * kThresholds.size());
// One instrument's records.
constexpr int64_t kRecords = kBars * kSettings;

// The trades of the fake simulator: the second strategy makes one trade more
// than the first, and thresholds below 0.2 one more.
int64_t fakeTrades(std::string_view strategy, double th) {
  // For example, the second strategy at a threshold of 0.1 makes 2 trades, and the first strategy
  // at 0.5 makes 0.
  return (strategy == kStrategies[1] ? 1 : 0) + (th < 0.2 ? 1 : 0);
}

// The fake simulator's trades over the first `n` settings of a download, in
// the order the sweep tries them.
int64_t fakeTradesOfFirst(int64_t n) {
  int64_t trades = 0;
  for (std::string_view strategy : kStrategies) {
    for (double th : kThresholds) {
      // n counts down once per setting in strategy-major order, so fakeTradesOfFirst(4) sums the
      // first four thresholds of the first strategy.
      if (n-- <= 0) return trades;
      trades += fakeTrades(strategy, th);
    }
  }
  return trades;
}

// This is the number of trade lines that one complete download writes with the fake simulator.
const int64_t kTradesPerDownload = fakeTradesOfFirst(kSettings);

// A simulator whose outputs are easy to predict from its inputs (fakeTrades).
SimResult fakeSimulate(Log& log, const PreparedSeries& s, std::string_view strategy, double th) {
  // The log entry records the series length, so a test can check that every setting received the
  // full downloaded series.
  log.push_back("simulate " + std::string(strategy) + " " + json(th).dump() + " " +
                std::to_string(s.candles().size()));
  SimResult r;
  const int64_t n = fakeTrades(strategy, th);
  for (int64_t i = 0; i < n; i++) {
    Trade t;
    // These stale run fields let the test show that the driver's stamp, not the simulator's
    // values, ends up in the trade file.
    t.RunAt = "stale";
    t.InstID = "stale";
    t.Side = "LONG";
    t.EntryIndex = i;
    t.RealizedROI = 1.25;
    r.trades.push_back(t);
  }
  // Every trade wins with an ROI of 1.25, so the summary expects wins equal to trades, no losses,
  // and an ROI of trades × 1.25.
  r.metrics = {n, n, 0, n ? 1.0 : 0.0, 1.25 * static_cast<double>(n), 0.5};
  return r;
}

std::size_t lineCount(const testing::MemoryFile& f) {
  const std::string text = f.text();
  // Only newline-terminated lines are counted, so a partly written last line does not count.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    opts_.out = (dir_ / "sweep.jsonl").string();
    // The list is in reverse order so that the test can see the driver sort it.
    market_.list = std::vector<Instrument>{live("B-USDT-SWAP"), live("A-USDT-SWAP")};
  }

  int run() {
    DriverEnv env{market_,
                  [this](const PreparedSeries& p, std::string_view s, double th) {
                    // A test sets simulate to replace the fake; when it is left empty, the logging
                    // fake runs.
                    return simulate ? simulate(p, s, th) : fakeSimulate(log_, p, s, th);
                  },
                  clock_,
                  host_,
                  sleeper_,
                  progress_,
                  *disk_,
                  out_,
                  err_};
    return runSweep(opts_, env);
  }

  testing::TempDir tmp_{"tolvarent-driver"};
  // dir_ is declared after tmp_, so tmp_ is already constructed when this reference binds to its
  // path.
  const fs::path& dir_ = tmp_.path();
  Options opts_;
  Log log_;
  FakeMarket market_{log_};
  FixedClock clock_;
  FixedHost host_;
  // Pauses go into the same log, in whole milliseconds, so their position relative to fetches and
  // simulations can be asserted.
  testing::RecordingSleeper sleeper_{[this](std::chrono::nanoseconds d) {
    log_.push_back("sleep " + std::to_string(d.count() / 1000000) + "ms");
  }};
  RealDisk realDisk_;
  Disk* disk_ = &realDisk_;
  StringSink out_;
  std::ostringstream err_;
  // The predicate reports whether standard output or standard error already holds text.
  RecordingRunProgress progress_{[this] { return !out_.str().empty() || !err_.str().empty(); }};
  SimulateFn simulate;
};

std::string show(double th) { return json(th).dump(); }

TEST_F(DriverTest, SweepsInOrderWithOneErrorRowPerFailureAndPausesAfterSuccessOnly) {
  const std::size_t failedBar = kIntervals.size() - 2;
  // The next-to-last interval of A fails; the reply contains characters that the JSON encoder must
  // escape.
  market_.failures["A-USDT-SWAP " + std::string(kIntervals[failedBar].bar)] =
      "okx code=51001 msg=<bad> & \"gone\"";
  opts_.tradesOut = (dir_ / "trades.jsonl").string();
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(err_.str(), "");

  // The world in order: list, candle client, then per download one
  // simulation per setting and a pause, except after the failed download.
  Log want = {"instruments", "open candles"};
  for (const char* sym : {"A-USDT-SWAP", "B-USDT-SWAP"}) {
    for (std::size_t b = 0; b < kIntervals.size(); b++) {
      // The trailing number is the candle limit the driver passes to fetch.
      want.push_back(std::string("fetch ") + sym + " " + std::string(kIntervals[b].bar) + " 300");
      if (std::string(sym) == "A-USDT-SWAP" && b == failedBar) continue;
      for (std::string_view s : kStrategies)
        for (double th : kThresholds)
          want.push_back("simulate " + std::string(s) + " " + show(th) + " 100");
      want.push_back("sleep 80ms");
    }
  }
  EXPECT_EQ(log_, want);

  // This counts the downloads that succeeded: all of them except A's failed one.
  const int64_t downloads = 2 * kBars - 1;
  auto rows = lines(opts_.out);
  // The extra line is the single error row.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(downloads * kSettings + 1));
  size_t k = 0;
  for (const char* sym : {"A-USDT-SWAP", "B-USDT-SWAP"}) {
    for (std::size_t b = 0; b < kIntervals.size(); b++) {
      if (std::string(sym) == "A-USDT-SWAP" && b == failedBar) {
        json r = json::parse(rows[k++]);
        // An error row carries zeros and empty strings everywhere except host, provider, symbol
        // and error. The test copies run_at from the actual row rather than spelling out the
        // clock's format.
        json want = json::parse(R"({"run_at":"","host":"box-1","provider":"okx_public",
          "inst_id":"A-USDT-SWAP","interval":"","strategy":"","threshold":0,"candles":0,
          "metrics":{"trades":0,"wins":0,"losses":0,"win_rate":0,"realized_roi_pct":0,
          "max_drawdown_pct":0},"error":"okx code=51001 msg=<bad> & \"gone\""})");
        want["run_at"] = r["run_at"];
        want["interval"] = kIntervals[b].label;
        EXPECT_EQ(r, want);
        EXPECT_TRUE(rows[k - 1].ends_with(
            R"(,"error":"okx code=51001 msg=\u003cbad\u003e \u0026 \"gone\""})"))
            << rows[k - 1];
        continue;
      }
      for (std::string_view s : kStrategies) {
        for (double th : kThresholds) {
          json r = json::parse(rows[k++]);
          EXPECT_EQ(r["inst_id"], sym);
          EXPECT_EQ(r["interval"], kIntervals[b].label);
          EXPECT_EQ(r["strategy"], s);
          EXPECT_EQ(r["threshold"].get<double>(), th);
          EXPECT_EQ(r["candles"], 100);
          EXPECT_FALSE(r.contains("error"));
          EXPECT_EQ(r["metrics"]["trades"], fakeTrades(s, th));
        }
      }
    }
  }

  // Trades carry the run fields of their combination, never the simulator's.
  auto trades = lines(opts_.tradesOut);
  // One trade line per fake trade of each successful download.
  ASSERT_EQ(trades.size(), static_cast<std::size_t>(downloads * kTradesPerDownload));
  // The first and last settings make trades (fakeTrades), so these are the
  // first and last combinations of the sweep.
  ASSERT_GT(fakeTrades(kStrategies.front(), kThresholds.front()), 0);
  ASSERT_GT(fakeTrades(kStrategies.back(), kThresholds.back()), 0);
  json first = json::parse(trades[0]);
  EXPECT_EQ(first["run_at"], json::parse(rows[0])["run_at"]);
  EXPECT_EQ(first["host"], "box-1");
  EXPECT_EQ(first["provider"], "okx_public");
  EXPECT_EQ(first["inst_id"], "A-USDT-SWAP");
  EXPECT_EQ(first["interval"], kIntervals.front().label);
  EXPECT_EQ(first["strategy"], kStrategies.front());
  EXPECT_EQ(first["threshold"].get<double>(), kThresholds.front());
  json last = json::parse(trades.back());
  EXPECT_EQ(last["inst_id"], "B-USDT-SWAP");
  EXPECT_EQ(last["interval"], kIntervals.back().label);
  EXPECT_EQ(last["strategy"], kStrategies.back());
  EXPECT_EQ(last["threshold"].get<double>(), kThresholds.back());

  // The summary is the only thing written to standard output, so the whole text parses as one JSON
  // value.
  json sum = json::parse(out_.str());
  EXPECT_EQ(sum["host"], "box-1");
  EXPECT_EQ(sum["run_at"], first["run_at"]);
  EXPECT_EQ(sum["shard"], 0);
  EXPECT_EQ(sum["shards"], 1);
  EXPECT_EQ(sum["symbols"], 2);
  EXPECT_EQ(sum["combos"], downloads * kSettings);
  EXPECT_EQ(sum["failed"], 1);
  EXPECT_EQ(sum["trades"], downloads * kTradesPerDownload);
  EXPECT_EQ(sum["wins"], downloads * kTradesPerDownload);
  EXPECT_EQ(sum["losses"], 0);
  EXPECT_EQ(sum["realized_roi_pct"].get<double>(),
            static_cast<double>(downloads * kTradesPerDownload) * 1.25);
  EXPECT_EQ(sum["output"], opts_.out);
  EXPECT_EQ(out_.str().back(), '\n');
}

// The flags in the comments mark why each entry is filtered out; the surviving ones are live("C"),
// live("b"), live("B") twice, "-USDT-SWAP" and "AB", at positions 0, 1, 4, 8, 6 and 10.
TEST_F(DriverTest, SelectsShardsSortsAndCaps) {
  std::vector<Instrument> list = {
      live("C-USDT-SWAP"),                  // 0
      live("b-USDT-SWAP"),                  // 1
      {"A-USDT-SWAP", "Live", "USDT", ""},  // 2: state differs in case
      live("A-usdt-swap"),                  // 3: suffix differs in case
      live("B-USDT-SWAP"),                  // 4
      {"D-USDT-SWAP", "live", "USDC", ""},  // 5
      live("-USDT-SWAP"),                   // 6: ten bytes, matches
      live("USDT-SWAP"),                    // 7: too short
      live("B-USDT-SWAP"),                  // 8: listed twice
      live("B-USDT-SWAP-X"),                // 9
      live("AB-USDT-SWAP"),                 // 10
  };
  using V = std::vector<std::string>;
  struct Case {
    int64_t shard, shards, max;
    V want;
  } cases[] = {
      {0,
       1,
       0,
       {"-USDT-SWAP", "AB-USDT-SWAP", "B-USDT-SWAP", "B-USDT-SWAP", "C-USDT-SWAP", "b-USDT-SWAP"}},
      {7,
       1,
       0,
       {"-USDT-SWAP", "AB-USDT-SWAP", "B-USDT-SWAP", "B-USDT-SWAP", "C-USDT-SWAP", "b-USDT-SWAP"}},
      {5,
       0,
       -3,
       {"-USDT-SWAP", "AB-USDT-SWAP", "B-USDT-SWAP", "B-USDT-SWAP", "C-USDT-SWAP", "b-USDT-SWAP"}},
      {-1, -4, 2, {"-USDT-SWAP", "AB-USDT-SWAP"}},
      {1, 3, 0, {"AB-USDT-SWAP", "B-USDT-SWAP", "b-USDT-SWAP"}},  // positions 1, 4, 7, 10
      {2, 3, 0, {"B-USDT-SWAP"}},                                 // positions 2, 5, 8
      {0, 3, 0, {"-USDT-SWAP", "C-USDT-SWAP"}},                   // positions 0, 3, 6, 9
      {0, 2, 1, {"-USDT-SWAP"}},
      {3, 3, 0, {}},
      {-1, 3, 0, {}},
      {0,
       1,
       6,
       {"-USDT-SWAP", "AB-USDT-SWAP", "B-USDT-SWAP", "B-USDT-SWAP", "C-USDT-SWAP", "b-USDT-SWAP"}},
      {0,
       1,
       100,
       {"-USDT-SWAP", "AB-USDT-SWAP", "B-USDT-SWAP", "B-USDT-SWAP", "C-USDT-SWAP", "b-USDT-SWAP"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selectSymbols(list, c.shard, c.shards, c.max), c.want)
        << c.shard << "/" << c.shards << " max " << c.max;
  }
}

TEST_F(DriverTest, FailedInstrumentListTouchesNoFile) {
  // The earlier content must survive because the instrument fetch fails before any file is
  // created.
  std::ofstream(opts_.out) << "earlier run\n";
  opts_.tradesOut = (dir_ / "trades.jsonl").string();
  market_.list = fail("Get \"https://x/api\": Could not resolve host: x");
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(err_.str(),
            "fetch instruments failed: Get \"https://x/api\": Could not resolve host: x\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(lines(opts_.out), std::vector<std::string>{"earlier run"});
  EXPECT_FALSE(fs::exists(opts_.tradesOut));
  // The log lacks "open candles", so the candle client was never opened.
  EXPECT_EQ(log_, Log{"instruments"});
}

TEST_F(DriverTest, ResultFileThatCannotBeCreatedIsFatal) {
  opts_.out = (dir_ / "missing" / "sweep.jsonl").string();
  opts_.tradesOut = (dir_ / "trades.jsonl").string();
  EXPECT_EQ(run(), 2);
  // The disk's error text names the path, and the driver passes it on after escaping.
  EXPECT_NE(err_.str().find("open " + opts_.out + ": No such file or directory"), std::string::npos)
      << err_.str();
  EXPECT_EQ(err_.str().back(), '\n');
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(fs::exists(opts_.tradesOut));
  EXPECT_EQ(log_, Log{"instruments"});
}

TEST_F(DriverTest, TradeFileThatCannotBeCreatedLeavesAnEmptyResultFile) {
  std::ofstream(opts_.out) << "earlier run\n";
  // A directory cannot be opened as a file. By this point the result file has already been created
  // and truncated, which the size check confirms.
  opts_.tradesOut = dir_.string();  // a directory
  EXPECT_EQ(run(), 2);
  EXPECT_NE(err_.str().find("open " + dir_.string() + ": Is a directory"), std::string::npos);
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(fs::exists(opts_.out));
  EXPECT_EQ(fs::file_size(opts_.out), 0u);
}

TEST_F(DriverTest, ShardOutOfRangeWritesEmptyFileAndZeroSummary) {
  std::ofstream(opts_.out) << "earlier run\n";
  // Shard 3 of 3 keeps nothing, since every position modulo 3 is 0, 1 or 2; the run still
  // succeeds, and the summary counts are zero.
  opts_.shard = 3;
  opts_.shards = 3;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fs::file_size(opts_.out), 0u);
  EXPECT_EQ(log_, (Log{"instruments", "open candles"}));
  json sum = json::parse(out_.str());
  EXPECT_EQ(sum["shard"], 3);
  EXPECT_EQ(sum["shards"], 3);
  for (const char* k :
       {"symbols", "combos", "failed", "trades", "wins", "losses", "realized_roi_pct"})
    EXPECT_EQ(sum[k], 0) << k;
}

// A record with a number that is not finite cannot be written; it is still
// counted in the summary, and the loss is reported with status 1.
TEST_F(DriverTest, UnencodableRecordsAreCountedReportedAndEndWithStatus1) {
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  opts_.tradesOut = (dir_ / "trades.jsonl").string();
  int call = 0;
  simulate = [&](const PreparedSeries&, std::string_view, double) {
    SimResult r;
    call++;
    // The first call yields -0.004, which round2 turns into negative zero and which the summary
    // prints as "-0".
    if (call == 1) r.metrics.RealizedROI = -0.004;
    // Calls 2 and 3 produce a non-finite win rate, so two rows are lost.
    if (call == 2 || call == 3) r.metrics.WinRate = std::numeric_limits<double>::quiet_NaN();
    if (call == 4) {
      r.trades.resize(2);
      // Call 4 makes two trades and only the second is infinite, so one trade line is written and
      // one is lost.
      r.trades[1].EntryPrice = std::numeric_limits<double>::infinity();
    }
    return r;
  };
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(lines(opts_.out).size(), static_cast<std::size_t>(kRecords - 2));
  EXPECT_EQ(lines(opts_.tradesOut).size(), 1u);
  json sum = json::parse(out_.str());
  EXPECT_EQ(sum["combos"], kRecords);
  EXPECT_NE(out_.str().find("\"realized_roi_pct\": -0,\n"), std::string::npos) << out_.str();
  EXPECT_EQ(err_.str(), "tolvarent: result file \"" + opts_.out +
                            "\": 2 records not written: they hold a number that is not finite\n"
                            "tolvarent: trade file \"" +
                            opts_.tradesOut +
                            "\": 1 record not written: it holds a number that is not finite\n");
}

TEST_F(DriverTest, UnencodableSummaryPrintsAnEmptyLineAndIsALoss) {
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  simulate = [](const PreparedSeries&, std::string_view, double) {
    SimResult r;
    // Every combination is infinite, so every row is lost, and so is the summed ROI in the
    // summary, which prints as an empty line.
    r.metrics.RealizedROI = std::numeric_limits<double>::infinity();
    return r;
  };
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(out_.str(), "\n");
  EXPECT_EQ(err_.str(),
            "tolvarent: result file \"" + opts_.out + "\": " + std::to_string(kRecords) +
                " records not written: they hold a number that is not finite\n"
                "tolvarent: summary not printed: it holds a number that is not finite\n");
}

TEST_F(DriverTest, FailedResultWritesDoNotStopTheTradeFile) {
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  // Writes to /dev/full fail with "No space left on device", so every result row is lost while the
  // trade file stays complete.
  opts_.out = "/dev/full";
  opts_.tradesOut = (dir_ / "trades.jsonl").string();
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(lines(opts_.tradesOut).size(), static_cast<std::size_t>(kBars * kTradesPerDownload));
  EXPECT_EQ(json::parse(out_.str())["combos"], kRecords);
  EXPECT_EQ(err_.str(), "tolvarent: result file \"/dev/full\": " + std::to_string(kRecords) +
                            " records not written: No space left on device\n");
}

// A full disk: each file keeps the lines written before its first failed
// write, the rest of its records are counted and reported, the summary is
// printed all the same, and the status says records were lost.
TEST_F(DriverTest, WriteFailuresAreReportedPerFileWithStatus1) {
  MemoryDisk disk;
  disk_ = &disk;
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  opts_.out = "r.jsonl";
  opts_.tradesOut = "t.jsonl";
  // Twenty writes succeed, and every later write fails with the reason given; the close error is
  // reported in addition to the write losses.
  disk.files["r.jsonl"].writesLeft = 20;
  disk.files["r.jsonl"].reason = "No space left on device";
  disk.files["r.jsonl"].closeError = "Input/output error";
  disk.files["t.jsonl"].writesLeft = 5;
  disk.files["t.jsonl"].reason = "File too large";
  ASSERT_EQ(run(), 1);
  EXPECT_TRUE(disk.files["r.jsonl"].closed);
  EXPECT_TRUE(disk.files["t.jsonl"].closed);
  EXPECT_EQ(lineCount(disk.files["r.jsonl"]), 20);
  EXPECT_EQ(lineCount(disk.files["t.jsonl"]), 5);
  EXPECT_EQ(err_.str(), "tolvarent: result file \"r.jsonl\": " + std::to_string(kRecords - 20) +
                            " records not written: No space left on device\n"
                            "tolvarent: result file \"r.jsonl\": closing failed, written lines "
                            "may be lost: Input/output error\n"
                            "tolvarent: trade file \"t.jsonl\": " +
                            std::to_string(kBars * kTradesPerDownload - 5) +
                            " records not written: File too large\n");
  json sum = json::parse(out_.str());
  EXPECT_EQ(sum["combos"], kRecords);
  EXPECT_EQ(sum["trades"], kBars * kTradesPerDownload);
}

// NFS, for one, may report a full disk only when the file is closed.
TEST_F(DriverTest, FileThatFailsToCloseIsALoss) {
  MemoryDisk disk;
  disk_ = &disk;
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  opts_.out = "r.jsonl";
  // Every write succeeds, and only the close reports an error, yet the run still ends with status
  // 1.
  disk.files["r.jsonl"].closeError = "Disk quota exceeded";
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(lineCount(disk.files["r.jsonl"]), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(err_.str(),
            "tolvarent: result file \"r.jsonl\": closing failed, written lines may be lost: "
            "Disk quota exceeded\n");
  EXPECT_EQ(json::parse(out_.str())["combos"], kRecords);
}

TEST_F(DriverTest, SummaryThatDoesNotReachStandardOutputIsALoss) {
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  // The summary's write to standard output fails, which the result file does not notice.
  out_.failWith = "Broken pipe";
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(err_.str(), "tolvarent: summary not printed: Broken pipe\n");
  EXPECT_EQ(lines(opts_.out).size(), static_cast<std::size_t>(kRecords));
}

TEST_F(DriverTest, OneFileNamedTwiceIsRefusedBeforeAnythingIsDone) {
  MemoryDisk disk;
  disk_ = &disk;
  // The aliases tell the MemoryDisk that both spellings name one file. The ESC byte in one
  // spelling must appear escaped in the message.
  disk.aliases.insert({"run/x", "./run/\x1b[2Jx"});
  struct Case {
    std::string out, tradesOut, message;
  } cases[] = {
      {"x", "x", R"(tolvarent: -out "x" and -trades-out "x" name the same file)"},
      {"run/x", "./run/\x1b[2Jx",
       R"(tolvarent: -out "run/x" and -trades-out "./run/\x1b[2Jx" name the same file)"},
  };
  for (const Case& c : cases) {
    opts_.out = c.out;
    opts_.tradesOut = c.tradesOut;
    err_.str("");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(err_.str(), c.message + "; give each a path of its own\n");
  }
  // The empty log and the empty file map show that the refusal came before the instrument fetch
  // and before any file was created.
  EXPECT_EQ(log_, Log{});
  EXPECT_TRUE(disk.files.empty());
  EXPECT_EQ(out_.str(), "");
}

// An exception inside a download (here: an allocation failure in the
// client at the next to last bar size, an error in the simulator at the
// fifth setting of the third) ends that download with an error row. What was
// written of it stays and is counted; the run goes on.
TEST_F(DriverTest, ExceptionEndsOnlyItsDownload) {
  const std::size_t brokenBar = 2, oomBar = kIntervals.size() - 2;
  // The simulator throws on the fifth setting of the broken interval.
  const int64_t settingsBefore = 4;  // written before the simulator throws
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  market_.outOfMemory.insert("A-USDT-SWAP " + std::string(kIntervals[oomBar].bar));
  opts_.tradesOut = (dir_ / "trades.jsonl").string();
  int64_t calls = 0;
  // Calls are counted over the whole run: two complete earlier downloads of kSettings calls each,
  // then four settings and the throw. The out-of-memory download never calls the simulator.
  const int64_t throwAt = static_cast<int64_t>(brokenBar) * kSettings + settingsBefore + 1;
  simulate = [&](const PreparedSeries& p, std::string_view s, double th) {
    if (++calls == throwAt) throw std::runtime_error("boom");
    return fakeSimulate(log_, p, s, th);
  };
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(err_.str(), "");

  // Two downloads end in an error row, one of them after a few settings.
  auto rows = lines(opts_.out);
  // The total is the complete downloads, plus the four settings written before the throw, plus two
  // error rows.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>((kBars - 2) * kSettings + settingsBefore + 2));
  const std::size_t partialEndAt = brokenBar * kSettings + settingsBefore;
  json partialEnd = json::parse(rows[partialEndAt]);
  EXPECT_EQ(partialEnd["interval"], kIntervals[brokenBar].label);
  EXPECT_EQ(partialEnd["error"], "internal error: boom");
  EXPECT_EQ(json::parse(rows[partialEndAt - 1])["threshold"].get<double>(),
            kThresholds[settingsBefore - 1]);
  // The out-of-memory error row follows the partial download's error row and the complete
  // downloads between the two intervals.
  json thrown = json::parse(rows[partialEndAt + 1 + (oomBar - brokenBar - 1) * kSettings]);
  EXPECT_EQ(thrown["interval"], kIntervals[oomBar].label);
  EXPECT_EQ(thrown["error"], "internal error: std::bad_alloc");
  EXPECT_EQ(json::parse(rows.back())["interval"], kIntervals.back().label);

  // Trades of the settings written before the exception count too.
  const int64_t trades = (kBars - 2) * kTradesPerDownload + fakeTradesOfFirst(settingsBefore);
  EXPECT_EQ(lines(opts_.tradesOut).size(), static_cast<std::size_t>(trades));
  json sum = json::parse(out_.str());
  EXPECT_EQ(sum["combos"], (kBars - 2) * kSettings + settingsBefore);
  EXPECT_EQ(sum["failed"], 2);
  EXPECT_EQ(sum["trades"], trades);

  // A download whose candles arrived is paced even when it broke off.
  Log sleeps, want;
  for (const std::string& entry : log_) {
    if (entry.starts_with("fetch") || entry.starts_with("sleep")) sleeps.push_back(entry);
  }
  for (std::size_t b = 0; b < kIntervals.size(); b++) {
    want.push_back("fetch A-USDT-SWAP " + std::string(kIntervals[b].bar) + " 300");
    // The out-of-memory download threw inside fetch, before any candles arrived, so it is not
    // paced; the broken one is.
    if (b != oomBar) want.push_back("sleep 80ms");
  }
  EXPECT_EQ(sleeps, want);
}

TEST_F(DriverTest, ErrorTextIsCappedAt512BytesOnACharacterBoundary) {
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  std::string longText;
  // This makes 400 two-byte characters, 800 bytes. 254 of them (508 bytes) plus "..." give 511
  // bytes, while 255 would give 513, over 512. A text of exactly 512 bytes is left uncut.
  for (int i = 0; i < 400; i++) longText += "\xc3\xa9";  // é, two bytes
  // The first two downloads fail: the first two rows.
  market_.failures["A-USDT-SWAP " + std::string(kIntervals[0].bar)] = longText;
  market_.failures["A-USDT-SWAP " + std::string(kIntervals[1].bar)] = std::string(512, 'x');
  ASSERT_EQ(run(), 0);
  auto rows = lines(opts_.out);
  std::string capped;
  for (int i = 0; i < 254; i++) capped += "\xc3\xa9";
  EXPECT_EQ(json::parse(rows[0])["error"], capped + "...");
  EXPECT_EQ(json::parse(rows[1])["error"], std::string(512, 'x'));
}

// Texts from outside (the exchange's reply, a path) reach the terminal with
// control bytes escaped.
TEST_F(DriverTest, FatalMessagesShowControlBytesEscaped) {
  // ESC, NUL and newline must appear as \x1b, \x00 and \n.
  market_.list = fail("okx code=1 msg=\x1b[2J" + std::string(1, '\0') + "\nfake line");
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(err_.str(), "fetch instruments failed: okx code=1 msg=\\x1b[2J\\x00\\nfake line\n");

  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  // An ESC byte in a missing directory's name must also appear escaped in the create error.
  opts_.out = (dir_ /
               "no\x1b"
               "dir" /
               "r.jsonl")
                  .string();
  err_.str("");
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(err_.str(), "tolvarent: cannot create result file: open " + dir_.string() +
                            "/no\\x1bdir/r.jsonl: No such file or directory\n");
}

TEST_F(DriverTest, TellsTheWatcherWhereTheRunStandsAndClearsBeforeWriting) {
  const Interval& failing = kIntervals[kIntervals.size() - 3];
  market_.list = std::vector<Instrument>{live("B-USDT-SWAP"), live("A-USDT-SWAP")};
  market_.failures["B-USDT-SWAP " + std::string(failing.bar)] = "http 503 ";
  ASSERT_EQ(run(), 0);

  // These expect the symbol count, then the download count; A gets ordinal 1 because the list is
  // sorted.
  std::vector<std::string> want = {"listing", "sweep 2 " + std::to_string(2 * kBars)};
  for (const char* sym : {"A-USDT-SWAP", "B-USDT-SWAP"}) {
    for (const Interval& iv : kIntervals) {
      want.push_back(std::string("start ") + (sym[0] == 'A' ? "1 " : "2 ") + sym + " " +
                     std::string(iv.label));
      // Only B's failing interval reports "failed"; every other download reports "done".
      want.push_back(sym[0] == 'B' && iv.label == failing.label ? "failed" : "done");
    }
  }
  want.push_back("clear");
  EXPECT_EQ(progress_.events, want);
}

TEST_F(DriverTest, ClearsTheWatcherBeforeEveryFatalMessage) {
  // The first run fails at the instrument fetch; the second, below, fails at file creation. Both
  // must clear the display before writing.
  market_.list = fail("http 503 ");
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(progress_.events, (std::vector<std::string>{"listing", "clear"}));

  progress_.events.clear();
  err_.str("");
  market_.list = std::vector<Instrument>{live("A-USDT-SWAP")};
  opts_.out = (dir_ / "missing" / "sweep.jsonl").string();
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(progress_.events, (std::vector<std::string>{"listing", "clear"}));
}

}  // namespace
}  // namespace tolvarent
