#include "tolvarent/indicators/indicators.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace tolvarent {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

series allNaN(const series& like) { return series(like.size(), kNaN); }

// x when x > 0, +0 when x <= 0, NaN when x is NaN. std::max would let the
// number win over a NaN, which must not happen here.
double positivePart(double x) {
  if (std::isnan(x)) return x;
  return x > 0 ? x : 0.0;
}

// Shared tail of both EMAs: seeds out[seed] with the mean of the `period`
// inputs ending there, then runs the recurrence, optionally skipping NaN
// inputs. Requires period >= 1 and seed + 1 >= period.
void runEma(const series& vals, size_t period, size_t seed, bool skipNaN, series& out) {
  double sum = 0;
  for (size_t i = seed + 1 - period; i <= seed; ++i) sum = sum + vals[i];
  // The previous output stays in a register: reloading it from `out` would
  // put a store-to-load round trip into the recurrence's critical path.
  double prev = sum / static_cast<double>(period);
  out[seed] = prev;
  const double k = 2 / static_cast<double>(period + 1);
  const double keep = 1 - k;
  for (size_t i = seed + 1; i < vals.size(); ++i) {
    if (skipNaN && std::isnan(vals[i])) {
      // out[i] stays NaN, and the next output builds on it.
      prev = vals[i];
      continue;
    }
    prev = (vals[i] * k) + (keep * prev);
    out[i] = prev;
  }
}

// a[i] - b[i] where both are numbers, NaN elsewhere.
series differenceWhereBoth(const series& a, const series& b) {
  series out(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    out[i] = std::isnan(a[i]) || std::isnan(b[i]) ? kNaN : a[i] - b[i];
  }
  return out;
}

}  // namespace

double rsiVal(double g, double l) {
  if (l == 0) return 100;
  double rs = g / l;
  return 100 - (100 / (1 + rs));
}

series rsi(const series& v, int64_t period) {
  series out = allNaN(v);
  if (period < 1 || static_cast<uint64_t>(period) >= v.size()) return out;
  const size_t n = v.size();
  const size_t per = static_cast<size_t>(period);

  double gain = 0;
  double loss = 0;
  for (size_t i = 1; i <= per; ++i) {
    double d = v[i] - v[i - 1];
    if (d >= 0) {
      gain = gain + d;
    } else {
      loss = loss + (-d);
    }
  }
  const double p = static_cast<double>(per);
  double ag = gain / p;
  double al = loss / p;
  out[per] = rsiVal(ag, al);

  const double q = static_cast<double>(per - 1);
  for (size_t i = per + 1; i < n; ++i) {
    double d = v[i] - v[i - 1];
    ag = ((ag * q) + positivePart(d)) / p;
    al = ((al * q) + positivePart(-d)) / p;
    out[i] = rsiVal(ag, al);
  }
  return out;
}

series ema(const series& vals, int64_t period) {
  series out = allNaN(vals);
  if (period < 1 || static_cast<uint64_t>(period) > vals.size()) return out;
  const size_t per = static_cast<size_t>(period);
  runEma(vals, per, per - 1, false, out);
  return out;
}

series emaSkipNaN(const series& vals, int64_t period) {
  series out = allNaN(vals);
  if (period < 1) return out;
  size_t start = 0;
  while (start < vals.size() && std::isnan(vals[start])) ++start;
  if (start == vals.size()) return out;
  const size_t per = static_cast<size_t>(period);
  if (per > vals.size() - start) return out;
  runEma(vals, per, start + per - 1, true, out);
  return out;
}

MACD macd(const series& vals, int64_t fast, int64_t slow, int64_t sigp) {
  const series ef = ema(vals, fast);
  const series es = ema(vals, slow);
  MACD m;
  m.line = differenceWhereBoth(ef, es);
  m.sig = emaSkipNaN(m.line, sigp);
  m.hist = differenceWhereBoth(m.line, m.sig);
  return m;
}

}  // namespace tolvarent
