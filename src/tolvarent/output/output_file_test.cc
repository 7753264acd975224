/*
 * Tests for OutputFile against an in-memory file. The file records each accepted write, counts
 * attempts, and notes a close. budgetSink lets the tests decide after how many writes the file
 * starts failing, so silencing, counting and the exact wording of lossReport can each be checked.
 */
#include "tolvarent/output/output_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/memory_disk.h"

namespace tolvarent {
namespace {

using testing::MemoryFile;
using testing::MemoryFileSink;

// A file that takes `budget` writes, then fails every write with `reason`.
std::unique_ptr<Sink> budgetSink(MemoryFile& file, int budget, std::string reason) {
  // Once writesLeft reaches zero, every later write fails with `reason`.
  file.writesLeft = budget;
  file.reason = std::move(reason);
  return std::make_unique<MemoryFileSink>(file);
}

TEST(OutputFile, WritesEveryLineWholeAndReportsNothingWhenAllIsWritten) {
  MemoryFile t;
  OutputFile f("result file \"r\"", budgetSink(t, 10, ""));
  f.write(std::string("{\"a\":1}\n"));
  f.write(std::string("{\"b\":2}\n"));
  EXPECT_EQ(t.writes, (std::vector<std::string>{"{\"a\":1}\n", "{\"b\":2}\n"}));
  EXPECT_EQ(f.lossReport(), "");
}

// Trace with a budget of 2: "1" and "2" are written, and "3" is the third attempt and fails. "4"
// and "5" never reach the file, so attempts stays 3 and three records are lost. The two nullopts
// are counted as unencodable.
TEST(OutputFile, FirstFailedWriteSilencesTheFileAndEveryLaterRecordIsCountedLost) {
  MemoryFile t;
  OutputFile f("trade file \"t\"", budgetSink(t, 2, "No space left on device"));
  f.write(std::string("1\n"));
  f.write(std::nullopt);  // an unencodable record is counted apart and never offered
  f.write(std::string("2\n"));
  f.write(std::string("3\n"));  // fails
  f.write(std::string("4\n"));  // not even tried
  f.write(std::nullopt);
  f.write(std::string("5\n"));
  EXPECT_EQ(t.writes, (std::vector<std::string>{"1\n", "2\n"}));
  EXPECT_EQ(t.attempts, 3);
  EXPECT_EQ(f.lossReport(),
            "tolvarent: trade file \"t\": 2 records not written: they hold a number that is not "
            "finite\n"
            "tolvarent: trade file \"t\": 3 records not written: No space left on device\n");
}

// A write after close counts as lost under its own reason and never reaches the file.
TEST(OutputFile, NothingIsWrittenAfterClose) {
  MemoryFile t;
  OutputFile f("result file \"r\"", budgetSink(t, 10, ""));
  f.write(std::string("1\n"));
  f.close();
  EXPECT_TRUE(t.closed);
  f.write(std::string("2\n"));
  EXPECT_EQ(t.writes, std::vector<std::string>{"1\n"});
  EXPECT_EQ(f.lossReport(),
            "tolvarent: result file \"r\": 1 record not written: written after the file was "
            "closed\n");
}

// A budget of 0 makes the first real line fail. Both counts are 1, so both report lines use the
// singular "record" and "it holds".
TEST(OutputFile, OneLostRecordIsSingular) {
  MemoryFile t;
  OutputFile f("result file \"r\"", budgetSink(t, 0, "Broken pipe"));
  f.write(std::nullopt);
  f.write(std::string("1\n"));
  EXPECT_EQ(f.lossReport(),
            "tolvarent: result file \"r\": 1 record not written: it holds a number that is not "
            "finite\n"
            "tolvarent: result file \"r\": 1 record not written: Broken pipe\n");
}

}  // namespace
}  // namespace tolvarent
