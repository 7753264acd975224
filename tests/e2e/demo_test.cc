// The offline demo script, run as a user runs it, on the binaries this build
// made: the end-to-end copy of the program stands in for the demo's own, on
// a port that was free a moment before.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/help_text.h"

namespace tolvarent::e2e {
namespace {

// Binds 127.0.0.1:port (0: any free one) and returns the port bound, or 0
// when it cannot: someone listens there.
int bindLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int bound = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    bound = ntohs(addr.sin_port);
  }
  close(fd);
  return bound;
}

bool portIsFree(int port) { return bindLoopback(port) == port; }

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

class Demo : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    fs::create_directories(output());
    std::ofstream(output() / "earlier.jsonl") << "{\"earlier\":1}\n";
  }

  fs::path output() const { return path("demo-output"); }

  // The demo's simulator port: one that was free a moment ago.
  const int port_ = bindLoopback(0);

  std::vector<std::string> demoEnv() const {
    return {"TOLVARENT_DEMO_PROGRAM=" TOLVARENT_E2E_BINARY,
            "TOLVARENT_DEMO_SIM=" EXCHANGE_SIM_BINARY,
            "TOLVARENT_DEMO_PORT=" + std::to_string(port_),
            "TOLVARENT_DEMO_OUTPUT=" + output().string()};
  }

  Outcome demo(std::vector<std::string> args, std::vector<std::string> env) {
    return testing::runProcess({.program = TOLVARENT_DEMO_SCRIPT,
                                .args = std::move(args),
                                .workDir = path(""),
                                .stdoutTo = path("demo.out"),
                                .stderrTo = path("demo.err"),
                                .env = std::move(env)},
                               kRunLimit);
  }

  Outcome demo(std::vector<std::string> args) { return demo(std::move(args), demoEnv()); }

  std::vector<std::string> outputNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(output())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Demo, ShowsTheFilesOfThisRunOnly) {
  const fs::path trades = path("elsewhere.jsonl");
  Outcome o = demo({"-max-symbols", "1", "--trades-out=" + trades.string()});
  ASSERT_EQ(o.status, 0) << o.err;

  // The earlier run's file is gone; the result file went to the folder and
  // the trade file where the option put it.
  EXPECT_EQ(outputNames(), std::vector<std::string>{"sweep.jsonl"});
  const std::size_t rows = splitLines(slurp(output() / "sweep.jsonl")).size();
  const std::size_t tradeLines = splitLines(slurp(trades)).size();
  EXPECT_EQ(rows, kRowsPerInstrument);
  EXPECT_GT(tradeLines, 0u);

  EXPECT_NE(o.out.find("\"symbols\": 1,"), std::string::npos) << o.out;
  EXPECT_EQ(count(o.out, " lines in "), 2u) << o.out;
  EXPECT_NE(o.out.find("== " + std::to_string(rows) + " lines in " +
                       (output() / "sweep.jsonl").string() + "; the first two:\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("== " + std::to_string(tradeLines) + " lines in " + trades.string()),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("earlier"), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("Next: ./report.sh demo-output/ summarises these results.\n"))
      << o.out;
  EXPECT_TRUE(portIsFree(port_)) << "the simulator was left running";
}

TEST_F(Demo, WritesATradeFileByDefault) {
  Outcome o = demo({"-max-symbols", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(outputNames(), (std::vector<std::string>{"sweep.jsonl", "trades.jsonl"}));
  const std::size_t tradeLines = splitLines(slurp(output() / "trades.jsonl")).size();
  EXPECT_GT(tradeLines, 0u);
  EXPECT_NE(o.out.find("== " + std::to_string(tradeLines) + " lines in " +
                       (output() / "trades.jsonl").string() + "; the first two:\n"),
            std::string::npos)
      << o.out;
}

// --no-drift reaches the simulator: the same market without its drift
// regimes moves otherwise, so the same sweep finds other trades.
TEST_F(Demo, NoDriftSweepsTheSimulatorsMartingaleMarket) {
  Outcome drift = demo({"-max-symbols", "1"});
  ASSERT_EQ(drift.status, 0) << drift.err;
  const std::string withDrift = slurp(output() / "trades.jsonl");
  Outcome flat = demo({"--no-drift", "-max-symbols", "1"});
  ASSERT_EQ(flat.status, 0) << flat.err;
  EXPECT_EQ(splitLines(slurp(output() / "sweep.jsonl")).size(), kRowsPerInstrument);
  const std::string without = slurp(output() / "trades.jsonl");
  EXPECT_FALSE(without.empty());
  EXPECT_NE(without, withDrift);
  EXPECT_TRUE(portIsFree(port_)) << "the simulator was left running";
}

// The demo's help ends with the program's own listing, as the real program
// prints it, and asks for nothing to be built or started: no simulator is
// there to start, and a cmake on the path records being called.
TEST_F(Demo, HelpShowsTheDemosAndTheProgramsOptionsAndRunsNothing) {
  Outcome real = run({"-h"});
  ASSERT_EQ(real.status, 0);
  const std::string listing = real.err.substr(real.err.find('\n') + 1);
  ASSERT_NE(listing, "");

  const fs::path tools = path("tools");
  fs::create_directories(tools);
  std::ofstream(tools / "cmake") << "#!/bin/sh\ntouch \"$0.called\"\nexit 1\n";
  fs::permissions(tools / "cmake", fs::perms::owner_all);
  const std::vector<std::string> env = {
      "TOLVARENT_DEMO_PROGRAM=", "TOLVARENT_DEMO_SIM=" + path("no-sim").string(),
      "TOLVARENT_DEMO_PORT=" + std::to_string(port_), "TOLVARENT_DEMO_OUTPUT=" + output().string(),
      "PATH=" + tools.string() + ":" + std::getenv("PATH")};
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-max-symbols", "1", "-help"}, {"--days", "2", "--h"}}) {
    Outcome o = demo(args, env);
    EXPECT_EQ(o.status, 0) << args[0] << o.err;
    EXPECT_EQ(o.err, "") << args[0];
    EXPECT_TRUE(
        o.out.starts_with("Usage: ./demo.sh [--days N] [--no-drift] [--market-move SD] "
                          "[tolvarent options]\n"))
        << o.out;
    EXPECT_NE(o.out.find("\n  --days N "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n  --no-drift "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n  --market-move SD\n"), std::string::npos) << o.out;
    EXPECT_TRUE(
        o.out.ends_with("\ntolvarent options (the demo adds -trades-out trades.jsonl; yours "
                        "win):\n" +
                        listing))
        << o.out;
    EXPECT_TRUE(fs::exists(output() / "earlier.jsonl")) << "the output folder was cleared";
  }
  EXPECT_FALSE(fs::exists(tools / "cmake.called")) << "the help built the program";
}

// Three simulated days: each day's run in its own folder, stamped with the
// market's day, whose newest candles are a day later than the day before's.
TEST_F(Demo, DaysAreRunsOneSimulatedDayApart) {
  std::vector<std::string> env = demoEnv();
  // A sanitizer build of the program accepts the clock library loaded first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  Outcome o = demo({"--days", "3", "-max-symbols", "1"}, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(outputNames(), (std::vector<std::string>{"day1", "day2", "day3"}));
  long long lastExit = 0;
  for (int day = 1; day <= 3; ++day) {
    const fs::path folder = output() / ("day" + std::to_string(day));
    const std::vector<std::string> rows = splitLines(slurp(folder / "sweep.jsonl"));
    const std::vector<std::string> trades = splitLines(slurp(folder / "trades.jsonl"));
    ASSERT_EQ(rows.size(), 7u * 16) << folder;
    ASSERT_GT(trades.size(), 0u) << folder;
    const std::string stamp = "{\"run_at\":\"2024-06-0" + std::to_string(day) + "T00:0";
    for (const std::string& line : rows) ASSERT_TRUE(line.starts_with(stamp)) << line;
    long long latest = 0;
    for (const std::string& line : trades) {
      latest = std::max(latest, nlohmann::json::parse(line)["exit_time"].get<long long>());
    }
    EXPECT_GT(latest, lastExit) << folder;
    lastExit = latest;
    EXPECT_NE(o.out.find("demo: day " + std::to_string(day) + " of 3, the market at 2024-06-0" +
                         std::to_string(day) + "T00:00:00Z: "),
              std::string::npos)
        << o.out;
  }
  EXPECT_TRUE(o.out.ends_with("\nNext: ./report.sh --forward demo-output/ compares the days.\n"))
      << o.out;
  EXPECT_TRUE(portIsFree(port_)) << "the simulator was left running";
}

// --market-move reaches the simulator: the same market with a shared move
// an hour and a day moves otherwise; a value out of its range is refused
// before anything runs.
TEST_F(Demo, MarketMoveReachesTheSimulator) {
  for (const char* sd : {"0.051", "-0.01", "x", "", "1e-3", ".5", "0.01 "}) {
    Outcome o = demo({"--market-move", sd});
    EXPECT_EQ(o.status, 2) << sd;
    EXPECT_EQ(o.err, std::string("demo: --market-move takes a standard deviation from 0 to 0.05, "
                                 "got \"") +
                         sd + "\"\n")
        << sd;
    EXPECT_TRUE(fs::exists(output() / "earlier.jsonl")) << sd;
  }
  Outcome o = demo({"--market-move"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "demo: --market-move needs a standard deviation\n");
  Outcome own = demo({"-max-symbols", "1"});
  ASSERT_EQ(own.status, 0) << own.err;
  const std::string alone = slurp(output() / "trades.jsonl");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--market-move", "0.01", "-max-symbols", "1"},
                                             {"--market-move=0.01", "-max-symbols", "1"}}) {
    Outcome moved = demo(args);
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(splitLines(slurp(output() / "sweep.jsonl")).size(), kRowsPerInstrument);
    const std::string together = slurp(output() / "trades.jsonl");
    EXPECT_FALSE(together.empty());
    EXPECT_NE(together, alone) << args[0];
  }
  EXPECT_TRUE(portIsFree(port_)) << "the simulator was left running";
}

TEST_F(Demo, WrongDaysAreRefusedBeforeAnythingRuns) {
  for (const char* days : {"0", "31", "-1", "x", "", "2x", "1e3", "0x2"}) {
    Outcome o = demo({"--days", days});
    EXPECT_EQ(o.status, 2) << days;
    EXPECT_EQ(o.err,
              std::string("demo: --days takes a whole number from 1 to 30, got \"") + days + "\"\n")
        << days;
    EXPECT_TRUE(fs::exists(output() / "earlier.jsonl")) << days;
  }
  Outcome o = demo({"--days"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "demo: --days needs a number of days\n");
}

TEST_F(Demo, WrongPortIsRefusedBeforeAnythingRuns) {
  for (const char* port : {"abc", "0", "65536", "-1", "80x", "1e3", " 80", "0x50"}) {
    std::vector<std::string> env = demoEnv();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("TOLVARENT_DEMO_PORT="); });
    env.push_back(std::string("TOLVARENT_DEMO_PORT=") + port);
    Outcome o = demo({"-max-symbols", "1"}, env);
    EXPECT_EQ(o.status, 2) << port;
    EXPECT_EQ(o.err, std::string("demo: TOLVARENT_DEMO_PORT takes a port number from 1 to 65535, "
                                 "got \"") +
                         port + "\"\n")
        << port;
    EXPECT_EQ(o.out, "") << port;
    EXPECT_EQ(outputNames(), std::vector<std::string>{"earlier.jsonl"}) << port;
  }
  EXPECT_TRUE(portIsFree(port_)) << "a simulator was started";
}

TEST_F(Demo, WrongOptionIsTheProgramsMessageAndItsStatus) {
  Outcome o = demo({"-max-symbols", "1", "-nope"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("flag provided but not defined: -nope\n" + testing::helpText("tolvarent")),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find(" lines in "), std::string::npos) << o.out;
  EXPECT_TRUE(portIsFree(port_)) << "the simulator was left running";
}

}  // namespace
}  // namespace tolvarent::e2e
