// A run watched on a terminal: the real program with its standard error on
// a pseudo-terminal shows one status line, redrawn in place within the
// terminal's width, and clears it before the summary or a fatal message.
// (Without a terminal standard error stays empty: see golden_test.cc.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace tolvarent::e2e {
namespace {

constexpr int kColumns = 60;
constexpr std::string_view kRedraw = "\r\x1b[K";

// A pseudo-terminal whose far end is read into `shown` until every writer
// has closed it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = kColumns;
    if (openpty(&main_, &sub_, nullptr, nullptr, &size) != 0) return;
    fcntl(main_, F_SETFD, FD_CLOEXEC);
    fcntl(sub_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = read(main_, buf, sizeof buf)) > 0;) shown_.append(buf, n);
    });
  }
  ~PseudoTerminal() {
    closeSub();
    if (reader_.joinable()) reader_.join();
    if (main_ >= 0) close(main_);
  }

  bool ok() const { return sub_ >= 0; }
  int sub() const { return sub_; }

  // Closes the test's own end of the terminal, waits until the program's
  // writes have all been read, and returns them.
  const std::string& shownOnceClosed() {
    closeSub();
    if (reader_.joinable()) reader_.join();
    return shown_;
  }

 private:
  void closeSub() {
    if (sub_ >= 0) close(sub_);
    sub_ = -1;
  }

  int main_ = -1, sub_ = -1;
  std::thread reader_;
  std::string shown_;
};

// The drawings of the line: the texts that follow each redraw sequence.
std::vector<std::string> drawings(const std::string& shown) {
  std::vector<std::string> out;
  for (size_t at = shown.find(kRedraw); at != std::string::npos;) {
    const size_t from = at + kRedraw.size();
    at = shown.find(kRedraw, from);
    out.push_back(shown.substr(from, at == std::string::npos ? std::string::npos : at - from));
  }
  return out;
}

size_t cells(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class WatchedRun : public EndToEndTest {
 protected:
  // Runs the program with standard error on the terminal; its standard
  // output goes to tolvarent.out.
  Outcome runOnTerminal(PseudoTerminal& tty, std::vector<std::string> args) {
    Result<pid_t> pid = testing::startProcess({.program = TOLVARENT_E2E_BINARY,
                                               .args = std::move(args),
                                               .workDir = path(""),
                                               .stdoutTo = path("tolvarent.out"),
                                               .stderrFd = tty.sub()});
    EXPECT_TRUE(pid.has_value()) << pid.error().text;
    Outcome o;
    o.status = wait(pid.value_or(-1));
    o.out = slurp(path("tolvarent.out"));
    o.err = tty.shownOnceClosed();
    return o;
  }
};

TEST_F(WatchedRun, ShowsTheSweepAndItsRetriesThenClearsBeforeTheSummary) {
  // One download per bar size of one instrument, 150 ms each, and one retry.
  ASSERT_NO_FATAL_FAILURE(
      startExchange({"--live", "2", "--latency", "150", "--fault", "BTC-USDT-SWAP@5m=flaky:1"}));
  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok());
  const Outcome o = runOnTerminal(tty, {"-max-symbols", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("{\n")) << o.out;

  const std::vector<std::string> lines = drawings(o.err);
  ASSERT_GE(lines.size(), 3u) << o.err;
  EXPECT_TRUE(o.err.starts_with(kRedraw)) << "nothing before the first drawing";
  EXPECT_EQ(lines.back(), "") << "the line is cleared last";
  bool sawSweep = false, sawRetry = false;
  for (const std::string& l : lines) {
    EXPECT_LE(cells(l), kColumns - 1u) << l;
    EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    sawSweep |= l.starts_with("[1/1] BTC-USDT-SWAP ") &&
                l.find("/" + std::to_string(kIntervals.size()) + " downloads") != l.npos;
    sawRetry |= l.find("retry 2/3 after 0.5s") != l.npos;
  }
  EXPECT_TRUE(sawSweep) << o.err;
  EXPECT_TRUE(sawRetry) << o.err;
}

TEST_F(WatchedRun, ClearsTheLineBeforeAFatalMessage) {
  ASSERT_NO_FATAL_FAILURE(startExchange({"--instruments-fault", "code"}));
  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok());
  const Outcome o = runOnTerminal(tty, {});
  ASSERT_EQ(o.status, 2) << o.err;

  const std::vector<std::string> lines = drawings(o.err);
  ASSERT_FALSE(lines.empty()) << o.err;
  EXPECT_TRUE(lines.front().starts_with("fetching the instrument list")) << lines.front();
  // The terminal turns the message's newline into CR LF.
  EXPECT_EQ(lines.back(),
            "fetch instruments failed: okx code=50026 msg=System error. Try again later.\r\n");
}

}  // namespace
}  // namespace tolvarent::e2e
