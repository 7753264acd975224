#include "tolvarent/audit/archive_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_files.h"
#include "support/files.h"

namespace tolvarent {
namespace {

using testing::candleReply;
using testing::candleRequest;
using testing::StoredReply;

constexpr int64_t kT0 = 1'717'000'000'000;
constexpr int64_t kHour = 3'600'000;

std::vector<Candle> hourly(int n) {
  std::vector<Candle> c;
  for (int i = 0; i < n; ++i) {
    const double p = 100 + i % 7;
    c.push_back(Candle{kT0 + kHour * i, p, p + 1, p - 1, p + 0.5, 10});
  }
  return c;
}

const Interval& hourBar() { return kIntervals[5]; }

Archive load(const std::vector<StoredReply>& replies) {
  testing::TempDir dir("archive-series");
  testing::writeArchive(dir.path(), replies);
  Result<Archive> archive = loadArchive(dir.path());
  EXPECT_TRUE(archive) << archive.error().text;
  return archive.value_or(Archive{});
}

TEST(ArchivedInstruments, OnlyThoseOfTheProgramsRequests) {
  const Archive archive = load({
      {candleRequest("ETH-USDT-SWAP", "1H"), "{}"},
      {candleRequest("BTC-USDT-SWAP", "1m"), "{}"},
      {candleRequest("BTC-USDT-SWAP", "2H"), "{}"},
      {candleRequest("A B&bar=1m", "5m"), "{}"},  // escaped, read back
      {"/api/v5/market/candles?instId=XRP-USDT-SWAP&bar=1H&limit=100", "{}"},
      {"/api/v5/market/candles?instId=DOT-USDT-SWAP&bar=4H&limit=300", "{}"},
      {"/api/v5/market/candles?instId=SOL-USDT-SWAP&bar=1H&limit=300&after=1", "{}"},
      {"/api/v5/market/candles?instId=ADA%2", "{}"},
      {testing::instrumentsRequest(), testing::instrumentsReply({"LTC-USDT-SWAP"})},
  });
  EXPECT_EQ(archivedInstruments(archive),
            (std::vector<std::string>{"A B&bar=1m", "BTC-USDT-SWAP", "ETH-USDT-SWAP"}));
}

TEST(ReadSeries, TheFormingNewestCandleAndTheSeriesWithoutIt) {
  const std::vector<Candle> c = hourly(90);
  const Archive archive = load({
      {candleRequest("BTC-USDT-SWAP", "1H"), candleReply(c, true)},
      {candleRequest("ETH-USDT-SWAP", "1H"), candleReply(c, false)},
  });
  const ArchivedSeries forming = readSeries(archive, "BTC-USDT-SWAP", hourBar());
  EXPECT_EQ(forming.replyError, "");
  EXPECT_EQ(forming.candles, c);
  EXPECT_TRUE(forming.formingLast);
  EXPECT_EQ(forming.closed, std::vector<Candle>(c.begin(), c.end() - 1));

  const ArchivedSeries closed = readSeries(archive, "ETH-USDT-SWAP", hourBar());
  EXPECT_FALSE(closed.formingLast);
  EXPECT_EQ(closed.candles, c);
  EXPECT_EQ(closed.closed, c);
}

// Only unconfirmed rows at the newest open time go: an older unconfirmed
// row stays, and so does a confirmed twin of the newest.
TEST(ReadSeries, DropsOnlyUnconfirmedRowsAtTheNewestTime) {
  const std::string rows = R"({"code":"0","msg":"","data":[)"
                           R"(["3000","1","2","1","1","5","0","0","0"],)"
                           R"(["3000","1","2","1","1.5","5","0","0","1"],)"
                           R"(["2000","1","2","1","1","5","0","0","0"],)"
                           R"(["1000","1","2","1","1","5"],)"
                           R"(["bad","1","2","1","1","5","0","0","0"]]})";
  const Archive archive = load({{candleRequest("X-USDT-SWAP", "1H"), rows}});
  const ArchivedSeries s = readSeries(archive, "X-USDT-SWAP", hourBar());
  EXPECT_TRUE(s.formingLast);
  ASSERT_EQ(s.candles.size(), 4u);
  ASSERT_EQ(s.closed.size(), 3u);
  EXPECT_EQ(s.closed[2].OpenTime, 3000);
  EXPECT_EQ(s.closed[2].Close, 1.5);
  EXPECT_EQ(s.closed[1].OpenTime, 2000);
}

// A reply longer than the request's limit: the rows past it (the oldest,
// the exchange sending newest first) counted and left out; rows whose
// volume is not finite counted, the row of an unreadable price not.
TEST(ReadSeries, RowsPastTheLimitAndVolumesThatDoNotRead) {
  const std::vector<Candle> c = hourly(kCandleLimit + 3);
  std::string over = candleReply(c, false);
  const Archive archive = load({
      {candleRequest("LONG-USDT-SWAP", "1H"), over},
      {candleRequest("VOL-USDT-SWAP", "1H"), R"({"code":"0","msg":"","data":[)"
                                             R"(["5000","1","2","1","1","inf","0","0","1"],)"
                                             R"(["4000","1","2","1","1","1e999","0","0","1"],)"
                                             R"(["3000","1","2","1","1","-2","0","0","1"],)"
                                             R"(["2000","1","2","1","1","x","0","0","1"],)"
                                             R"(["1000","x","2","1","1","inf","0","0","1"]]})"},
  });
  const ArchivedSeries longer = readSeries(archive, "LONG-USDT-SWAP", hourBar());
  EXPECT_EQ(longer.beyondLimit, 3);
  EXPECT_EQ(longer.candles, std::vector<Candle>(c.begin() + 3, c.end()));
  EXPECT_EQ(longer.closed, longer.candles);

  const ArchivedSeries vol = readSeries(archive, "VOL-USDT-SWAP", hourBar());
  EXPECT_EQ(vol.beyondLimit, 0);
  EXPECT_EQ(vol.unreadVolumes, 3);
  ASSERT_EQ(vol.candles.size(), 1u);
  EXPECT_EQ(vol.candles[0].Volume, -2);
}

TEST(ReadSeries, FailedRepliesAsADownloadFailsOnThem) {
  const Archive archive = load({
      {candleRequest("A-USDT-SWAP", "1H"),
       R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})"},
      {candleRequest("B-USDT-SWAP", "1H"), "<html>busy</html>"},
  });
  struct Case {
    const char* inst;
    std::string error;
  };
  const Case cases[] = {
      {"A-USDT-SWAP", "okx code=51001 msg=Instrument ID does not exist"},
      {"B-USDT-SWAP", "invalid character '<' looking for beginning of value"},
      {"C-USDT-SWAP", "http 404: invalid character 'o' in literal null at offset 1"},
  };
  for (const Case& c : cases) {
    const ArchivedSeries s = readSeries(archive, c.inst, hourBar());
    EXPECT_EQ(s.replyError, c.error) << c.inst;
    EXPECT_TRUE(s.candles.empty());
    EXPECT_FALSE(s.formingLast);
  }
}

TEST(ArchivedInstrumentList, AbsentFailedOrRead) {
  EXPECT_FALSE(archivedInstrumentList(load({{candleRequest("A-USDT-SWAP", "1H"), "{}"}})));

  auto failed = archivedInstrumentList(
      load({{testing::instrumentsRequest(), R"({"code":"50001","msg":"down","data":[]})"}}));
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().text, "okx code=50001 msg=down");

  auto read =
      archivedInstrumentList(load({{testing::instrumentsRequest(),
                                    testing::instrumentsReply({"B-USDT-SWAP", "A-USDT-SWAP"})}}));
  ASSERT_TRUE(read && *read);
  ASSERT_EQ((*read)->size(), 2u);
  EXPECT_EQ((**read)[0].InstID, "B-USDT-SWAP");
}

}  // namespace
}  // namespace tolvarent
