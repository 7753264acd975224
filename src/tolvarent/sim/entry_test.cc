/*
 * Tests for the entry functions at their exact boundaries. Names must match whole strings to trade
 * short. Each score part is checked at its bounds and caps, and the weighted sum is checked in its
 * fixed order of addition. The entry rule is tried one ulp to each side of every bound, using
 * nextafter and the smallest subnormal.
 */
#include "tolvarent/sim/entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace tolvarent {
namespace {

// Changes of case, blanks or a trailing newline must all fall back to long.
TEST(TradesShort, OnlyTheExactShortNames) {
  struct Case {
    const char* name;
    bool isShort;
  };
  const Case cases[] = {
      {"strategy2_baseline", true},
      {"strategy2", true},
      {"strategy_2", true},
      {"strategy1_baseline", false},
      {"", false},
      {"Strategy2", false},
      {"STRATEGY_2", false},
      {"strategy2_Baseline", false},
      {" strategy2", false},
      {"strategy2 ", false},
      {"strategy 2", false},
      {"strategy2_baseline\n", false},
      {"strategy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tradesShort(c.name), c.isShort) << '"' << c.name << '"';
}

// hist 0.1 and close 100 stay fixed, because only the RSI feeds rcomp. Values past the bound clamp
// to 1, and values on the wrong side clamp to 0.
TEST(Components, RsiPart) {
  struct Case {
    bool isShort;
    double rsi, want;
  };
  const Case cases[] = {
      {false, 40, 0}, {false, 30, 0.5}, {false, 20, 1}, {false, 5, 1}, {false, 55, 0},
      {true, 60, 0},  {true, 70, 0.5},  {true, 80, 1},  {true, 95, 1}, {true, 45, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components({c.rsi, 0.1, 0, 100}, c.isShort).rcomp, c.want)
        << c.isShort << " rsi " << c.rsi;
  }
}

// hcomp ignores the side, so every case runs for long and short alike.
TEST(Components, HistogramPartScalesOnlyAboveACloseOfOne) {
  struct Case {
    double hist, close, want;
  };
  const Case cases[] = {
      {0.3, 0.5, 0.3},          // unscaled
      {-0.3, 0.5, 0.3},         // size, not sign
      {0.3, 1, 0.3},            // a close of 1 still leaves it unscaled
      {3, 0.5, 1},              // capped at 1
      {0.3, 200, 0.3 / 200.0},  // scaled by the close
      {-500, 200, 1},
  };
  for (const auto& c : cases) {
    for (bool isShort : {false, true}) {
      EXPECT_EQ(components({50, c.hist, 0, c.close}, isShort).hcomp, c.want)
          << "hist " << c.hist << " close " << c.close;
    }
  }
}

TEST(Components, SlopeAndSidePartsFollowTheTradeDirection) {
  const double s = 0x1p-11;  // slope * 1000 = 0.48828125 exactly
  struct Case {
    bool isShort;
    double hist, prevHist, scomp, mc;
  };
  // Example: long with hist s gives a slope of s, and s*1000 = 0.48828125, below the cap. With
  // hist 0.5 the part caps at 1.
  const Case cases[] = {
      {false, s, 0, 0.48828125, 1}, {false, 0.5, 0, 1, 1},
      {false, 0, s, 0, 0},  // falling slope, histogram at zero
      {false, -s, 0, 0, 0},         {true, -s, 0, 0.48828125, 1},
      {true, -0.5, 0, 1, 1},        {true, 0, -s, 0, 0},
      {true, s, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const BarView b{50, c.hist, c.prevHist, 100};
    const Components k = components(b, c.isShort);
    EXPECT_EQ(histSlope(b), c.hist - c.prevHist);
    EXPECT_EQ(k.scomp, c.scomp) << c.isShort << " hist " << c.hist;
    EXPECT_EQ(k.mc, c.mc) << c.isShort << " hist " << c.hist;
  }
}

// All parts at 1 give 0.9999999999999999, because the weighted terms do not add up to exactly 1 in
// double precision.
TEST(Confidence, WeightedSumLeftToRight) {
  EXPECT_EQ(confidence({0, 0, 0, 0}), 0);
  EXPECT_EQ(confidence({0, 0, 0, 1}), 0.1);
  EXPECT_EQ(confidence({1, 0, 0, 0}), 0.45);
  EXPECT_EQ(confidence({1, 1, 1, 1}), 0.9999999999999999);
  // Adding right to left would give 0.6548.
  EXPECT_EQ(confidence({0.523, 0.741, 0.671, 1}), 0.6547999999999999);
}

// denorm_min is the smallest positive double, so each case sits as close to its bound as a double
// allows. -0.0 is not greater than 0, so "long hist -0" does not open.
TEST(EntryRule, BoundsAndStrictHistogram) {
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* name;
    bool isShort;
    BarView b;
    double conf, th;
    bool opens;
  };
  const Case cases[] = {
      {"long plain", false, {30, 0.2, -0.1, 100}, 0.5, 0.5, true},
      {"long rsi exactly 40", false, {40, 0.2, -0.1, 100}, 0.5, 0.1, true},
      {"long rsi above 40", false, {std::nextafter(40.0, 41.0), 0.2, -0.1, 100}, 0.5, 0.1, false},
      {"long previous hist exactly 0", false, {30, 0.2, 0, 100}, 0.5, 0.1, true},
      {"long previous hist above 0", false, {30, 0.2, kTiny, 100}, 0.5, 0.1, false},
      {"long hist exactly 0", false, {30, 0, -0.1, 100}, 0.5, 0.1, false},
      {"long hist -0", false, {30, -0.0, -0.1, 100}, 0.5, 0.1, false},
      {"long hist just above 0", false, {30, kTiny, -0.1, 100}, 0.5, 0.1, true},
      {"long conf below th", false, {30, 0.2, -0.1, 100}, std::nextafter(0.5, 0.0), 0.5, false},
      {"short plain", true, {70, -0.2, 0.1, 100}, 0.5, 0.5, true},
      {"short rsi exactly 60", true, {60, -0.2, 0.1, 100}, 0.5, 0.1, true},
      {"short rsi below 60", true, {std::nextafter(60.0, 59.0), -0.2, 0.1, 100}, 0.5, 0.1, false},
      {"short previous hist exactly 0", true, {70, -0.2, 0, 100}, 0.5, 0.1, true},
      {"short previous hist below 0", true, {70, -0.2, -kTiny, 100}, 0.5, 0.1, false},
      {"short hist exactly 0", true, {70, 0, 0.1, 100}, 0.5, 0.1, false},
      {"short hist just below 0", true, {70, -kTiny, 0.1, 100}, 0.5, 0.1, true},
      {"short conf below th", true, {70, -0.2, 0.1, 100}, std::nextafter(0.5, 0.0), 0.5, false},
      {"long signal on the short side", true, {30, 0.2, -0.1, 100}, 0.5, 0.1, false},
      {"short signal on the long side", false, {70, -0.2, 0.1, 100}, 0.5, 0.1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(entryRule(c.b, c.isShort, c.conf, c.th), c.opens) << c.name;
}

// The side component alone reaches 0.1 on every bar with the histogram on
// the trade's side, so a threshold of 0.1 accepts a bar that scores nothing
// else.
TEST(EntryRule, ThresholdOfOneTenthAcceptsEveryCrossing) {
  // At the RSI bound rcomp is 0. A subnormal histogram over a close of 1e6 makes hcomp and scomp
  // so small that they vanish when added to 0.1, so the score is exactly the side part.
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  const BarView longBar{40, kTiny, 0, 1e6};
  const BarView shortBar{60, -kTiny, 0, 1e6};
  for (const auto& [b, isShort] : {std::pair{longBar, false}, std::pair{shortBar, true}}) {
    const double conf = confidence(components(b, isShort));
    EXPECT_EQ(conf, 0.1);
    EXPECT_TRUE(entryRule(b, isShort, conf, 0.1));
    EXPECT_FALSE(entryRule(b, isShort, conf, std::nextafter(0.1, 1.0)));
  }
}

}  // namespace
}  // namespace tolvarent
