#include "tolvarent/output/output_file.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvarent {
namespace {

// What a sink was asked to write and what it took.
struct Target {
  std::vector<std::string> written;
  int attempts = 0;
  bool closed = false;
};

// Takes `budget` writes, then fails every write with `reason`.
class BudgetSink final : public Sink {
 public:
  BudgetSink(Target& target, int budget, std::string reason)
      : target_(target), budget_(budget), reason_(std::move(reason)) {}
  Result<void> write(std::string_view text) override {
    target_.attempts++;
    if (budget_ == 0) return fail(reason_);
    budget_--;
    target_.written.emplace_back(text);
    return {};
  }
  Result<void> close() override {
    target_.closed = true;
    return {};
  }

 private:
  Target& target_;
  int budget_;
  std::string reason_;
};

TEST(OutputFile, WritesEveryLineWholeAndReportsNothingWhenAllIsWritten) {
  Target t;
  OutputFile f("result file \"r\"", std::make_unique<BudgetSink>(t, 10, ""));
  f.write(std::string("{\"a\":1}\n"));
  f.write(std::string("{\"b\":2}\n"));
  EXPECT_EQ(t.written, (std::vector<std::string>{"{\"a\":1}\n", "{\"b\":2}\n"}));
  EXPECT_EQ(f.lossReport(), "");
}

TEST(OutputFile, FirstFailedWriteSilencesTheFileAndEveryLaterRecordIsCountedLost) {
  Target t;
  OutputFile f("trade file \"t\"", std::make_unique<BudgetSink>(t, 2, "No space left on device"));
  f.write(std::string("1\n"));
  f.write(std::nullopt);  // an unencodable record is counted apart and never offered
  f.write(std::string("2\n"));
  f.write(std::string("3\n"));  // fails
  f.write(std::string("4\n"));  // not even tried
  f.write(std::nullopt);
  f.write(std::string("5\n"));
  EXPECT_EQ(t.written, (std::vector<std::string>{"1\n", "2\n"}));
  EXPECT_EQ(t.attempts, 3);
  EXPECT_EQ(f.lossReport(),
            "tolvarent: trade file \"t\": 2 records not written: they hold a number that is not "
            "finite\n"
            "tolvarent: trade file \"t\": 3 records not written: No space left on device\n");
}

TEST(OutputFile, NothingIsWrittenAfterClose) {
  Target t;
  OutputFile f("result file \"r\"", std::make_unique<BudgetSink>(t, 10, ""));
  f.write(std::string("1\n"));
  f.close();
  EXPECT_TRUE(t.closed);
  f.write(std::string("2\n"));
  EXPECT_EQ(t.written, std::vector<std::string>{"1\n"});
  EXPECT_EQ(f.lossReport(),
            "tolvarent: result file \"r\": 1 record not written: written after the file was "
            "closed\n");
}

TEST(OutputFile, OneLostRecordIsSingular) {
  Target t;
  OutputFile f("result file \"r\"", std::make_unique<BudgetSink>(t, 0, "Broken pipe"));
  f.write(std::nullopt);
  f.write(std::string("1\n"));
  EXPECT_EQ(f.lossReport(),
            "tolvarent: result file \"r\": 1 record not written: it holds a number that is not "
            "finite\n"
            "tolvarent: result file \"r\": 1 record not written: Broken pipe\n");
}

}  // namespace
}  // namespace tolvarent
