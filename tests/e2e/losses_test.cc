// Records that cannot be written, as users meet them: a file size limit or a
// full device under an output file, a standard output nobody reads. Every
// file must still hold only whole lines of the recorded run, the summary
// must be printed where it can be, standard error must say what was lost,
// where and why, and the status must be 1. Also: one file named twice is
// refused before anything is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/harness.h"

namespace tolvarent::e2e {
namespace {

using nlohmann::json;

// One instrument of the recorded run: BTC-USDT-SWAP, every setting at every
// bar size.
const std::vector<std::string> kOneSymbol = {"-max-symbols", "1"};
constexpr std::size_t kRows = kRowsPerInstrument;

enum class Stdout { kFile, kClosedPipe, kClosed };

struct Launch {
  std::vector<std::string> args;
  Stdout stdoutTo = Stdout::kFile;
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

class LostRecords : public EndToEndTest {
 protected:
  // Runs the program like EndToEndTest::run, with a file size limit, or a
  // standard output that is a pipe without a reader or no descriptor at
  // all. The program must itself ignore the signals that would otherwise
  // end it, so they are left at their defaults.
  Outcome runWith(const Launch& l) {
    testing::Command command{.program = TOLVARENT_E2E_BINARY,
                             .args = l.args,
                             .workDir = path(""),
                             .stdoutTo = path("tolvarent.out"),
                             .stderrTo = path("tolvarent.err")};
    int pipeFds[2] = {-1, -1};
    switch (l.stdoutTo) {
      case Stdout::kFile:
        break;
      case Stdout::kClosedPipe:
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
          ADD_FAILURE() << "pipe2";
          return {};
        }
        command.stdoutFd = pipeFds[1];
        break;
      case Stdout::kClosed:
        command.closeStdout = true;
        break;
    }
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = l.fileSizeLimit;
    command.beforeExec = [&limit] {
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    };
    Result<pid_t> started = testing::startProcess(command);
    if (pipeFds[0] >= 0) {
      close(pipeFds[0]);  // no reader from here on
      close(pipeFds[1]);
    }
    EXPECT_TRUE(started.has_value()) << started.error().text;
    const pid_t pid = started.value_or(-1);
    Outcome o;
    o.status = wait(pid);
    o.out = slurp(path("tolvarent.out"));
    o.err = slurp(path("tolvarent.err"));
    return o;
  }

  // Checks that `file` holds whole lines, each the same as the line at its
  // place in the recorded file; returns how many.
  std::size_t expectWholeRecordedLines(const std::string& file, const std::string& golden,
                                       const std::string& runAt) {
    std::string text = slurp(path(file));
    EXPECT_TRUE(text.empty() || text.ends_with("\n")) << file << " ends inside a line";
    std::vector<std::string> lines = splitLines(maskRunFields(text, runAt, hostName()));
    std::vector<std::string> recorded = splitLines(slurp(kGoldenDir / golden));
    EXPECT_LE(lines.size(), recorded.size()) << file;
    for (std::size_t i = 0; i < lines.size() && i < recorded.size(); ++i) {
      EXPECT_EQ(lines[i], recorded[i]) << file << " line " << i + 1;
    }
    return lines.size();
  }
};

// The limit falls inside a line of each file: the kernel writes part of it,
// then refuses the rest with EFBIG. The part is cut off again, and both files
// end in a whole line.
TEST_F(LostRecords, FileSizeLimitLeavesWholeLinesAndAReport) {
  ASSERT_NO_FATAL_FAILURE(startExchange(kGoldenExchange));
  constexpr rlim_t kLimit = 20000;
  Launch l{kOneSymbol, Stdout::kFile, kLimit};
  l.args.insert(l.args.end(), {"-out", "sweep.jsonl", "-trades-out", "trades.jsonl"});
  Outcome o = runWith(l);
  ASSERT_EQ(o.status, 1) << o.err;
  json summary = json::parse(o.out);
  EXPECT_EQ(summary.at("combos"), kRows);
  const std::string runAt = summary.at("run_at");
  std::size_t rows = expectWholeRecordedLines("sweep.jsonl", "sweep.jsonl", runAt);
  std::size_t trades = expectWholeRecordedLines("trades.jsonl", "trades.jsonl", runAt);
  EXPECT_LE(fs::file_size(path("sweep.jsonl")), kLimit);
  EXPECT_LE(fs::file_size(path("trades.jsonl")), kLimit);
  ASSERT_GT(rows, 0u);
  ASSERT_LT(rows, kRows);
  const std::size_t allTrades = summary.at("trades");
  ASSERT_LT(trades, allTrades);
  EXPECT_EQ(o.err, "tolvarent: result file \"sweep.jsonl\": " + std::to_string(kRows - rows) +
                       " records not written: File too large\n"
                       "tolvarent: trade file \"trades.jsonl\": " +
                       std::to_string(allTrades - trades) +
                       " records not written: File too large\n");
}

TEST_F(LostRecords, FullDeviceIsReportedAndTheRunGoesOn) {
  ASSERT_NO_FATAL_FAILURE(startExchange(kGoldenExchange));
  std::vector<std::string> args = kOneSymbol;
  args.insert(args.end(), {"-out", "/dev/full", "-trades-out", "trades.jsonl"});
  Outcome o = run(args);
  ASSERT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "tolvarent: result file \"/dev/full\": " + std::to_string(kRows) +
                       " records not written: No space left on device\n");
  json summary = json::parse(o.out);
  EXPECT_EQ(summary.at("combos"), kRows);
  EXPECT_EQ(expectWholeRecordedLines("trades.jsonl", "trades.jsonl", summary.at("run_at")),
            summary.at("trades").get<std::size_t>());
}

// Without a summary a batch job cannot tell a complete shard from a broken
// one, so a summary that goes nowhere is a loss too. The files are complete.
TEST_F(LostRecords, SummaryThatCannotBePrintedIsALoss) {
  ASSERT_NO_FATAL_FAILURE(startExchange(kGoldenExchange));
  const struct {
    Stdout to;
    const char* reason;
  } cases[] = {{Stdout::kClosedPipe, "Broken pipe"}, {Stdout::kClosed, "Bad file descriptor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Launch l{kOneSymbol, c.to};
    l.args.insert(l.args.end(), {"-out", "sweep.jsonl"});
    Outcome o = runWith(l);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, std::string("tolvarent: summary not printed: ") + c.reason + "\n");
    std::string runAt = json::parse(splitLines(slurp(path("sweep.jsonl"))).at(0)).at("run_at");
    EXPECT_EQ(expectWholeRecordedLines("sweep.jsonl", "sweep.jsonl", runAt), kRows);
  }
}

// Two handles on one file would overwrite each other's lines.
TEST_F(LostRecords, OneFileNamedTwiceIsRefusedBeforeAnythingIsTouched) {
  ASSERT_NO_FATAL_FAILURE(startExchange({"--log"}));
  const std::string earlier = "{\"earlier\":\"run\"}\n";
  std::ofstream(path("old.jsonl"), std::ios::binary) << earlier;
  fs::create_hard_link(path("old.jsonl"), path("hard.jsonl"));
  fs::create_symlink("old.jsonl", path("soft.jsonl"));
  const struct {
    std::string out, tradesOut;
  } cases[] = {
      {"new.jsonl", "new.jsonl"},
      {"new.jsonl", "./new.jsonl"},
      {"old.jsonl", "hard.jsonl"},
      {"soft.jsonl", "old.jsonl"},
      {"old.jsonl", path("old.jsonl").string()},
  };
  for (const auto& c : cases) {
    Outcome o = run({"-out", c.out, "-trades-out", c.tradesOut});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "tolvarent: -out \"" + c.out + "\" and -trades-out \"" + c.tradesOut +
                         "\" name the same file; give each a path of its own\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists(path("new.jsonl")));
  EXPECT_EQ(slurp(path("old.jsonl")), earlier);
  EXPECT_EQ(exchangeLog(), "") << "the exchange was asked";
}

}  // namespace
}  // namespace tolvarent::e2e
