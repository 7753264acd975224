// A run killed with SIGKILL at any moment must leave only whole lines:
// every line of both files a complete JSON object, the files empty or ending
// in a newline, and the lines exactly the first ones of the recorded run.
//
// The moments are drawn at random from a seed, which a failure prints. Half
// of them are times after the start, which mostly fall on the pauses between
// downloads. The other half fall where the lines are written: those runs are
// traced, and killed as they are about to make their k-th write of a line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace tolvarent::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Checks one file left by a killed run against the recorded file; returns
// its lines, masked.
std::vector<std::string> checkWholeLines(const std::string& text, const std::string& golden,
                                         const std::string& host) {
  EXPECT_TRUE(text.empty() || text.ends_with("\n")) << golden << " ends inside a line";
  std::vector<std::string> lines = splitLines(text);
  if (lines.empty()) return lines;
  for (const std::string& line : lines) {
    json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(parsed.is_object()) << golden << ": " << line;
  }
  std::string runAt = json::parse(lines[0], nullptr, false).value("run_at", "");
  lines = splitLines(maskRunFields(text, runAt, host));
  std::vector<std::string> recorded = splitLines(slurp(kGoldenDir / golden));
  EXPECT_LE(lines.size(), recorded.size()) << golden;
  for (std::size_t i = 0; i < lines.size() && i < recorded.size(); ++i) {
    if (lines[i] != recorded[i]) {
      ADD_FAILURE() << golden << " line " << i + 1
                    << " differs from the recorded run\n got:  " << lines[i]
                    << "\n want: " << recorded[i];
      break;
    }
  }
  return lines;
}

// How many lines a run with -max-symbols 1 writes: those of the recorded
// run's first instrument, BTC-USDT-SWAP, in both files.
std::size_t firstInstrumentLines() {
  std::size_t lines = 0;
  for (const char* golden : {"sweep.jsonl", "trades.jsonl"}) {
    for (const std::string& line : splitLines(slurp(kGoldenDir / golden))) {
      if (line.find("\"inst_id\":\"BTC-USDT-SWAP\"") != std::string::npos) ++lines;
    }
  }
  return lines;
}

uint64_t seedOfThisRun() {
  const char* fixed = std::getenv("TOLVARENT_CRASH_SEED");
  return fixed != nullptr ? std::stoull(fixed) : std::random_device{}();
}

// One run to be killed.
struct Victim {
  pid_t pid = -1;
  std::string rows, trades, tag;
  Clock::time_point started;
  // A traced run is killed as it is about to make its `atWrite`-th write
  // of a line or of the summary; any other run `after` its start.
  bool traced = false;
  std::size_t atWrite = 0, writesSeen = 0;
  std::chrono::microseconds after{0};
  int status = -1;  // once ended

  std::string moment() const {
    return traced ? "before write " + std::to_string(atWrite)
                  : std::to_string(after.count()) + " us after the start";
  }
};

constexpr int kNoTracing = 125;  // exit status of a child that may not be traced

class KilledRun : public EndToEndTest {
 protected:
  void launch(Victim& v) {
    const std::vector<std::string> args = {"-max-symbols", "1",           "-out",
                                           v.rows,         "-trades-out", v.trades};
    v.started = Clock::now();
    if (v.traced && tracingWorks_) {
      Result<pid_t> pid =
          testing::startProcess({.program = TOLVARENT_E2E_BINARY,
                                 .args = args,
                                 .workDir = path(""),
                                 .stdoutTo = path(v.tag + ".out"),
                                 .stderrTo = path(v.tag + ".err"),
                                 .beforeExec = [] {
                                   if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                                     _exit(kNoTracing);
                                 }});
      ASSERT_TRUE(pid.has_value()) << pid.error().text;
      v.pid = *pid;
      int ws = 0;
      ASSERT_EQ(waitpid(v.pid, &ws, 0), v.pid);
      if (WIFSTOPPED(ws) && WSTOPSIG(ws) == SIGTRAP) {  // at its exec
        ptrace(PTRACE_SETOPTIONS, v.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        ptrace(PTRACE_SYSCALL, v.pid, nullptr, nullptr);
        return;
      }
      ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == kNoTracing) << "wait status " << ws;
      std::cerr << "ptrace is not permitted here: every kill falls at a random time\n";
      tracingWorks_ = false;
      v.started = Clock::now();
    }
    v.traced = false;
    if (v.after.count() == 0) v.after = std::chrono::microseconds(1 + v.atWrite * 1000);
    v.pid = start(args, v.tag);
    ASSERT_GT(v.pid, 0);
  }

  // Moves the run on; true once it has been killed (or has ended).
  bool step(Victim& v) {
    if (!v.traced) {
      if (Clock::now() - v.started < v.after) return false;
      kill(v.pid, SIGKILL);
      v.status = wait(v.pid);
      return true;
    }
    int ws = 0;
    pid_t got = waitpid(v.pid, &ws, WNOHANG);
    if (got == 0) return false;
    if (got < 0 || !WIFSTOPPED(ws)) {
      v.status = got < 0 ? -1 : WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      return true;
    }
    int passOn = 0;  // a signal meant for the program goes on to it
    if (WSTOPSIG(ws) != (SIGTRAP | 0x80)) {
      passOn = WSTOPSIG(ws);
    } else if (aboutToWriteALine(v) && ++v.writesSeen == v.atWrite) {
      kill(v.pid, SIGKILL);
      waitpid(v.pid, &ws, 0);
      v.status = WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
      return true;
    }
    ptrace(PTRACE_SYSCALL, v.pid, nullptr, passOn);
    return false;
  }

  // Whether a traced run stopped on its way into a write(2) to one of its
  // output files or to standard output.
  bool aboutToWriteALine(const Victim& v) {
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, v.pid, sizeof info, &info) <= 0) return false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_write) return false;
    if (info.entry.args[0] == 1) return true;
    std::error_code ec;
    fs::path target = fs::read_symlink(
        "/proc/" + std::to_string(v.pid) + "/fd/" + std::to_string(info.entry.args[0]), ec);
    // By name alone: the temporary directory may be reached through a link.
    return !ec && (target.filename() == v.rows || target.filename() == v.trades);
  }

  // What one killed run left behind.
  void check(const Victim& v) {
    SCOPED_TRACE(v.tag + ", killed " + v.moment());
    EXPECT_EQ(v.status, 128 + SIGKILL) << "the run ended before its kill";
    EXPECT_EQ(slurp(path(v.tag + ".out")), "") << "a summary from a killed run";
    std::vector<std::string> rows = checkWholeLines(slurp(path(v.rows)), "sweep.jsonl", hostName());
    std::vector<std::string> trades =
        checkWholeLines(slurp(path(v.trades)), "trades.jsonl", hostName());
    if (v.traced) {
      EXPECT_EQ(rows.size() + trades.size(), v.atWrite - 1);
    }
    // A row goes out before its trades, so only the last row's trades may
    // be missing.
    std::size_t before = 0, upTo = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      json row = json::parse(rows[i], nullptr, /*allow_exceptions=*/false);
      std::size_t n = row.is_object() ? row["metrics"].value("trades", 0u) : 0;
      upTo += n;
      if (i + 1 < rows.size()) before += n;
    }
    EXPECT_GE(trades.size(), before);
    EXPECT_LE(trades.size(), upTo);
  }

 private:
  bool tracingWorks_ = true;
};

// Sixty runs of one instrument each (one download per bar size, under a
// second), six at a time: the simulator serves eight connections at once.
TEST_F(KilledRun, LeavesOnlyWholeLinesOfTheRecordedRun) {
  constexpr int kKills = 60, kAtOnce = 6;
  const uint64_t seed = seedOfThisRun();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TOLVARENT_CRASH_SEED=" + std::to_string(seed) +
               " replays it)");
  std::mt19937_64 rng(seed);
  // Every line, then the summary; a run pauses after each of its downloads.
  const std::size_t writes = firstInstrumentLines() + 1;
  const int64_t kShortestRunUs =
      std::chrono::microseconds(kPauseAfterDownload * kIntervals.size()).count();

  ASSERT_NO_FATAL_FAILURE(startExchange(kGoldenExchange));
  std::vector<Victim> running;
  // Whatever ends the test, no run outlives it.
  struct KillLeftovers {
    std::vector<Victim>& running;
    ~KillLeftovers() {
      for (const Victim& v : running) {
        kill(v.pid, SIGKILL);
        waitpid(v.pid, nullptr, 0);
      }
    }
  } killLeftovers{running};
  int started = 0;
  const Clock::time_point limit = Clock::now() + kRunLimit;
  while (started < kKills || !running.empty()) {
    ASSERT_LT(Clock::now(), limit) << "runs not killed in time";
    while (static_cast<int>(running.size()) < kAtOnce && started < kKills) {
      const std::string n = std::to_string(started++);
      Victim v;
      v.rows = "sweep-" + n + ".jsonl";
      v.trades = "trades-" + n + ".jsonl";
      v.tag = "killed-" + n;
      v.traced = rng() % 2 == 0;
      v.atWrite = 1 + rng() % writes;
      v.after = std::chrono::microseconds(1 + rng() % kShortestRunUs);
      ASSERT_NO_FATAL_FAILURE(launch(v));
      running.push_back(v);
    }
    for (auto it = running.begin(); it != running.end();) {
      if (step(*it)) {
        check(*it);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::yield();
  }
}

}  // namespace
}  // namespace tolvarent::e2e
