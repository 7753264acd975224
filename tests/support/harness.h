// Test fixture for the end-to-end tests: runs the real program and the
// bundled exchange simulator as child processes, the way a user runs them.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent::e2e {

namespace fs = std::filesystem;

inline constexpr std::chrono::seconds kRunLimit{60};

// The grid's sizes as the sweep's table has them: the settings tried on each
// download, and the result lines of one instrument that downloads fine.
inline constexpr std::size_t kSettings = kStrategies.size() * kThresholds.size();
inline constexpr std::size_t kRowsPerInstrument = kIntervals.size() * kSettings;

// The recorded run, which the crash test also compares against. The
// exchange lists four matching instruments at positions 3, 7, 8 and 9 of
// its list: SOL-USDT-SWAP, BTC-USDT-SWAP and ETH-USDT-SWAP twice. The cap
// keeps the three smallest, BTC and ETH twice. ETH's 15m download has every
// tenth row spoiled and yields 270 candles.
inline const std::vector<std::string> kGoldenExchange = {
    "--seed", "7", "--live", "3", "--now", "1717200000000", "--fault", "ETH-USDT-SWAP@15m=badrows"};
inline const std::vector<std::string> kGoldenArgs = {"-max-symbols", "3",           "-out",
                                                     "sweep.jsonl",  "-trades-out", "trades.jsonl"};

// Where the recorded outputs of the golden run live (see golden_test.cc).
inline const fs::path kGoldenDir = TOLVARENT_E2E_GOLDEN_DIR;

using testing::Outcome;
using testing::slurp;

// The lines of `text`, without their "\n". A last line without "\n" is
// returned too.
std::vector<std::string> splitLines(const std::string& text);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// Replaces the run stamp and host name of one run by "RUN_AT" and "HOST",
// in compact lines and in the indented summary alike.
std::string maskRunFields(std::string text, const std::string& runAt, const std::string& host);

// This machine's host name, as the program looks it up.
std::string hostName();

// Each test works in a fresh temporary directory, removed at the end; the
// program runs with that directory as its working directory. TearDown stops
// the simulator with SIGTERM and expects it to end cleanly.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the simulator with `args` on a free port and returns once it
  // listens; programs the test starts after it are pointed at it. Fails the test when the simulator
  // exits first (a busy port, a wrong option). Use with ASSERT_NO_FATAL_FAILURE.
  void startExchange(std::vector<std::string> args);

  // Runs the program with `args` to its end. One that runs past kRunLimit is
  // killed and the test fails, so a hang shows up as a failure rather than a
  // stuck test.
  Outcome run(std::vector<std::string> args);

  // Starts the program with `args` and returns at once; its standard output
  // and error go to files named after `tag` in the directory.
  pid_t start(std::vector<std::string> args, const std::string& tag);

  // Waits for a started program; fails the test and kills it after kRunLimit.
  int wait(pid_t pid);

  fs::path path(const std::string& name) const { return dir_ / name; }

  // The simulator's origin ("http://127.0.0.1:PORT"), given to the program
  // in TOLVARENT_E2E_ORIGIN from startExchange to the end of the test.
  std::string origin() const;
  int port() const { return port_; }

  // What the simulator wrote to standard error; one line per request when
  // started with --log. Stops the simulator first: it logs a request only
  // after answering it, so the last line may still be on its way while it
  // runs.
  std::string exchangeLog();

 private:
  pid_t spawn(const std::string& program, std::vector<std::string> args, const std::string& tag);
  // Stops the simulator with SIGTERM, if it runs, and expects a clean end.
  void stopExchange();

  testing::TempDir dir_{"tolvarent-e2e"};
  pid_t exchange_ = -1;
  int port_ = 0;  // the simulator's, once started
};

}  // namespace tolvarent::e2e
