// The offline demo script, run as a user runs it, on the binaries this build
// made: the end-to-end copy of the program stands in for the demo's own, on
// a port that was free a moment before.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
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

  Outcome demo(std::vector<std::string> args) {
    return testing::runProcess({.program = TOLVARENT_DEMO_SCRIPT,
                                .args = std::move(args),
                                .workDir = path(""),
                                .stdoutTo = path("demo.out"),
                                .stderrTo = path("demo.err"),
                                .env = {"TOLVARENT_DEMO_PROGRAM=" TOLVARENT_E2E_BINARY,
                                        "TOLVARENT_DEMO_SIM=" EXCHANGE_SIM_BINARY,
                                        "TOLVARENT_DEMO_PORT=" + std::to_string(port_),
                                        "TOLVARENT_DEMO_OUTPUT=" + output().string()}},
                               kRunLimit);
  }
};

TEST_F(Demo, ShowsTheFilesOfThisRunOnly) {
  const fs::path trades = path("elsewhere.jsonl");
  Outcome o = demo({"-max-symbols", "1", "--trades-out=" + trades.string()});
  ASSERT_EQ(o.status, 0) << o.err;

  // The earlier run's file is gone; the result file went to the folder and
  // the trade file where the option put it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(output())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"sweep.jsonl"});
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

TEST_F(Demo, HelpShowsTheProgramsOptionsAndRunsNothing) {
  for (const char* help : {"-h", "--help"}) {
    Outcome o = demo({help});
    EXPECT_EQ(o.status, 0) << help;
    EXPECT_EQ(o.out, "") << help;
    EXPECT_EQ(o.err, testing::helpText("tolvarent"));
    EXPECT_TRUE(fs::exists(output() / "earlier.jsonl")) << "the output folder was cleared";
  }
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
