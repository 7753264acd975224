#include "tolvarent/sim/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/printers.h"

namespace tolvarent {
namespace {

TEST(EquityCurve, DrawdownOnlyOnceThePeakIsAboveZero) {
  struct Case {
    const char* name;
    std::vector<double> rois;
    double dd;
  };
  const Case cases[] = {
      {"no trade", {}, 0},
      {"win, loss, loss", {5, -3, -4}, 7},
      {"first loss before any peak", {-4, 6, -3}, 3},
      {"never above zero", {-10, -25, 3, -40}, 0},
      {"back to exactly zero", {-1, 1, -5}, 0},
      {"recovers, then a smaller drop", {8, -6, 10, -2}, 6},
      {"only wins", {1, 2, 3}, 0},
  };
  for (const auto& c : cases) {
    EquityCurve curve;
    for (double r : c.rois) curve.add(r);
    EXPECT_EQ(curve.drawdown(), c.dd) << c.name;
  }
}

TEST(EquityCurve, FollowsUnroundedValues) {
  EquityCurve curve;
  curve.add(0.004);
  curve.add(-0.009);
  EXPECT_EQ(curve.drawdown(), 0.004 - (-0.009 + 0.004));
}

TEST(Metrics, FromRoundedROIs) {
  struct Case {
    const char* name;
    std::vector<double> rois;
    double dd;
    Metrics want;
  };
  const Case cases[] = {
      {"no trade", {}, 0, {0, 0, 0, 0, 0, 0}},
      {"two wins of three", {14.95, -10, 3.4}, 10, {3, 2, 1, 0.6667, 8.35, 10}},
      {"zero and negative zero are losses", {0.0, -0.0, 0.01}, 0, {3, 1, 2, 0.3333, 0.01, 0}},
      {"sum rounded once", {0.1, 0.2}, 0.004999, {2, 2, 0, 1, 0.3, 0}},
      {"all losses", {-10, -3.2}, 0, {2, 0, 2, 0, -13.2, 0}},
      {"drawdown rounded", {5.01, -5.01}, 5.005000000000037, {2, 1, 1, 0.5, 0, 5.01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(metricsOf(c.rois, c.dd), c.want);
  }
}

}  // namespace
}  // namespace tolvarent
