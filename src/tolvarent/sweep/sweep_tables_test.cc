#include "tolvarent/sweep/sweep_tables.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace tolvarent {
namespace {

// The one place the literal grid appears outside its table: every other test
// derives its counts from the table, so a change of the grid shows here, on
// purpose, and in the golden files.
TEST(SweepTables, TheGridIsSevenBarSizesTwoStrategiesAndEightThresholds) {
  std::vector<std::pair<std::string_view, std::string_view>> intervals;
  for (const Interval& iv : kIntervals) intervals.emplace_back(iv.label, iv.bar);
  EXPECT_EQ(intervals, (std::vector<std::pair<std::string_view, std::string_view>>{
                           {"1m", "1m"},
                           {"3m", "3m"},
                           {"5m", "5m"},
                           {"15m", "15m"},
                           {"30m", "30m"},
                           {"1h", "1H"},
                           {"2h", "2H"},
                       }));
  EXPECT_EQ(std::vector<std::string_view>(kStrategies.begin(), kStrategies.end()),
            (std::vector<std::string_view>{"strategy1_baseline", "strategy2_baseline"}));
  EXPECT_EQ(std::vector<double>(kThresholds.begin(), kThresholds.end()),
            (std::vector<double>{0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5}));
}

}  // namespace
}  // namespace tolvarent
