#include "tolvarent/exchange/candles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_exchange_server.h"
#include "support/fetch_cases.h"
#include "support/gzip.h"
#include "support/printers.h"
#include "support/recording_sleeper.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::failure;
using testing::FakeExchangeServer;
using testing::FetchCase;
using testing::RecordedRequest;
using testing::RecordingSleeper;
using testing::runFetchCases;
using testing::ScriptedReply;
using Row = std::vector<std::string>;

constexpr auto kGenerous = 30s;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kStart = 1'700'000'000'000;
const std::vector<nanoseconds> kNoPause;
const std::vector<nanoseconds> kAllPauses{500ms, 1000ms, 1500ms};

// A usable row whose close tells the rows apart.
Row row(int64_t openTime, int close = 1) {
  return {std::to_string(openTime), "1.5", "2.5", "0.5", std::to_string(close) + ".25", "10"};
}

// n usable rows one minute apart, newest first as the exchange sends them.
std::vector<Row> newestFirst(int n) {
  std::vector<Row> rows;
  for (int i = n - 1; i >= 0; --i) rows.push_back(row(kStart + i * kMinute, i));
  return rows;
}

std::string json(const std::vector<Row>& rows) {
  std::string out = "[";
  for (const Row& r : rows) {
    out += out.size() > 1 ? ",[" : "[";
    for (std::size_t i = 0; i < r.size(); ++i) out += (i ? ",\"" : "\"") + r[i] + "\"";
    out += "]";
  }
  return out + "]";
}

std::string envelope(const std::string& code, const std::string& msg,
                     const std::vector<Row>& rows) {
  return R"({"code":")" + code + R"(","msg":")" + msg + R"(","data":)" + json(rows) + "}";
}

std::vector<int64_t> openTimes(const std::vector<Candle>& candles) {
  std::vector<int64_t> times;
  for (const Candle& c : candles) times.push_back(c.OpenTime);
  return times;
}

// The open times of n rows one minute apart, ascending.
std::vector<int64_t> ascending(int n) {
  std::vector<int64_t> times;
  for (int i = 0; i < n; ++i) times.push_back(kStart + i * kMinute);
  return times;
}

TEST(ParseCandle, ReadsTheFirstSixElements) {
  struct Case {
    Row row;
    Candle want;
  };
  const Case cases[] = {
      {{"1700000000000", "67432.1", "67500", "67400.5", "67450", "12.5"},
       {1700000000000, 67432.1, 67500, 67400.5, 67450, 12.5}},
      {{"1700000000000", "1", "2", "3", "4", "5", "junk", "", "0"},  // only six are read
       {1700000000000, 1, 2, 3, 4, 5}},
      {{"+60000", "+.5", "5.", "1e-2", "2E1", "-0"}, {60000, 0.5, 5, 0.01, 20, -0.0}},
      {{"-1", "1", "0.5", "3", "2", "1e-400"}, {-1, 1, 0.5, 3, 2, 0}},  // high below low kept
      // The smallest positive price, and a volume of any sign.
      {{"0", "4.9e-324", "1", "1", "1", "-7"}, {0, 4.9e-324, 1, 1, 1, -7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCandle(c.row), c.want) << c.row[0];
  }
}

TEST(ParseCandle, RejectsARowWhenOneOfSixDoesNotParse) {
  const Row good{"1700000000000", "1", "2", "0.5", "1.5", "10"};
  std::vector<Row> cases = {
      {"1700000000000", "1", "2", "0.5", "1.5"},  // five elements
      {},
  };
  for (std::size_t i = 0; i < 6; ++i) {  // an empty string anywhere
    Row r = good;
    r[i] = "";
    cases.push_back(r);
  }
  const std::pair<std::size_t, std::string> bad[] = {
      {0, "1700000000000.0"},
      {0, "1.7e12"},
      {0, " 1700000000000"},
      {0, "1700000000000 "},
      {0, "9223372036854775808"},
      {0, "0x10"},
      {1, "1e400"},
      {2, "-1e400"},
      {3, "nan"},
      {4, "inf"},
      {5, "abc"},
      {5, "1,5"},
      {2, "0x1p3"},
      {1, "1_000"},
      {4, " 1.5"},
  };
  for (const auto& [i, text] : bad) {
    Row r = good;
    r[i] = text;
    cases.push_back(r);
  }
  // Open, high, low and close must be positive: zero, negative and a value
  // too small for a double would make ratios of prices infinite.
  for (std::size_t i = 1; i <= 4; ++i) {
    for (const char* text : {"0", "-0", "0.000", "-1.5", "-1e-400", "1e-400"}) {
      Row r = good;
      r[i] = text;
      cases.push_back(r);
    }
  }
  for (const Row& r : cases) {
    EXPECT_EQ(parseCandle(r).has_value(), false) << json({r});
  }
}

TEST(CandlesFromRows, SortsNewestFirstRowsAscendingWithOneReservation) {
  const std::vector<Candle> got = candlesFromRows(newestFirst(300));
  EXPECT_EQ(openTimes(got), ascending(300));
  EXPECT_EQ(got.front().Close, 0.25);
  EXPECT_EQ(got.back().Close, 299.25);
  EXPECT_EQ(got.capacity(), 300u);
}

TEST(CandlesFromRows, DropsUnusableRowsWithoutATrace) {
  struct Case {
    std::string name;
    int usable;
    std::vector<Row> junk;
  };
  const std::vector<Row> junk{
      {"1", "2", "3", "4", "5"},          {},
      {"1.5", "1", "1", "1", "1", "1"},   {"1e3", "1", "1", "1", "1", "1"},
      {"7", "1", "1", "1", "1", ""},      {"7", "1", "1", "1", "1", "x"},
      {"7", "1e999", "1", "1", "1", "1"}, {"7", "1", "1", "1", "0", "1"},
      {"7", "1", "1", "-1", "1", "1"},
  };
  const Case cases[] = {{"79 usable", 79, junk},
                        {"80 usable", 80, junk},
                        {"none usable", 0, junk},
                        {"no rows", 0, {}}};
  for (const Case& c : cases) {
    std::vector<Row> rows = newestFirst(c.usable);
    for (std::size_t i = 0; i < c.junk.size(); ++i) {
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i * 11)),
                  c.junk[i]);
    }
    EXPECT_EQ(openTimes(candlesFromRows(rows)), ascending(c.usable)) << c.name;
  }
}

TEST(CandlesFromRows, KeepsRowsOfNineElementsAndDuplicateTimes) {
  std::vector<Row> rows = {row(kStart + 2 * kMinute, 7), row(kStart, 1), row(kStart + kMinute, 2),
                           row(kStart + kMinute, 3)};
  rows[0].insert(rows[0].end(), {"0", "0", "not read"});
  const std::vector<Candle> got = candlesFromRows(rows);
  ASSERT_EQ(openTimes(got), (std::vector<int64_t>{kStart, kStart + kMinute, kStart + kMinute,
                                                  kStart + 2 * kMinute}));
  EXPECT_EQ(got[3].Close, 7.25);
  EXPECT_EQ(std::minmax(got[1].Close, got[2].Close), std::minmax(2.25, 3.25));
}

// One attempt's reading, as a replay of stored replies uses it.
TEST(ReadCandleReply, AcceptsCodeZeroOnlyAndNamesTheStatusOfWhatDoesNotDecode) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {200, R"({"code":"0","msg":"","data":[["1","2","3","1","2","5"]]})", ""},
      {503, R"({"code":"0","data":[]})", ""},
      {200, R"({"code":"50011","msg":"Too Many Requests","data":[]})",
       "okx code=50011 msg=Too Many Requests"},
      {200, "<html>", "invalid character '<' looking for beginning of value"},
      {404, "not in the archive\n", "http 404: invalid character 'o' in literal null at offset 1"},
  };
  for (const Case& c : cases) {
    CandleResp resp;
    Result<void> r = readCandleReply(HttpReply{c.status, c.body}, resp);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.body << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().text.substr(0, c.error.size()), c.error) << r.error().text;
    }
  }
}

TEST(EnoughCandles, EightyOrMore) {
  EXPECT_EQ(enoughCandles(std::vector<Candle>(80))->size(), 80u);
  Result<std::vector<Candle>> few = enoughCandles(std::vector<Candle>(79));
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().text, "candles too few: 79");
}

TEST(CandlesURL, EscapesOnlyWhatWouldChangeTheURL) {
  EXPECT_EQ(candlesURL("https://ex.test", "BTC-USDT-SWAP", "1H", 300),
            "https://ex.test/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300");
  EXPECT_EQ(candlesURL("https://ex.test", "A&limit=1", "1m#", 300),
            "https://ex.test/api/v5/market/candles?instId=A%26limit%3D1&bar=1m%23&limit=300");
}

using Case = FetchCase<std::vector<int64_t>>;
const auto error = failure<std::vector<int64_t>>;

// Each case downloads one instrument's bars with a client of `timeout`;
// compares the candles' open times.
void runCases(const std::vector<Case>& cases, nanoseconds timeout = kGenerous) {
  runFetchCases(cases, {"/api/v5/market/candles", "instId=BTC-USDT-SWAP&bar=1H&limit=300"},
                [timeout](const std::string& origin, Sleeper& sleeper) {
                  auto client = newHttpClient(timeout, noProgress());
                  const Result<std::vector<Candle>> got = fetchOKXCandles(
                      *client, "BTC-USDT-SWAP", "1H", 300, origin, sleeper, noProgress());
                  if (!got) return Result<std::vector<int64_t>>(std::unexpected(got.error()));
                  return Result<std::vector<int64_t>>(openTimes(*got));
                });
}

TEST(FetchOKXCandles, SuccessfulReplies) {
  std::vector<Row> mixed = newestFirst(80);
  mixed.insert(mixed.begin() + 10, {"1", "2", "3", "4", "5"});
  mixed.insert(mixed.begin() + 20, {"x", "2", "3", "4", "5", "6"});
  mixed[30].insert(mixed[30].end(), {"0", "0", "1"});
  std::vector<Row> zeroClose = newestFirst(80);
  zeroClose[5][4] = "0";
  runCases({
      {"300 rows newest first",
       {{.body = envelope("0", "", newestFirst(300))}},
       kNoPause,
       ascending(300)},
      {"80 usable among unusable and nine-element rows",
       {{.body = envelope("0", "", mixed)}},
       kNoPause,
       ascending(80)},
      {"79 usable",
       {{.body = envelope("0", "", newestFirst(79))}},
       kNoPause,
       error("candles too few: 79")},
      {"a zero close makes 80 rows 79 candles",
       {{.body = envelope("0", "", zeroClose)}},
       kNoPause,
       error("candles too few: 79")},
      {"empty data", {{.body = envelope("0", "", {})}}, kNoPause, error("candles too few: 0")},
      {"no data key",
       {{.body = R"({"code":"0","msg":""})"}},
       kNoPause,
       error("candles too few: 0")},
      {"failure status with a success envelope is used",
       {{.status = 500, .body = envelope("0", "", newestFirst(100))}},
       kNoPause,
       ascending(100)},
      {"trailing text after the envelope",
       {{.body = envelope("0", "", newestFirst(80)) + "]]garbage"}},
       kNoPause,
       ascending(80)},
  });
}

TEST(FetchOKXCandles, FailedAttemptsAreRepeated) {
  const std::string html = "<html><body>Bad Gateway</body></html>";
  runCases({
      {"failure code three times",
       {3, {.body = envelope("50011", "Too Many Requests", {})}},
       kAllPauses,
       error("okx code=50011 msg=Too Many Requests")},
      {"failure code with a failure status",
       {3, {.status = 429, .body = envelope("50011", "Too Many Requests", {})}},
       kAllPauses,
       error("okx code=50011 msg=Too Many Requests")},
      {"the third attempt's error whatever the first two",
       {{.body = envelope("1", "first", {})},
        {.status = 502, .body = html},
        {.body = R"({"code":"0","data":[["1","2","3","4","5","6"],["1","2","3","4",5,"6"]]})"}},
       kAllPauses,
       error("wrong type at $.data[1][4]: expected string, got number")},
      {"HTML page three times names the status",
       {3, {.status = 502, .body = html}},
       kAllPauses,
       error("http 502: invalid character '<' looking for beginning of value")},
      {"HTML page with status 200 is only a body that does not decode",
       {3, {.status = 200, .body = html}},
       kAllPauses,
       error("invalid character '<' looking for beginning of value")},
      {"failure then success",
       {{.status = 503, .body = html}, {.body = envelope("0", "", newestFirst(80))}},
       {500ms},
       ascending(80)},
      {"null body three times", {3, {.body = "null"}}, kAllPauses, error("okx code= msg=")},
  });
}

TEST(FetchOKXCandles, AttemptsShareOneEnvelope) {
  runCases({
      {"rows of a failed attempt serve a later success without data",
       {{.body = envelope("50011", "busy", newestFirst(90))}, {.body = R"({"code":"0"})"}},
       {500ms},
       ascending(90)},
      {"a missing code keeps the earlier failure code",
       {{.body = envelope("50011", "busy", {})}, {.body = R"({"msg":"later"})"}, {.body = "{}"}},
       kAllPauses,
       error("okx code=50011 msg=later")},
      {"a missing code from the start",
       {3, {.body = R"({"msg":"no code"})"}},
       kAllPauses,
       error("okx code= msg=no code")},
      {"a body that fails to decode leaves the earlier rows",
       {{.body = envelope("50011", "busy", newestFirst(85))},
        {.body = R"({"code":"0","data":[["1",2]]})"},
        {.body = R"({"code":"0"})"}},
       {500ms, 1000ms},
       ascending(85)},
  });
}

TEST(FetchOKXCandles, TransportFailures) {
  const std::string body = envelope("0", "", newestFirst(80));
  runCases(
      {
          {"connection closed part way, then success",
           {{.body = body, .closeAfter = 100}, {.body = body}},
           {500ms},
           ascending(80)},
          {"no status within the time-out, then success",
           {{.body = body, .delay = 10s}, {.body = body}},
           {500ms},
           ascending(80)},
      },
      300ms);
}

TEST(FetchOKXCandles, BodyStallingPastTheTimeOutFailsNamingTheRequest) {
  FakeExchangeServer server;
  server.answerAlways({.body = envelope("0", "", newestFirst(80)), .stallAfter = 100});
  auto client = newHttpClient(300ms, noProgress());  // stands in for the driver's 20 s
  RecordingSleeper sleeper;
  const Result<std::vector<Candle>> got =
      fetchOKXCandles(*client, "ETH-USDT-SWAP", "5m", 300, server.origin(), sleeper, noProgress());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text.starts_with(
      "Get \"" + server.origin() +
      "/api/v5/market/candles?instId=ETH-USDT-SWAP&bar=5m&limit=300\": "))
      << got.error().text;
  EXPECT_NE(got.error().text.find("timed out"), std::string::npos) << got.error().text;
  EXPECT_EQ(sleeper.pauses(), kAllPauses);
  EXPECT_EQ(server.requests().size(), 3u);
}

// A reply past the body cap, plain or as a compression bomb, fails its
// attempt like any other failure and is tried again; a padded reply at the
// cap is still read.
TEST(FetchOKXCandles, RepliesPastTheBodyCapFailAndAreRetried) {
  const std::string head = R"({"code":"0",)";
  const std::string tail = R"("data":)" + json(newestFirst(300)) + "}";
  const auto padded = [&](std::size_t size) {
    ScriptedReply r{.streamed = true};
    r.body.reserve(size);
    r.body.append(head).append(size - head.size() - tail.size(), ' ').append(tail);
    return r;
  };
  const ScriptedReply bomb{.body = testing::gzipRepeated(' ', 2 * kMaxReplyBody),
                           .headers = {{"Content-Encoding", "gzip"}},
                           .streamed = true};
  for (bool endsWell : {true, false}) {
    FakeExchangeServer server;
    if (endsWell) {
      server.enqueue({padded(kMaxReplyBody + 1), bomb, padded(kMaxReplyBody)});
    } else {
      server.enqueue({bomb, bomb, bomb});
    }
    auto client = newHttpClient(kGenerous, noProgress());
    RecordingSleeper sleeper;
    const Result<std::vector<Candle>> got = fetchOKXCandles(*client, "BTC-USDT-SWAP", "1H", 300,
                                                            server.origin(), sleeper, noProgress());
    if (endsWell) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(openTimes(*got), ascending(300));
      EXPECT_EQ(sleeper.pauses(), (std::vector<nanoseconds>{500ms, 1000ms}));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text,
                "Get \"" + server.origin() +
                    "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300\": "
                    "reply body larger than 32 MiB");
      EXPECT_EQ(sleeper.pauses(), kAllPauses);
    }
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

TEST(FetchOKXCandles, IdentifiersCannotChangeTheRequest) {
  const std::string insts[] = {
      "BTC-USDT-SWAP&bar=1m",
      "X&instId=Y",
      "X#frag",
      "X?limit=1",
      "../../public/instruments",
      "A B",
      "100%",
      "%41",
      "a+b=c",
      "\xc3\xa9\t\n\x01",
      "/",
      "",
  };
  FakeExchangeServer server;
  server.answerAlways({.body = envelope("0", "", newestFirst(80))});
  auto client = newHttpClient(kGenerous, noProgress());
  RecordingSleeper sleeper;
  for (const std::string& inst : insts) {
    ASSERT_TRUE(fetchOKXCandles(*client, inst, "1H", 300, server.origin(), sleeper, noProgress()))
        << inst;
    const RecordedRequest r = server.requests().back();
    EXPECT_EQ(r.path, "/api/v5/market/candles") << inst;
    std::multimap<std::string, std::string> params(r.params.begin(), r.params.end());
    EXPECT_EQ(params, (std::multimap<std::string, std::string>{
                          {"instId", inst}, {"bar", "1H"}, {"limit", "300"}}))
        << inst << " sent as " << r.query;
  }
  // The bar code is escaped the same way.
  ASSERT_TRUE(fetchOKXCandles(*client, "BTC-USDT-SWAP", "1H&limit=5", 300, server.origin(), sleeper,
                              noProgress()));
  const RecordedRequest r = server.requests().back();
  const std::multimap<std::string, std::string> params(r.params.begin(), r.params.end());
  EXPECT_EQ(params, (std::multimap<std::string, std::string>{
                        {"instId", "BTC-USDT-SWAP"}, {"bar", "1H&limit=5"}, {"limit", "300"}}));
  EXPECT_TRUE(sleeper.pauses().empty());
}

TEST(FetchOKXCandles, OneClientKeepsOneConnection) {
  FakeExchangeServer server;
  server.answerAlways({.body = envelope("0", "", newestFirst(300))});
  auto client = newHttpClient(kGenerous, noProgress());
  RecordingSleeper sleeper;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(fetchOKXCandles(*client, "BTC-USDT-SWAP", "1m", 300, server.origin(), sleeper,
                                noProgress()));
  }
  EXPECT_EQ(server.requests().size(), 20u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST(FetchOKXCandles, PausesForRealWithTheRealSleeper) {
  FakeExchangeServer server;
  server.enqueue({{.status = 503, .body = "busy"}, {.body = envelope("0", "", newestFirst(80))}});
  auto client = newHttpClient(kGenerous, noProgress());
  ThreadSleeper sleeper;
  const auto start = std::chrono::steady_clock::now();
  const Result<std::vector<Candle>> got =
      fetchOKXCandles(*client, "BTC-USDT-SWAP", "1m", 300, server.origin(), sleeper, noProgress());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_GE(waited, 500ms);
}

}  // namespace
}  // namespace tolvarent
