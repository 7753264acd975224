#include "tolvarent/common/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvarent {
namespace {

struct RoundCase {
  double (*fn)(double);
  double in;
  double want;
};

TEST(Rounding, HalvesAwayFromZeroAndSignKept) {
  const RoundCase cases[] = {
      {round2, 1.005, 1.0},  // 1.005 * 100 is 100.49999999999999
      {round2, 0.125, 0.13},
      {round2, -0.125, -0.13},
      {round2, 2.5, 2.5},
      {round2, 14.95, 14.95},
      {round2, 0.004, 0.0},
      {round4, 2.0 / 3.0, 0.6667},
      {round4, 0.00005, 0.0001},
      {round6, 1.2345675, 1.234568},
      {round6, -0.0000004, -0.0},
      {roundPrice, 98.0000000049, 98.0},
      {roundPrice, 0.000123456789, 0.00012346},
  };
  for (const auto& c : cases) {
    double got = c.fn(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.in;
  }
}

TEST(Rounding, SmallNegativeBecomesNegativeZero) {
  double got = round2(-0.004);
  EXPECT_EQ(got, 0.0);
  EXPECT_TRUE(std::signbit(got));
}

TEST(Rounding, NonFiniteStaysNonFinite) {
  EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(round4(-INFINITY), -INFINITY);
}

TEST(Clamp, BoundsAndNaN) {
  EXPECT_EQ(clamp(-0.5, 0, 1), 0);
  EXPECT_EQ(clamp(1.5, 0, 1), 1);
  EXPECT_EQ(clamp(0.25, 0, 1), 0.25);
  EXPECT_TRUE(std::isnan(clamp(std::nan(""), 0, 1)));
}

}  // namespace
}  // namespace tolvarent
