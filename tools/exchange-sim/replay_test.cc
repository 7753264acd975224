#include "exchange-sim/replay.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exchange-sim/server.h"
#include "support/archive_files.h"
#include "support/files.h"
#include "support/recording_sleeper.h"

namespace tolvarent::exchange_sim {
namespace {

using std::chrono::milliseconds;

const std::string kCandles = "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300";
const std::string kList = "/api/v5/public/instruments?instType=SWAP";
using testing::kCandleBody;
using testing::kCandleSha;
using testing::kListBody;
using testing::kListSha;
using testing::kOkBody;
using testing::kOkSha;
using testing::manifestLine;
using testing::writeFile;

// An archive as stop.sh leaves it: two replies, and a stored file that the
// manifest does not list.
class ReplayArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_ / "candles/BTC-USDT-SWAP/1H.json", kCandleBody);
    writeFile(dir_ / "instruments/SWAP.json", kListBody);
    writeFile(dir_ / "candles/ETH-USDT-SWAP/1m.json", "{}");
    writeFile(
        dir_ / "manifest.jsonl",
        manifestLine(kCandles, "candles/BTC-USDT-SWAP/1H.json", kCandleBody.size(), kCandleSha) +
            "\n" + manifestLine(kList, "instruments/SWAP.json", kListBody.size(), kListSha) + "\n");
  }

  testing::TempDir dir_{"replay"};
};

TEST_F(ReplayArchiveTest, ServesEachStoredRequestAndNothingElse) {
  Result<ReplayArchive> archive = loadReplayArchive(dir_.path());
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archive->replies.size(), 2u);
  ASSERT_EQ(archive->entries.size(), 2u);
  EXPECT_EQ(archive->entries[0].file, "candles/BTC-USDT-SWAP/1H.json");
  EXPECT_EQ(archive->entries[0].sha256, kCandleSha);
  EXPECT_EQ(archive->entries[1].request, kList);
  EXPECT_EQ(replayReply(*archive, kCandles),
            (Reply{200, "application/json", kCandleBody, milliseconds(0)}));
  EXPECT_EQ(replayReply(*archive, kList).body, kListBody);
  for (const std::string& other :
       {kCandles.substr(0, kCandles.size() - 3) + "100",  // another limit
        std::string("/api/v5/market/candles"), kCandles + "&after=1",
        std::string("/api/v5/market/candles?instId=ETH-USDT-SWAP&bar=1m&limit=300"),
        std::string("/candles/BTC-USDT-SWAP/1H.json")}) {
    EXPECT_EQ(replayReply(*archive, other).status, 404) << other;
  }
}

TEST_F(ReplayArchiveTest, OverHttpWithTheLatencyAsked) {
  Result<ReplayArchive> archive = loadReplayArchive(dir_.path());
  ASSERT_TRUE(archive) << archive.error().text;
  archive->latency = milliseconds(150);
  testing::RecordingSleeper sleeper;
  // Each request may be served on a thread of its own, and logged after its
  // reply is out: the log's order is not the requests' order.
  std::mutex logMutex;
  std::vector<std::string> log;
  SimServer server(*archive, sleeper, [&](const std::string& l) {
    std::lock_guard lock(logMutex);
    log.push_back(l);
  });
  Result<int> port = server.bindLoopback(0);
  ASSERT_TRUE(port) << port.error().text;
  std::thread running([&server] { server.run(); });

  httplib::Client client("127.0.0.1", *port);
  auto stored = client.Get(kCandles);
  auto missing = client.Get("/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=2H&limit=300");
  auto post = client.Post(kCandles, "", "text/plain");
  server.stop();
  running.join();

  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  EXPECT_EQ(stored->body, kCandleBody);
  EXPECT_EQ(stored->get_header_value("Content-Type"), "application/json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  ASSERT_TRUE(post);
  EXPECT_NE(post->status, 200);
  EXPECT_EQ(sleeper.pauses(),
            (std::vector<std::chrono::nanoseconds>{milliseconds(150), milliseconds(150)}));
  EXPECT_NE(std::find(log.begin(), log.end(), "GET " + kCandles + " -> 200 (27 bytes)"), log.end())
      << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace tolvarent::exchange_sim
