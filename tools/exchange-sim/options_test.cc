#include "exchange-sim/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace tolvarent::exchange_sim {
namespace {

Result<Options> parse(std::vector<std::string_view> args) { return parseOptions(args); }

TEST(ParseOptions, Defaults) {
  Result<Options> o = parse({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->portFile, "");
  EXPECT_FALSE(o->logRequests);
  EXPECT_FALSE(o->help);
  EXPECT_EQ(o->exchange.seed, 1u);
  EXPECT_EQ(o->exchange.live, 6);
  EXPECT_EQ(o->exchange.nowMs, kDefaultNowMs);
  EXPECT_FALSE(o->exchange.faultScenario);
  EXPECT_TRUE(o->exchange.candleFaults.empty());
  EXPECT_FALSE(o->exchange.instrumentsFault);
  EXPECT_FALSE(o->exchange.candleRateLimit);
  EXPECT_EQ(o->exchange.latency, std::chrono::milliseconds(0));
  EXPECT_EQ(o->exchange.series, SeriesShape{});
  EXPECT_TRUE(o->exchange.series.drift);
}

TEST(ParseOptions, EveryOptionInBothSpellings) {
  Result<Options> o = parse({"--port",
                             "8080",
                             "--port-file=/tmp/p",
                             "--seed",
                             "18446744073709551615",
                             "--live=12",
                             "--now",
                             "60000",
                             "--host",
                             "127.0.0.1",
                             "--faults",
                             "--log",
                             "--fault",
                             "BTC-USDT-SWAP=slow:100",
                             "--fault=ETH-USDT-SWAP=5xx",
                             "--instruments-fault",
                             "flaky:3",
                             "--rate-limit",
                             "40/2",
                             "--latency=150"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->port, 8080);
  EXPECT_EQ(o->portFile, "/tmp/p");
  EXPECT_EQ(o->exchange.seed, 18446744073709551615u);
  EXPECT_EQ(o->exchange.live, 12);
  EXPECT_EQ(o->exchange.nowMs, 60000);
  EXPECT_TRUE(o->exchange.faultScenario);
  EXPECT_TRUE(o->logRequests);
  EXPECT_EQ(o->exchange.candleFaults.at("BTC-USDT-SWAP"), (Fault{FaultKind::kSlow, 100}));
  EXPECT_EQ(o->exchange.candleFaults.at("ETH-USDT-SWAP"), (Fault{FaultKind::kServerError}));
  EXPECT_EQ(o->exchange.instrumentsFault, (Fault{FaultKind::kFlaky, 3}));
  EXPECT_EQ(o->exchange.candleRateLimit, (RateLimit{40, std::chrono::seconds(2)}));
  EXPECT_EQ(o->exchange.latency, std::chrono::milliseconds(150));
}

TEST(ParseOptions, SeriesShapes) {
  const struct {
    std::vector<std::string_view> args;
    SeriesShape want;
  } cases[] = {
      {{"--no-drift"}, {.drift = false}},
      {{"--gaps", "0"}, {}},
      {{"--gaps", "30"}, {.gaps = 30}},
      {{"--duplicates=7"}, {.duplicates = 7}},
      {{"--flat-bars", "1"}, {.flatBars = 1}},
      {{"--wide-bars=30"}, {.wideBars = 30}},
      {{"--gaps=1", "--gaps=4"}, {.gaps = 4}},
      {{"--market-move", "0.004"}, {.marketMove = 0.004}},
      {{"--market-move=0.05"}, {.marketMove = 0.05}},
      {{"--market-move=0"}, {}},
      {{"-no-drift", "--gaps", "3", "--duplicates", "2", "--flat-bars=5", "--wide-bars", "6"},
       {.drift = false, .gaps = 3, .duplicates = 2, .flatBars = 5, .wideBars = 6}},
  };
  for (const auto& c : cases) {
    Result<Options> o = parse(c.args);
    ASSERT_TRUE(o) << c.args[0] << ": " << o.error().text;
    EXPECT_EQ(o->exchange.series, c.want) << c.args[0];
  }
}

TEST(ParseOptions, LaterFaultForTheSameIdWins) {
  Result<Options> o = parse({"--fault", "X=5xx", "--fault", "X=code"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->exchange.candleFaults.at("X"), (Fault{FaultKind::kFailureCode}));
}

TEST(ParseOptions, FaultBoundToOneBarIsKeptApartFromTheIdsOwn) {
  Result<Options> o = parse({"--fault", "X@2H=fewrows:5", "--fault", "X=code"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->exchange.candleFaults.at("X@2H"), (Fault{FaultKind::kFewRows, 5}));
  EXPECT_EQ(o->exchange.candleFaults.at("X"), (Fault{FaultKind::kFailureCode}));
}

TEST(ParseOptions, ReplayTakesTheServingOptions) {
  Result<Options> o =
      parse({"--replay", "/tmp/archive", "--port", "9", "--latency=20", "--log", "--port-file=p"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->replayDir, "/tmp/archive");
  EXPECT_EQ(o->port, 9);
  EXPECT_EQ(o->exchange.latency, std::chrono::milliseconds(20));
  EXPECT_TRUE(o->logRequests);
  EXPECT_EQ(parse({})->replayDir, "");
}

TEST(ParseOptions, Help) {
  for (std::string_view h : {"--help", "-h", "-help"}) {
    Result<Options> o = parse({h});
    ASSERT_TRUE(o) << h;
    EXPECT_TRUE(o->help) << h;
  }
}

TEST(ParseOptions, Errors) {
  const struct {
    std::vector<std::string_view> args;
    const char* error;
  } cases[] = {
      {{"--port", "65536"}, "--port: expected a whole number from 0 to 65535, got \"65536\""},
      {{"--port=-1"}, "--port: expected a whole number from 0 to 65535, got \"-1\""},
      {{"--live", "1001"}, "--live: expected a whole number from 0 to 1000, got \"1001\""},
      {{"--seed", "1x"},
       "--seed: expected a whole number from 0 to 18446744073709551615, got \"1x\""},
      {{"--now", ""}, "--now: expected a whole number from 0 to 253402300799999, got \"\""},
      {{"--host", "0.0.0.0"}, "--host: only 127.0.0.1 is served, got \"0.0.0.0\""},
      {{"--port"}, "--port needs a value"},
      {{"--fault", "BTC-USDT-SWAP"},
       "--fault: expected INSTID=KIND or INSTID@BAR=KIND, got \"BTC-USDT-SWAP\""},
      {{"--fault", "=5xx"}, "--fault: expected INSTID=KIND or INSTID@BAR=KIND, got \"=5xx\""},
      {{"--fault", "@1m=5xx"}, "--fault: expected INSTID=KIND or INSTID@BAR=KIND, got \"@1m=5xx\""},
      {{"--fault", "X@1h=5xx"}, "--fault: unknown bar \"1h\" (1m, 3m, 5m, 15m, 30m, 1H, 2H)"},
      {{"--fault", "X@=5xx"}, "--fault: unknown bar \"\" (1m, 3m, 5m, 15m, 30m, 1H, 2H)"},
      {{"--fault", "X=boom"},
       "--fault: unknown fault kind \"boom\" (5xx, 429, code, malformed, truncated, fewrows, "
       "badrows, slow, flaky)"},
      {{"--instruments-fault", "fewrows"},
       "--instruments-fault: fewrows concerns candle rows only"},
      {{"--port-file", ""}, "--port-file: empty path"},
      {{"--rate-limit", "40"},
       "--rate-limit: expected N/SECONDS with N from 1 to 1000000 and SECONDS from 1 to 3600, "
       "got \"40\""},
      {{"--latency", "600001"},
       "--latency: expected a whole number from 0 to 600000, got \"600001\""},
      {{"--replay", ""}, "--replay: empty path"},
      {{"--gaps", "31"}, "--gaps: expected a whole number from 0 to 30, got \"31\""},
      {{"--duplicates=-1"}, "--duplicates: expected a whole number from 0 to 30, got \"-1\""},
      {{"--flat-bars", "two"}, "--flat-bars: expected a whole number from 0 to 30, got \"two\""},
      {{"--wide-bars="}, "--wide-bars: expected a whole number from 0 to 30, got \"\""},
      {{"--wide-bars", "1.5"}, "--wide-bars: expected a whole number from 0 to 30, got \"1.5\""},
      {{"--gaps"}, "--gaps needs a value"},
      {{"--market-move=0.051"},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got "
       "\"0.051\""},
      {{"--market-move=-0.001"},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got "
       "\"-0.001\""},
      {{"--market-move="},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got \"\""},
      {{"--market-move=1e-3"},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got "
       "\"1e-3\""},
      {{"--market-move=nan"},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got \"nan\""},
      {{"--market-move=inf"},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got \"inf\""},
      {{"--market-move=0.01x"},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got "
       "\"0.01x\""},
      {{"--market-move= 0.01"},
       "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got \" "
       "0.01\""},
      {{"--market-move"}, "--market-move needs a value"},
      {{"--replay=a", "--market-move=0.01"}, "--market-move cannot be used with --replay"},
      {{"--no-drift=1"}, "--no-drift takes no value"},
      {{"--drift"}, "unknown option --drift"},
      {{"--replay", "a", "--no-drift"}, "--no-drift cannot be used with --replay"},
      {{"--gaps", "2", "--replay", "a"}, "--gaps cannot be used with --replay"},
      {{"--replay=a", "--duplicates=1"}, "--duplicates cannot be used with --replay"},
      {{"--replay=a", "--flat-bars=1"}, "--flat-bars cannot be used with --replay"},
      {{"--replay=a", "--wide-bars=1"}, "--wide-bars cannot be used with --replay"},
      {{"--replay", "a", "--seed", "2"}, "--seed cannot be used with --replay"},
      {{"--faults", "--replay=a"}, "--faults cannot be used with --replay"},
      {{"--replay", "a", "--rate-limit", "40/2"}, "--rate-limit cannot be used with --replay"},
      {{"--fault", "X=5xx", "--replay", "a"}, "--fault cannot be used with --replay"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"--log=1"}, "--log takes no value"},
      {{"--verbose=1"}, "unknown option --verbose"},
      {{"8080"}, "unexpected argument \"8080\""},
      {{"-"}, "unexpected argument \"-\""},
  };
  for (const auto& c : cases) {
    Result<Options> o = parse(c.args);
    ASSERT_FALSE(o) << c.error;
    EXPECT_EQ(o.error().text, c.error);
  }
}

TEST(UsageText, NamesTheProgramAndEveryOption) {
  std::string text = usageText("exchange-sim");
  EXPECT_TRUE(text.starts_with("Usage: exchange-sim [options]\n"));
  for (const char* opt : {"--port ",       "--port-file ", "--host ",
                          "--seed ",       "--live ",      "--now ",
                          "--fault ",      "--faults ",    "--instruments-fault ",
                          "--no-drift ",   "--gaps ",      "--duplicates ",
                          "--flat-bars ",  "--wide-bars ", "--market-move ",
                          "--rate-limit ", "--latency ",   "--replay ",
                          "--log ",        "--help "}) {
    EXPECT_NE(text.find(opt), std::string::npos) << opt;
  }
}

}  // namespace
}  // namespace tolvarent::exchange_sim
