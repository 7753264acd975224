#include "tolvarent/indicators/indicators.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tolvarent {
namespace {

constexpr double N = std::numeric_limits<double>::quiet_NaN();

std::string show(const series& s) {
  std::string out = "[";
  for (double x : s) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g ", x);
    out += buf;
  }
  return out + "]";
}

// Same length, NaN at the same indices, identical bits elsewhere (so +0 and
// -0 differ and no tolerance hides a rounding difference).
void expectBits(const series& got, const series& want) {
  ASSERT_EQ(got.size(), want.size()) << show(got);
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "index " << i << " of " << show(got);
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i]))
          << "index " << i << " of " << show(got) << " want " << show(want);
    }
  }
}

// First index holding a number, or -1 when the series is NaN throughout.
int64_t firstNumber(const series& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!std::isnan(s[i])) return static_cast<int64_t>(i);
  }
  return -1;
}

// NaN before index `first`, numbers from there on; -1 means NaN throughout.
bool numbersFrom(const series& s, int64_t first) {
  for (size_t i = 0; i < s.size(); ++i) {
    bool wantNaN = first < 0 || static_cast<int64_t>(i) < first;
    if (std::isnan(s[i]) != wantNaN) return false;
  }
  return true;
}

series ramp(size_t n) {
  series v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = 100 + static_cast<double>(i % 7) - static_cast<double>(i) * 0.25;
  return v;
}

struct Case {
  const char* name;
  series got;
  series want;
};

TEST(Indicators, WorkedExamples) {
  const Case cases[] = {
      {"rsi alternating", rsi({1, 2, 1, 2, 3}, 2), {N, N, 50, 75, 87.5}},
      {"rsi falling", rsi({5, 4, 3, 2, 1}, 2), {N, N, 0, 0, 0}},
      {"rsi flat", rsi({1, 1, 1, 1}, 2), {N, N, 100, 100}},
      {"rsi too short", rsi({1, 2}, 2), {N, N}},
      {"rsi one value", rsi({1, 2, 4}, 2), {N, N, 100}},
      {"ema", ema({1, 2, 3, 4, 5}, 3), {N, N, 2, 3, 4}},
      {"ema exact length", ema({1, 2, 3}, 3), {N, N, 2}},
      {"ema too short", ema({1, 2}, 3), {N, N}},
      {"ema period 1", ema({3, 1, 2}, 1), {3, 1, 2}},
      {"skip leading NaN", emaSkipNaN({N, N, 1, 2, 3, 4, N, 6}, 3), {N, N, N, N, 2, 3, N, N}},
      {"skip NaN in window", emaSkipNaN({N, N, 1, N, 3, 4, 5, 6}, 3), {N, N, N, N, N, N, N, N}},
      {"skip all NaN", emaSkipNaN({N, N, N}, 1), {N, N, N}},
      {"skip exact fit", emaSkipNaN({N, N, 1, 2, 3}, 3), {N, N, N, N, 2}},
      {"skip too few left", emaSkipNaN({N, N, N, 2, 3}, 3), {N, N, N, N, N}},
      {"skip without NaN", emaSkipNaN({1, 2, 3, 4, 5}, 3), {N, N, 2, 3, 4}},
      // The operand order shows in the last bit: the equal forms
      // prev + k*(v-prev) and 100*g/(g+l) give 4.254999999999999 and
      // 46.10038610038611.
      {"ema operand order",
       ema({5.05, 6.86, 8.1, 1.84, 1.26}, 3),
       {N, N, 6.669999999999999, 4.255, 2.7575}},
      {"rsi Wilder form",
       rsi({8.52, 4.89, 7.86, 1.02, 5.01}, 3),
       {N, N, N, 22.098214285714292, 46.1003861003861}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectBits(c.got, c.want);
  }
}

// Values of the simulator's indicators over a small saw-tooth, worked out
// independently with the same operation order.
TEST(Indicators, SimulatorPeriodsOverSawTooth) {
  const series v = ramp(40);
  const series r = rsi(v, 14);
  const MACD m = macd(v, 12, 26, 9);
  struct Pin {
    const char* name;
    double got, want;
  };
  const Pin pins[] = {
      {"rsi 14", r[14], 41.860465116279066},
      {"rsi 15", r[15], 43.96551724137932},
      {"rsi 39", r[39], 45.44090433024674},
      {"line 33", m.line[33], -1.5520403959260847},
      {"sig 33", m.sig[33], -1.6583256784051548},
      {"hist 33", m.hist[33], 0.1062852824790701},
      {"hist 39", m.hist[39], -0.0076895263237357625},
  };
  for (const auto& p : pins) {
    EXPECT_EQ(std::bit_cast<uint64_t>(p.got), std::bit_cast<uint64_t>(p.want)) << p.name;
  }
}

TEST(Indicators, EmptyInputGivesEmptySeries) {
  EXPECT_TRUE(rsi({}, 14).empty());
  EXPECT_TRUE(ema({}, 3).empty());
  EXPECT_TRUE(emaSkipNaN({}, 3).empty());
  MACD m = macd({}, 12, 26, 9);
  EXPECT_TRUE(m.line.empty());
  EXPECT_TRUE(m.sig.empty());
  EXPECT_TRUE(m.hist.empty());
}

TEST(Indicators, RsiValue) {
  EXPECT_EQ(rsiVal(5, 0), 100);
  EXPECT_EQ(rsiVal(0, 0), 100);
  EXPECT_EQ(rsiVal(N, 0), 100);
  EXPECT_EQ(rsiVal(3, -0.0), 100);
  EXPECT_EQ(rsiVal(0, 0.5), 0);
  EXPECT_EQ(rsiVal(0, 1e300), 0);
  EXPECT_EQ(rsiVal(1, 3), 25);
  EXPECT_TRUE(std::isnan(rsiVal(1, N)));
  EXPECT_TRUE(std::isnan(rsiVal(N, 1)));
}

TEST(Indicators, MonotonePricesGiveExactBounds) {
  series flat(20, 7.5), up(20), down(20);
  for (size_t i = 0; i < 20; ++i) {
    up[i] = 1 + 0.1 * static_cast<double>(i);
    down[i] = 10 - 0.1 * static_cast<double>(i);
  }
  for (const auto& [v, want] :
       {std::pair{flat, 100.0}, std::pair{up, 100.0}, std::pair{down, 0.0}}) {
    series r = rsi(v, 14);
    ASSERT_TRUE(numbersFrom(r, 14)) << show(r);
    for (size_t i = 14; i < r.size(); ++i) EXPECT_EQ(r[i], want) << i;
  }
}

// Where each series starts holding numbers, over inputs without NaN.
TEST(Indicators, WhereValuesStart) {
  struct StartCase {
    const char* name;
    size_t n;
    int64_t rsiFirst, emaFirst, lineFirst, sigFirst;  // -1: NaN throughout
  };
  // rsi(14), ema(12), macd(12, 26, 9)
  const StartCase cases[] = {
      {"14 prices", 14, -1, 11, -1, -1}, {"15 prices", 15, 14, 11, -1, -1},
      {"25 prices", 25, 14, 11, -1, -1}, {"26 prices", 26, 14, 11, 25, -1},
      {"33 prices", 33, 14, 11, 25, -1}, {"34 prices", 34, 14, 11, 25, 33},
      {"80 prices", 80, 14, 11, 25, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const series v = ramp(c.n);
    const series r = rsi(v, 14);
    const series e = ema(v, 12);
    const MACD m = macd(v, 12, 26, 9);
    for (const series* s : {&r, &e, &m.line, &m.sig, &m.hist}) ASSERT_EQ(s->size(), c.n);
    EXPECT_TRUE(numbersFrom(r, c.rsiFirst)) << show(r);
    EXPECT_TRUE(numbersFrom(e, c.emaFirst)) << show(e);
    EXPECT_TRUE(numbersFrom(m.line, c.lineFirst)) << show(m.line);
    EXPECT_TRUE(numbersFrom(m.sig, c.sigFirst)) << show(m.sig);
    EXPECT_TRUE(numbersFrom(m.hist, c.sigFirst)) << show(m.hist);
  }
}

TEST(Indicators, MacdAgreesWithItsParts) {
  const series v = ramp(60);
  const MACD m = macd(v, 12, 26, 9);
  const series ef = ema(v, 12), es = ema(v, 26);
  series line(v.size(), N), hist(v.size(), N);
  for (size_t i = 25; i < v.size(); ++i) line[i] = ef[i] - es[i];
  expectBits(m.line, line);
  const series sig = emaSkipNaN(line, 9);
  expectBits(m.sig, sig);
  for (size_t i = 33; i < v.size(); ++i) hist[i] = line[i] - sig[i];
  expectBits(m.hist, hist);
  // Without NaN inputs the two EMAs are the same series.
  expectBits(emaSkipNaN(v, 12), ef);
}

TEST(Indicators, NaNPriceBlanksEverythingFromItsIndex) {
  series v = ramp(60);
  const series r0 = rsi(v, 14);
  const MACD m0 = macd(v, 12, 26, 9);
  const size_t j = 40;
  v[j] = N;
  const series r = rsi(v, 14);
  const series e = ema(v, 12);
  const MACD m = macd(v, 12, 26, 9);
  for (const series* s : {&r, &e, &m.line, &m.sig, &m.hist}) {
    for (size_t i = j; i < s->size(); ++i) EXPECT_TRUE(std::isnan((*s)[i])) << i;
  }
  series head(r0.begin(), r0.begin() + j), got(r.begin(), r.begin() + j);
  expectBits(got, head);
  head.assign(m0.hist.begin(), m0.hist.begin() + j);
  got.assign(m.hist.begin(), m.hist.begin() + j);
  expectBits(got, head);
}

TEST(Indicators, NaNBeforeFirstValueBlanksTheWholeSeries) {
  series v = ramp(40);
  v[3] = N;
  for (const series& s : {rsi(v, 14), ema(v, 12), macd(v, 12, 26, 9).hist}) {
    EXPECT_EQ(firstNumber(s), -1) << show(s);
  }
  // A NaN at index 14 is past the first EMA(12) value but reaches the RSI's
  // first value.
  v = ramp(40);
  v[14] = N;
  EXPECT_EQ(firstNumber(rsi(v, 14)), -1);
  const series e = ema(v, 12);
  EXPECT_EQ(firstNumber(e), 11);
  EXPECT_TRUE(std::isnan(e[14]));
}

TEST(Indicators, LeadingNaNShiftsEmaSkipNaN) {
  series v = {N, N, N, 4, 8, 6, 2, 10};
  const series tail(v.begin() + 3, v.end());
  const series want = ema(tail, 3);
  const series got = emaSkipNaN(v, 3);
  EXPECT_EQ(firstNumber(got), 3 + 3 - 1);
  expectBits(series(got.begin() + 3, got.end()), want);
}

TEST(Indicators, PeriodBelowOneGivesNoValues) {
  const series v = ramp(40);
  for (int64_t p : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(p);
    for (const series& s : {rsi(v, p), ema(v, p), emaSkipNaN(v, p)}) {
      ASSERT_EQ(s.size(), v.size());
      EXPECT_EQ(firstNumber(s), -1);
    }
    const MACD noFast = macd(v, p, 26, 9);
    EXPECT_EQ(firstNumber(noFast.line), -1);
    EXPECT_EQ(firstNumber(noFast.hist), -1);
    const MACD noSig = macd(v, 12, 26, p);
    EXPECT_EQ(firstNumber(noSig.line), 25);
    EXPECT_EQ(firstNumber(noSig.sig), -1);
    EXPECT_EQ(firstNumber(noSig.hist), -1);
  }
}

TEST(Indicators, HugePeriodGivesNoValues) {
  const series v = ramp(10);
  const int64_t huge = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(firstNumber(rsi(v, huge)), -1);
  EXPECT_EQ(firstNumber(ema(v, huge)), -1);
  EXPECT_EQ(firstNumber(emaSkipNaN(v, huge)), -1);
}

TEST(Indicators, InputIsNotModified) {
  const series v = {N, 1, 2, 3, 4, 5, 6, 7};
  series copy = v;
  (void)rsi(copy, 2);
  (void)emaSkipNaN(copy, 2);
  (void)macd(copy, 2, 3, 2);
  expectBits(copy, v);
}

}  // namespace
}  // namespace tolvarent
