#include "exchange-sim/faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace tolvarent::exchange_sim {
namespace {

TEST(ParseFault, KindsAndAmounts) {
  const struct {
    const char* text;
    Fault want;
  } cases[] = {
      {"5xx", {FaultKind::kServerError}},        {"429", {FaultKind::kRateLimited}},
      {"code", {FaultKind::kFailureCode}},       {"malformed", {FaultKind::kMalformed}},
      {"truncated", {FaultKind::kTruncated}},    {"fewrows", {FaultKind::kFewRows, 79}},
      {"fewrows:0", {FaultKind::kFewRows, 0}},   {"fewrows:300", {FaultKind::kFewRows, 300}},
      {"badrows", {FaultKind::kBadRows}},        {"slow", {FaultKind::kSlow, 2000}},
      {"slow:25000", {FaultKind::kSlow, 25000}}, {"flaky", {FaultKind::kFlaky, 2}},
      {"flaky:5", {FaultKind::kFlaky, 5}},
  };
  for (const auto& c : cases) {
    Result<Fault> got = parseFault(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseFault, RejectsWhatItCannotRead) {
  for (const char* text : {"", "nope", "5XX", "500", "5xx:3", "fewrows:", "fewrows:301", "slow:-1",
                           "slow:abc", "fewrows:1x", "flaky: 2"}) {
    Result<Fault> got = parseFault(text);
    EXPECT_FALSE(got) << text;
  }
  EXPECT_EQ(parseFault("nope").error().text,
            "unknown fault kind \"nope\" (5xx, 429, code, malformed, truncated, fewrows, "
            "badrows, slow, flaky)");
}

TEST(FaultKindName, ReadsBackThroughParseFault) {
  for (FaultKind k : {FaultKind::kServerError, FaultKind::kRateLimited, FaultKind::kFailureCode,
                      FaultKind::kMalformed, FaultKind::kTruncated, FaultKind::kFewRows,
                      FaultKind::kBadRows, FaultKind::kSlow, FaultKind::kFlaky}) {
    EXPECT_EQ(parseFault(faultKindName(k))->kind, k) << faultKindName(k);
  }
}

TEST(AppliesToInstrumentList, OnlyRowFaultsAreExcluded) {
  EXPECT_FALSE(appliesToInstrumentList(FaultKind::kFewRows));
  EXPECT_FALSE(appliesToInstrumentList(FaultKind::kBadRows));
  EXPECT_TRUE(appliesToInstrumentList(FaultKind::kServerError));
  EXPECT_TRUE(appliesToInstrumentList(FaultKind::kSlow));
  EXPECT_TRUE(appliesToInstrumentList(FaultKind::kFlaky));
}

TEST(FaultScenario, OneSelectableInstrumentPerKind) {
  auto scenario = faultScenario();
  std::set<FaultKind> kinds;
  for (const auto& [id, fault] : scenario) {
    EXPECT_TRUE(id.starts_with("FAULT") && id.ends_with("-USDT-SWAP")) << id;
    kinds.insert(fault.kind);
  }
  EXPECT_EQ(kinds.size(), scenario.size());
  EXPECT_EQ(scenario.size(), 9u);
  EXPECT_EQ(scenario.front().first, "FAULT5XX-USDT-SWAP");
  EXPECT_EQ(scenario.back(),
            (std::pair<std::string, Fault>{"FAULTFLAKY-USDT-SWAP", {FaultKind::kFlaky, 2}}));
}

TEST(FailureCounter, FailsTheFirstNPerKey) {
  FailureCounter counter;
  EXPECT_TRUE(counter.failNext("a", 2));
  EXPECT_TRUE(counter.failNext("a", 2));
  EXPECT_FALSE(counter.failNext("a", 2));
  EXPECT_FALSE(counter.failNext("a", 2));
  EXPECT_TRUE(counter.failNext("b", 1));
  EXPECT_FALSE(counter.failNext("b", 1));
  EXPECT_FALSE(counter.failNext("c", 0));
}

TEST(FailureCounter, CountsExactlyAcrossThreads) {
  FailureCounter counter;
  std::atomic<int> failed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (counter.failNext("k", 250)) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 250);
}

}  // namespace
}  // namespace tolvarent::exchange_sim
