#include "exchange-sim/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "exchange-sim/render.h"
#include "exchange-sim/wakeable_sleeper.h"
#include "support/recording_sleeper.h"
#include "support/signalling_sleeper.h"

namespace tolvarent::exchange_sim {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::RecordingSleeper;

// The servers here run for real, so their rate limits see real time.
SteadyClock steady;

ExchangeConfig faultyExchange() {
  ExchangeConfig c;
  for (const char* f :
       {"BTC-USDT-SWAP=5xx", "ETH-USDT-SWAP=429", "SOL-USDT-SWAP=code", "LINK-USDT-SWAP=malformed",
        "XRP-USDT-SWAP=truncated", "PEPE-USDT-SWAP=fewrows", "FAULTSLOW-USDT-SWAP=slow:25000",
        "FAULTFLAKY-USDT-SWAP=flaky:2"}) {
    std::string_view text = f;
    auto eq = text.find('=');
    c.candleFaults.emplace(std::string(text.substr(0, eq)),
                           parseFault(text.substr(eq + 1)).value());
  }
  c.faultScenario = true;
  return c;
}

// The same market without the faults bound by hand, to compare replies with.
ExchangeConfig scenarioWithoutExtraFaults() {
  ExchangeConfig c;
  c.faultScenario = true;
  return c;
}

std::string candlesPath(const std::string& instId, const std::string& bar) {
  return "/api/v5/market/candles?instId=" + instId + "&bar=" + bar + "&limit=300";
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<int> port = server_.bindLoopback(0);
    ASSERT_TRUE(port) << port.error().text;
    port_ = *port;
    running_ = std::thread([this] { server_.run(); });
  }
  void TearDown() override {
    server_.stop();
    if (running_.joinable()) running_.join();
  }

  httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    return client.Get(path.c_str());
  }

  SimExchange exchange_{faultyExchange(), steady};
  SimExchange reference_{scenarioWithoutExtraFaults(), steady};
  RecordingSleeper sleeper_;
  std::vector<std::string> logLines_;
  std::mutex logMu_;
  SimServer server_{exchange_, sleeper_, [this](const std::string& line) {
                      std::lock_guard lock(logMu_);
                      logLines_.push_back(line);
                    }};
  int port_ = 0;
  std::thread running_;
};

TEST_F(ServerTest, InstrumentListOverHttp) {
  auto res = get("/api/v5/public/instruments?instType=SWAP");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->body, instrumentsBody(exchange_.listed()));
}

TEST_F(ServerTest, CandlesOverHttpWithEncodedQuery) {
  auto res = get("/api/v5/market/candles?instId=DOGE%2DUSDT%2DSWAP&bar=1H&limit=300");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["code"], "51001");  // not listed with the default six

  res = get(candlesPath("FAULT5XX-USDT-SWAP", "1H"));  // listed, but bound to its fault
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);

  res = get("/api/v5/market/candles?instId=LUNA%2DUSDT%2DSWAP&bar=2H&limit=300");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, reference_.candles({"LUNA-USDT-SWAP", "2H", "300"}).body);
}

TEST_F(ServerTest, FundingRateHistoryOverHttp) {
  auto res = get("/api/v5/public/funding-rate-history?instId=BTC-USDT-SWAP&limit=4");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, reference_.fundingRateHistory("BTC-USDT-SWAP", "4").body);
  EXPECT_EQ(json::parse(res->body)["data"].size(), 4u);
}

TEST_F(ServerTest, RepliesAreNeverCompressed) {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get(candlesPath("LUNA-USDT-SWAP", "1m").c_str(),
                        {{"Accept-Encoding", "br, gzip, deflate"}});
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding")) << res->get_header_value("Content-Encoding");
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
  EXPECT_EQ(res->body, reference_.candles({"LUNA-USDT-SWAP", "1m", "300"}).body);
}

TEST_F(ServerTest, UnknownPathIs404) {
  auto res = get("/api/v5/market/tickers?instType=SWAP");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(ServerTest, FaultsAsSeenOnTheWire) {
  const struct {
    const char* instId;
    int status;
    const char* contentType;
    bool json;
    std::size_t rows;
  } cases[] = {
      {"BTC-USDT-SWAP", 503, "text/html", false, 0},
      {"ETH-USDT-SWAP", 429, "application/json", true, 0},
      {"SOL-USDT-SWAP", 200, "application/json", true, 0},
      {"LINK-USDT-SWAP", 200, "text/html", false, 0},
      {"XRP-USDT-SWAP", 200, "application/json", false, 0},
      {"PEPE-USDT-SWAP", 200, "application/json", true, 79},
  };
  for (const auto& c : cases) {
    auto res = get(candlesPath(c.instId, "5m"));
    ASSERT_TRUE(res) << c.instId;
    EXPECT_EQ(res->status, c.status) << c.instId;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType) << c.instId;
    EXPECT_EQ(json::accept(res->body), c.json) << c.instId;
    if (c.json) {
      EXPECT_EQ(json::parse(res->body)["data"].size(), c.rows) << c.instId;
    }
  }
  auto rateLimited = get(candlesPath("ETH-USDT-SWAP", "1m"));
  ASSERT_TRUE(rateLimited);
  EXPECT_EQ(rateLimited->body, R"({"code":"50011","msg":"Too Many Requests","data":[]})");
}

TEST_F(ServerTest, FlakyThenSucceeds) {
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    auto res = get(candlesPath("FAULTFLAKY-USDT-SWAP", "30m"));
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{500, 500, 200, 200}));
}

TEST_F(ServerTest, SlowReplyIsHeldBackByTheSleeper) {
  auto res = get(candlesPath("FAULTSLOW-USDT-SWAP", "1m"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, reference_.candles({"FAULTSLOW-USDT-SWAP", "1m", "300"}).body);
  ASSERT_TRUE(get(candlesPath("BTC-USDT-SWAP", "1m")));
  EXPECT_EQ(sleeper_.pauses(), (std::vector<std::chrono::nanoseconds>{milliseconds(25000)}));
}

TEST_F(ServerTest, LogsOneLinePerRequest) {
  ASSERT_TRUE(get(candlesPath("ETH-USDT-SWAP", "1m")));
  server_.stop();  // the line is written after the reply; stopping waits for it
  std::lock_guard lock(logMu_);
  ASSERT_EQ(logLines_.size(), 1u);
  EXPECT_EQ(logLines_[0],
            "GET /api/v5/market/candles?instId=ETH-USDT-SWAP&bar=1m&limit=300 -> 429 (52 bytes)");
}

// One TCP connection carries many requests, as a run of the program sends
// them: every reply arrives on it and none announces that it closes.
TEST_F(ServerTest, OneConnectionCarriesManyRequests) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request =
      "GET /api/v5/public/instruments?instType=SWAP HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  constexpr int kRequests = 8;  // the library alone would close after five
  std::string received;
  std::size_t replyStart = 0;  // where the reply being read begins
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // Each reply is read whole, headers and the announced body, before the
    // next request.
    for (;;) {
      const std::size_t end = received.find("\r\n\r\n", replyStart);
      const std::size_t length = received.find("Content-Length: ", replyStart);
      if (end != std::string::npos && length != std::string::npos && length < end) {
        const std::size_t replyEnd = end + 4 + std::stoul(received.substr(length + 16));
        if (received.size() >= replyEnd) {
          EXPECT_TRUE(received.compare(replyStart, 12, "HTTP/1.1 200") == 0) << i;
          replyStart = replyEnd;
          break;
        }
      }
      char buf[65536];
      const ssize_t n = read(fd, buf, sizeof buf);
      ASSERT_GT(n, 0) << "the server closed the connection after " << i << " replies";
      received.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  EXPECT_EQ(replyStart, received.size());
  EXPECT_EQ(received.find("Connection: close"), std::string::npos);
}

TEST_F(ServerTest, SecondServerOnTheSamePortFails) {
  SimServer other(exchange_, sleeper_);
  Result<int> r = other.bindLoopback(port_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": Address already in use");
}

TEST(SimServer, StopBeforeRunMakesRunReturn) {
  SimExchange exchange{ExchangeConfig{}, steady};
  RecordingSleeper sleeper;
  SimServer server(exchange, sleeper);
  ASSERT_TRUE(server.bindLoopback(0));
  server.stop();
  server.run();  // hangs if the stop was lost
}

TEST(SimServer, StoppingReleasesAReplyHeldBack) {
  ExchangeConfig config;
  config.candleFaults.emplace("BTC-USDT-SWAP", Fault{FaultKind::kSlow, 600'000});
  SimExchange exchange{config, steady};
  WakeableSleeper wakeable;
  testing::SignallingSleeper sleeper(wakeable);
  SimServer server(exchange, sleeper);
  int port = server.bindLoopback(0).value();
  std::thread running([&] { server.run(); });

  int status = 0;
  std::thread request([&] {
    httplib::Client client("127.0.0.1", port);
    if (auto res = client.Get(candlesPath("BTC-USDT-SWAP", "1m").c_str())) status = res->status;
  });
  sleeper.waitUntilEntered();
  wakeable.wakeAll();
  server.stop();
  request.join();
  running.join();
  EXPECT_EQ(status, 200);
}

TEST(SimServer, LatencyAndRateLimitOnTheWire) {
  ExchangeConfig config;
  config.latency = milliseconds(20);
  config.candleRateLimit = RateLimit{1, std::chrono::seconds(3600)};
  SimExchange exchange{config, steady};
  RecordingSleeper sleeper;
  SimServer server(exchange, sleeper);
  int port = server.bindLoopback(0).value();
  std::thread running([&] { server.run(); });
  httplib::Client client("127.0.0.1", port);
  auto first = client.Get(candlesPath("BTC-USDT-SWAP", "1m").c_str());
  auto second = client.Get(candlesPath("BTC-USDT-SWAP", "1m").c_str());
  server.stop();
  running.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 429);
  EXPECT_EQ(second->body, R"({"code":"50011","msg":"Too Many Requests","data":[]})");
  EXPECT_EQ(sleeper.pauses(),
            (std::vector<std::chrono::nanoseconds>{milliseconds(20), milliseconds(20)}));
}

}  // namespace
}  // namespace tolvarent::exchange_sim
