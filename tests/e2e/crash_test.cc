// A run killed with SIGKILL at several points must leave only whole lines:
// every line of both files a complete JSON object, the files empty or ending
// in a newline, and the lines exactly the first ones of the recorded run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace tolvarent::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::size_t lineCount(const fs::path& file) {
  std::string text = slurp(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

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

struct KillPoint {
  std::string file;   // the file to watch
  std::size_t lines;  // kill once it holds at least this many lines
};

class KilledRun : public EndToEndTest {};

TEST_F(KilledRun, LeavesOnlyWholeLinesOfTheRecordedRun) {
  ASSERT_NO_FATAL_FAILURE(startExchange(kGoldenExchange));
  const KillPoint points[] = {
      {"sweep.jsonl", 0},  // as soon as the result file exists
      {"sweep.jsonl", 1},   {"sweep.jsonl", 17},  {"trades.jsonl", 1},
      {"trades.jsonl", 90}, {"sweep.jsonl", 200}, {"sweep.jsonl", 300},
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.file + " at " + std::to_string(point.lines) + " lines");
    fs::remove(path("sweep.jsonl"));
    fs::remove(path("trades.jsonl"));
    pid_t pid = start(kGoldenArgs, "killed");
    ASSERT_GT(pid, 0);
    // Spins rather than sleeps, so the kill can land inside the burst of
    // lines a download produces, not only in the pauses between downloads.
    Clock::time_point limit = Clock::now() + kRunLimit;
    std::uintmax_t seenSize = 0;
    bool seen = false;
    while (Clock::now() < limit) {
      std::error_code ec;
      std::uintmax_t size = fs::file_size(path(point.file), ec);
      if (!ec && (!seen || size != seenSize)) {
        seen = true;
        seenSize = size;
        if (lineCount(path(point.file)) >= point.lines) break;
      }
      std::this_thread::yield();
    }
    kill(pid, SIGKILL);
    ASSERT_EQ(wait(pid), 128 + SIGKILL) << "the run ended before the kill";
    EXPECT_EQ(slurp(path("killed.out")), "") << "a summary from a killed run";

    std::vector<std::string> rows =
        checkWholeLines(slurp(path("sweep.jsonl")), "sweep.jsonl", hostName());
    std::vector<std::string> trades =
        checkWholeLines(slurp(path("trades.jsonl")), "trades.jsonl", hostName());
    EXPECT_GE(std::max(rows.size(), trades.size()), point.lines);
    // A row goes out before its trades, so only the last row's trades may
    // be missing.
    std::size_t before = 0, upTo = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::size_t n = json::parse(rows[i]).at("metrics").at("trades");
      upTo += n;
      if (i + 1 < rows.size()) before += n;
    }
    EXPECT_GE(trades.size(), before);
    EXPECT_LE(trades.size(), upTo);
  }
}

}  // namespace
}  // namespace tolvarent::e2e
