// Runs the real exchange-sim binary the way a script would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "exchange-sim/generator.h"
#include "exchange-sim/render.h"
#include "exchange-sim/sim_exchange.h"
#include "support/files.h"
#include "support/process.h"

namespace tolvarent::exchange_sim {
namespace {

using namespace std::chrono_literals;

// Generous for sanitizer builds; only reached when something is wrong.
constexpr auto kLimit = 20s;

// The binary in a directory of its own, its output captured in files there.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args)
      : process_({.program = EXCHANGE_SIM_BINARY,
                  .args = std::move(args),
                  .stdoutTo = dir_ / "stdout",
                  .stderrTo = dir_ / "stderr"}) {}

  bool started() const { return process_.started(); }

  // The port of the "listening" line, once it is out; -1 when it never comes.
  int port() {
    const std::string prefix = "exchange-sim listening on http://127.0.0.1:";
    const std::optional<std::string> line = process_.firstLine(kLimit);
    if (!line || !line->starts_with(prefix)) return -1;
    return std::stoi(line->substr(prefix.size()));
  }

  // Sends `sig` (0: none) and returns the exit status once it has ended.
  int finish(int sig) {
    if (sig != 0) process_.signal(sig);
    return process_.wait(kLimit).value_or(-1);
  }

  std::string out() const { return process_.out(); }
  std::string err() const { return process_.err(); }

 private:
  testing::TempDir dir_{"xsim"};
  testing::ChildProcess process_;
};

std::string banner(int port) {
  return "exchange-sim listening on http://127.0.0.1:" + std::to_string(port) + "\n";
}

TEST(ExchangeSimBinary, ServesUntilSigtermAndWritesThePortFile) {
  testing::TempDir dir("xsim-port");
  const std::string portFile = (dir / "port").string();
  SimProcess sim({"--port", "0", "--port-file", portFile, "--live", "3", "--seed", "9"});
  ASSERT_TRUE(sim.started());
  const int port = sim.port();
  ASSERT_GT(port, 0) << sim.out();

  std::ifstream in(portFile);
  std::string written;
  std::getline(in, written);
  EXPECT_EQ(written, std::to_string(port));

  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api/v5/public/instruments?instType=SWAP");
  ASSERT_TRUE(res);
  auto body = nlohmann::json::parse(res->body);
  int live = 0;
  for (const auto& in : body["data"]) {
    std::string id = in["instId"];
    if (in["state"] == "live" && in["settleCcy"] == "USDT" && id.ends_with("-USDT-SWAP")) ++live;
  }
  EXPECT_EQ(live, 3 + 1);  // three live ids, one of them listed twice

  EXPECT_EQ(sim.finish(SIGTERM), 0);
  EXPECT_EQ(sim.out(), banner(port));
  EXPECT_EQ(sim.err(), "");
}

TEST(ExchangeSimBinary, SigintStopsItCleanlyToo) {
  SimProcess sim({"--log"});
  ASSERT_TRUE(sim.started());
  const int port = sim.port();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(client.Get("/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1m&limit=2"));
  EXPECT_EQ(sim.finish(SIGINT), 0);
  EXPECT_TRUE(sim.err().starts_with(
      "GET /api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1m&limit=2 -> 200 ("))
      << sim.err();
}

TEST(ExchangeSimBinary, InstrumentsFaultReachesTheClient) {
  SimProcess sim({"--instruments-fault", "code"});
  ASSERT_TRUE(sim.started());
  const int port = sim.port();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api/v5/public/instruments?instType=SWAP");
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body)["code"], "50026");
  EXPECT_EQ(sim.finish(SIGTERM), 0);
}

TEST(ExchangeSimBinary, ServesTheShapedSeriesItIsAskedFor) {
  SimProcess sim({"--seed", "5", "--no-drift", "--gaps=2", "--duplicates", "1", "--flat-bars", "1",
                  "--wide-bars", "3"});
  ASSERT_TRUE(sim.started());
  const int port = sim.port();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300");
  ASSERT_TRUE(res);
  const SeriesShape shape{.drift = false, .gaps = 2, .duplicates = 1, .flatBars = 1, .wideBars = 3};
  EXPECT_EQ(res->body, candlesBody(candleRows(candleSeries(
                           5, "BTC-USDT-SWAP", findBar("1H").value(), kDefaultNowMs, 300, shape))));
  EXPECT_EQ(sim.finish(SIGTERM), 0);
}

TEST(ExchangeSimBinary, WrongCommandLineExitsWithStatus2) {
  SimProcess sim({"--fault", "BTC-USDT-SWAP=boom"});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.finish(0), 2);
  // One line: the reason, then where the usage is.
  const std::string err = sim.err();
  EXPECT_TRUE(err.starts_with("exchange-sim: --fault: unknown fault kind \"boom\"")) << err;
  EXPECT_TRUE(err.ends_with(" --help lists the options)\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(sim.out(), "");
}

TEST(ExchangeSimBinary, ArchiveThatCannotBeReplayedExitsWithStatus1) {
  testing::TempDir dir("xsim-replay");
  SimProcess sim({"--replay", dir.path().string()});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.finish(0), 1);
  EXPECT_EQ(sim.err(), "exchange-sim: cannot read " + (dir / "manifest.jsonl").string() +
                           ": No such file or directory\n");
  EXPECT_EQ(sim.out(), "");
}

// A manifest that is a pipe nobody writes to would block a plain open for
// ever; the replay refuses it at once instead.
TEST(ExchangeSimBinary, ManifestThatIsAPipeIsRefusedWithoutWaiting) {
  testing::TempDir dir("xsim-replay-fifo");
  ASSERT_EQ(mkfifo((dir / "manifest.jsonl").c_str(), 0600), 0);
  SimProcess sim({"--replay", dir.path().string()});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.finish(0), 1);
  EXPECT_EQ(sim.err(),
            "exchange-sim: " + (dir / "manifest.jsonl").string() + " is not a regular file\n");
}

TEST(ExchangeSimBinary, HelpGoesToStdoutWithStatus0) {
  SimProcess sim({"--help"});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.finish(0), 0);
  EXPECT_TRUE(sim.out().starts_with("Usage: ")) << sim.out();
  EXPECT_EQ(sim.err(), "");
}

TEST(ExchangeSimBinary, BusyPortExitsWithStatus1) {
  SimProcess first({});
  ASSERT_TRUE(first.started());
  const int port = first.port();
  ASSERT_GT(port, 0);
  SimProcess second({"--port", std::to_string(port)});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.finish(0), 1);
  EXPECT_NE(second.err().find("cannot listen on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << second.err();
  EXPECT_EQ(first.finish(SIGTERM), 0);
}

}  // namespace
}  // namespace tolvarent::exchange_sim
