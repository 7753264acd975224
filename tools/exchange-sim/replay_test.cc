#include "exchange-sim/replay.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exchange-sim/server.h"
#include "support/files.h"
#include "support/recording_sleeper.h"

namespace tolvarent::exchange_sim {
namespace {

using std::chrono::milliseconds;

const std::string kCandles = "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300";
const std::string kList = "/api/v5/public/instruments?instType=SWAP";
// Not valid UTF-8 and with a NUL inside: a reply is served byte for byte.
const std::string kCandleBody = std::string("{\"code\":\"0\",\"data\":[\"\xff\0\"]}", 27);
const std::string kListBody = "{\"code\":\"0\",\"msg\":\"\",\"data\":[]}\n";

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string line(const std::string& request, const std::string& file, std::size_t size) {
  return R"({"request":")" + request + R"(","time":"2024-06-01T00:00:00+00:00","status":200,)" +
         R"("file":")" + file + R"(","size":)" + std::to_string(size) + R"(,"sha256":"x"})";
}

// An archive as stop.sh leaves it: two replies, and a file without a request.
class ReplayArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dir_ / "candles/BTC-USDT-SWAP/1H.json", kCandleBody);
    write(dir_ / "instruments/SWAP.json", kListBody);
    write(dir_ / "candles/ETH-USDT-SWAP/1m.json", "{}");
    write(dir_ / "manifest.jsonl",
          line(kCandles, "candles/BTC-USDT-SWAP/1H.json", kCandleBody.size()) + "\n" +
              R"({"request":null,"file":"candles/ETH-USDT-SWAP/1m.json","size":2})" + "\n" +
              line(kList, "instruments/SWAP.json", kListBody.size()) + "\n");
  }

  testing::TempDir dir_{"replay"};
};

TEST_F(ReplayArchiveTest, ServesEachStoredRequestAndNothingElse) {
  Result<ReplayArchive> archive = loadReplayArchive(dir_.path());
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archive->replies.size(), 2u);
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

TEST(ReplayArchive, RefusesWhatItCannotServeAsStored) {
  const std::string ok = "candles/BTC-USDT-SWAP/1H.json";
  const struct {
    const char* name;
    std::string manifest;
    const char* error;  // the error text holds this
  } cases[] = {
      {"no manifest", "", "cannot read"},
      {"not JSON", "{\"request\":\n", "line 1: not a JSON object"},
      {"no file",
       R"({"request":"/a","size":3})"
       "\n",
       "line 1: expected"},
      {"size as text",
       R"({"request":"/a","file":"x.json","size":"3"})"
       "\n",
       "line 1: expected"},
      {"negative size",
       R"({"request":"/a","file":"x.json","size":-3})"
       "\n",
       "line 1: expected"},
      {"request not a path", line("api/v5", ok, 5) + "\n", "is not a path"},
      {"absolute file", line("/a", "/etc/passwd", 5) + "\n", "is outside"},
      {"file climbing out", line("/a", "../outside.json", 5) + "\n", "is outside"},
      {"file climbing out inside", line("/a", "candles/../../x.json", 5) + "\n", "is outside"},
      {"dot file name", line("/a", "candles/./x.json", 5) + "\n", "is outside"},
      {"NUL in the file name", line("/a", ok + "\\u0000.txt", 5) + "\n", "is outside"},
      {"missing file", line("/a", "candles/ETH/1m.json", 5) + "\n", "line 1: cannot read"},
      {"file is a link out", line("/a", "candles/out.json", 5) + "\n", "is a symbolic link"},
      {"link on the way", line("/a", "linked/BTC-USDT-SWAP/1H.json", 5) + "\n",
       "is a symbolic link"},
      {"file is a directory", line("/a", "candles/BTC-USDT-SWAP", 0) + "\n",
       "is not a regular file"},
      {"file is a pipe", line("/a", "pipe.json", 0) + "\n", "is not a regular file"},
      {"size differs", line("/a", ok, 6) + "\n", "has 5 bytes, the manifest says 6"},
      {"listed twice", line("/a", ok, 5) + "\n" + line("/a", ok, 5) + "\n", "line 2: request"},
  };
  testing::TempDir elsewhere("replay-elsewhere");
  write(elsewhere / "secret.json", "{\"a\"}");
  for (const auto& c : cases) {
    testing::TempDir dir("replay-bad");
    write(dir / ok, "{\"a\"}");
    write(dir / "outside.json", "{\"a\"}");
    std::filesystem::create_symlink(elsewhere / "secret.json", dir / "candles/out.json");
    std::filesystem::create_directory_symlink("candles", dir / "linked");
    ASSERT_EQ(mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    if (!c.manifest.empty()) write(dir / "manifest.jsonl", c.manifest);
    Result<ReplayArchive> archive = loadReplayArchive(dir / "");
    ASSERT_FALSE(archive) << c.name;
    EXPECT_NE(archive.error().text.find(c.error), std::string::npos)
        << c.name << ": " << archive.error().text;
  }
}

}  // namespace
}  // namespace tolvarent::exchange_sim
