#include "exchange-sim/generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "exchange-sim/prng.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent::exchange_sim {
namespace {

// What the grid does not say about its bars, in the grid's order: sized by
// the grid and checked against it below, so a bar added to or dropped from
// the grid does not compile until it is given its parameters here.
constexpr std::array<BarSize, kIntervals.size()> kBars{{
    {"1m", 60'000, 0.0012},
    {"3m", 180'000, 0.002},
    {"5m", 300'000, 0.0026},
    {"15m", 900'000, 0.0045},
    {"30m", 1'800'000, 0.0064},
    {"1H", 3'600'000, 0.009},
    {"2H", 7'200'000, 0.0127},
}};

constexpr bool barsFollowTheGrid() {
  for (std::size_t i = 0; i < kBars.size(); ++i) {
    if (kBars[i].code != kIntervals[i].bar || kBars[i].millis <= 0) return false;
  }
  return true;
}
static_assert(barsFollowTheGrid(), "kBars must give each bar code of kIntervals, in its order");

// Ordered so that the default handful of live instruments already spans the
// price magnitudes, from five digits before the point to five zeros after it.
constexpr std::array<PriceProfile, 15> kProfiles{{
    {"BTC", 65000, 1, "0.01", 0.01, 2, 0.7},
    {"ETH", 3400, 2, "0.1", 0.1, 1, 0.9},
    {"SOL", 150, 2, "1", 1, 0, 1.2},
    {"LINK", 17, 3, "1", 1, 0, 1.1},
    {"XRP", 0.52, 4, "100", 100, 0, 1.0},
    {"PEPE", 0.0000118, 10, "10000000", 10000000, 0, 1.6},
    {"DOGE", 0.16, 5, "1000", 1000, 0, 1.3},
    {"BNB", 600, 1, "0.01", 0.01, 2, 0.8},
    {"ADA", 0.45, 4, "100", 100, 0, 1.0},
    {"AVAX", 35, 2, "1", 1, 0, 1.2},
    {"SHIB", 0.000024, 9, "1000000", 1000000, 0, 1.4},
    {"TRX", 0.12, 5, "1000", 1000, 0, 0.6},
    {"LTC", 82, 2, "1", 1, 0, 0.9},
    {"DOT", 7.1, 3, "1", 1, 0, 1.1},
    {"FLOKI", 0.00018, 8, "100000", 100000, 0, 1.5},
}};

// Each fails the selection rule in exactly one way, or in the two ways a
// real listing of that kind does.
struct Decoy {
  std::string_view instId, state, settleCcy, ctType;
};
constexpr std::array<Decoy, 8> kDecoys{{
    {"LUNA-USDT-SWAP", "suspend", "USDT", "linear"},
    {"ZETA-USDT-SWAP", "preopen", "USDT", "linear"},
    {"APT-USDT-SWAP", "Live", "USDT", "linear"},
    {"ARB-USDT-SWAP", "live", "usdt", "linear"},
    {"BTC-USDC-SWAP", "live", "USDC", "linear"},
    {"BTC-USD-SWAP", "live", "BTC", "inverse"},
    {"ETH-USDT-240329", "live", "USDT", "linear"},
    {"OP-usdt-swap", "live", "USDT", "linear"},
}};

// Money the whole market of one instrument trades per minute, in quote
// currency; sets the scale of the volume columns.
constexpr double kQuotePerMinute = 400000;

std::string_view baseOf(std::string_view instId) { return instId.substr(0, instId.find('-')); }

// 10^n as an exact double (n <= 22).
double powerOfTen(int n) {
  double p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// The double nearest to x rounded to `decimals` places, at least one unit
// of the last place so a price never reaches zero.
double onGrid(double x, int decimals) {
  double scale = powerOfTen(decimals);
  return std::max(1.0, std::round(x * scale)) / scale;
}

std::string tickText(int decimals) {
  if (decimals == 0) return "1";
  return "0." + std::string(static_cast<std::size_t>(decimals - 1), '0') + "1";
}

std::string syntheticBase(int n) {
  std::string digits = std::to_string(n);
  return "SIM" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

ListedInstrument listed(std::string instId, std::string_view state, std::string_view settleCcy,
                        std::string_view ctType) {
  PriceProfile p = priceProfile(instId);
  std::string_view id = instId;
  std::string_view family = id.substr(0, id.rfind('-'));
  ListedInstrument out;
  out.uly = std::string(family);
  out.instId = std::move(instId);
  out.state = state;
  out.settleCcy = settleCcy;
  out.ctType = ctType;
  out.instType = "SWAP";
  out.ctVal = p.ctVal;
  out.ctValCcy = baseOf(out.instId);
  out.lotSz = "1";
  out.tickSz = tickText(p.decimals);
  return out;
}

// Approximately standard normal, bounded to about +-3.46: the sum of four
// uniforms, centred and scaled to unit variance.
double roughlyNormal(Prng& rng) {
  double s = rng.uniform() + rng.uniform() + rng.uniform() + rng.uniform();
  return (s - 2.0) * 1.7320508075688772;
}

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

// The smallest k with k * length >= t (length > 0), for any sign of t.
std::int64_t firstPeriodFrom(std::int64_t t, std::int64_t length) {
  const std::int64_t q = t / length;
  return q * length < t ? q + 1 : q;
}

// The shared moves that land on the bar [openTime, openTime + millis): one
// for every hour and every day that begins within it, each drawn from the
// seed and the period alone, so every instrument and bar size sees it.
double marketMoveOn(std::uint64_t seed, std::int64_t openTime, std::int64_t millis, double sd) {
  constexpr std::pair<std::string_view, std::int64_t> kPeriods[] = {{"market-hour", kHourMs},
                                                                    {"market-day", kDayMs}};
  double m = 0;
  for (const auto& [name, length] : kPeriods) {
    const std::uint64_t stream = mixSeed(seed, hashText(name));
    for (std::int64_t k = firstPeriodFrom(openTime, length); k * length < openTime + millis; ++k) {
      Prng rng(mixSeed(stream, static_cast<std::uint64_t>(k)));
      m = m + sd * roughlyNormal(rng);
    }
  }
  return m;
}

enum class Mark { kPlain, kGap, kDuplicate, kFlat, kWide };

// The shortest walk (all duplicates, no gaps) still has room for every mark
// with a free bar after each.
static_assert(kMaxCandles - kMaxShapedBars - 2 >= 2 * 4 * kMaxShapedBars);

// The marks of a walk of `length` bars: shape's counts of each kind, in a
// seeded order, one in each of as many equal stretches of the bars between
// the oldest and the newest, at a seeded place short of the stretch's end,
// so that no two are side by side. Needs length - 2 >= 2 * (marks asked).
std::vector<Mark> marks(Prng& rng, const SeriesShape& shape, int length) {
  std::vector<Mark> kinds;
  kinds.insert(kinds.end(), static_cast<std::size_t>(shape.gaps), Mark::kGap);
  kinds.insert(kinds.end(), static_cast<std::size_t>(shape.duplicates), Mark::kDuplicate);
  kinds.insert(kinds.end(), static_cast<std::size_t>(shape.flatBars), Mark::kFlat);
  kinds.insert(kinds.end(), static_cast<std::size_t>(shape.wideBars), Mark::kWide);
  for (std::size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[rng.below(i)]);

  std::vector<Mark> out(static_cast<std::size_t>(length), Mark::kPlain);
  const std::int64_t slots = length - 2;
  const auto n = static_cast<std::int64_t>(kinds.size());
  for (std::int64_t k = 0; k < n; ++k) {
    std::int64_t from = 1 + k * slots / n;
    std::int64_t to = 1 + (k + 1) * slots / n;
    std::uint64_t at = rng.below(static_cast<std::uint64_t>(to - from - 1));
    out[static_cast<std::size_t>(from) + at] = kinds[static_cast<std::size_t>(k)];
  }
  return out;
}

// A bar in which nothing traded: the last price four times, no volume.
SimCandle flatBar(std::int64_t openTime, double price) {
  SimCandle c{};
  c.openTime = openTime;
  c.open = c.high = c.low = c.close = price;
  return c;
}

// The full walk, one bar per mark, oldest first, the newest opening at
// newestOpen; each marked bar made flat or wide (gaps and duplicates are
// made from the walk afterwards).
std::vector<SimCandle> walk(std::uint64_t seed, std::string_view instId, const BarSize& bar,
                            std::int64_t newestOpen, const SeriesShape& shape,
                            std::span<const Mark> marked) {
  const bool drift = shape.drift;
  const PriceProfile p = priceProfile(instId);
  Prng rng(mixSeed(mixSeed(seed, hashText(instId)), hashText(bar.code)));
  const double sigma = bar.sigma * p.volatility;
  const double minutes = static_cast<double>(bar.millis / 60'000);
  const double contractsPerMinute =
      std::max(1.0, std::round(kQuotePerMinute / (p.ctValAmount * p.level)));
  const auto length = static_cast<std::int64_t>(marked.size());

  double price = onGrid(p.level * (0.9 + 0.2 * rng.uniform()), p.decimals);
  double trend = 0;
  int regimeLeft = 0;
  std::vector<SimCandle> out;
  out.reserve(marked.size());
  for (std::int64_t i = 0; i < length; ++i) {
    const Mark mark = marked[static_cast<std::size_t>(i)];
    const std::int64_t openTime = newestOpen - (length - 1 - i) * bar.millis;
    if (mark == Mark::kFlat) {
      out.push_back(flatBar(openTime, price));
      continue;
    }
    // Drifting regimes give the indicators trends to find; the pull back
    // to the level keeps the price at its stated magnitude.
    if (drift) {
      if (regimeLeft == 0) {
        trend = sigma * (0.6 * rng.uniform() - 0.3);
        regimeLeft = 10 + static_cast<int>(rng.below(40));
      }
      --regimeLeft;
    }
    double z = roughlyNormal(rng);
    double move = sigma * z;
    if (drift) {
      double pull = 0.01 * ((p.level - price) / p.level);
      move = sigma * z + trend + pull;
    }
    if (shape.marketMove > 0) {
      move = move + marketMoveOn(seed, openTime, bar.millis, shape.marketMove);
    }

    SimCandle c{};
    c.openTime = openTime;
    c.open = price;
    c.close = onGrid(price * (1.0 + move), p.decimals);
    if (mark == Mark::kWide) {
      c.high = onGrid(std::max(c.open, c.close) * (1.0 + kWideWick), p.decimals);
      c.low = onGrid(std::min(c.open, c.close) * (1.0 - kWideWick), p.decimals);
    } else {
      c.high = onGrid(std::max(c.open, c.close) * (1.0 + sigma * 0.8 * rng.uniform()), p.decimals);
      c.low = onGrid(std::min(c.open, c.close) * (1.0 - sigma * 0.8 * rng.uniform()), p.decimals);
    }
    double activity = (0.4 + 1.2 * rng.uniform()) * (1.0 + 0.5 * std::fabs(z));
    c.volume = std::max(1.0, std::round(contractsPerMinute * minutes * activity));
    c.volCcy = onGrid(c.volume * p.ctValAmount, p.ctValDecimals);
    c.volCcyQuote = onGrid(c.volCcy * c.close, 2);
    out.push_back(c);
    price = c.close;
  }
  return out;
}

// The series as served, oldest first: kMaxCandles rows, the newest one
// unconfirmed. The walk is longer by the gaps and shorter by the
// duplicates, so that dropping the one and repeating the other leaves
// exactly kMaxCandles rows.
std::vector<SimCandle> series(std::uint64_t seed, std::string_view instId, const BarSize& bar,
                              std::int64_t newestOpen, const SeriesShape& shape) {
  Prng placer(
      mixSeed(mixSeed(mixSeed(seed, hashText(instId)), hashText(bar.code)), hashText("shape")));
  const std::vector<Mark> marked =
      marks(placer, shape, kMaxCandles + shape.gaps - shape.duplicates);
  const std::vector<SimCandle> walked = walk(seed, instId, bar, newestOpen, shape, marked);
  std::vector<SimCandle> out;
  out.reserve(kMaxCandles);
  for (std::size_t i = 0; i < walked.size(); ++i) {
    if (marked[i] == Mark::kGap) continue;
    out.push_back(walked[i]);
    if (marked[i] == Mark::kDuplicate) out.push_back(walked[i]);
  }
  for (SimCandle& c : out) c.confirmed = true;
  out.back().confirmed = false;
  return out;
}

}  // namespace

std::optional<BarSize> findBar(std::string_view code) {
  for (const BarSize& b : kBars) {
    if (b.code == code) return b;
  }
  return std::nullopt;
}

std::string barCodeList() {
  std::string out;
  for (const Interval& iv : kIntervals) {
    if (!out.empty()) out += ", ";
    out += iv.bar;
  }
  return out;
}

PriceProfile priceProfile(std::string_view instId) {
  std::string_view base = baseOf(instId);
  for (const PriceProfile& p : kProfiles) {
    if (p.base == base) return p;
  }
  return kProfiles[hashText(instId) % kProfiles.size()];
}

std::vector<ListedInstrument> instrumentList(std::uint64_t seed, int live,
                                             std::span<const std::string> extraLive) {
  std::vector<ListedInstrument> out;
  for (int i = 0; i < live; ++i) {
    std::string base = static_cast<std::size_t>(i) < kProfiles.size()
                           ? std::string(kProfiles[i].base)
                           : syntheticBase(i + 1 - static_cast<int>(kProfiles.size()));
    out.push_back(listed(base + "-USDT-SWAP", "live", "USDT", "linear"));
  }
  Prng rng(mixSeed(seed, hashText("instruments")));
  if (live > 0) out.push_back(out[rng.below(static_cast<std::uint64_t>(live))]);
  for (const std::string& id : extraLive) out.push_back(listed(id, "live", "USDT", "linear"));
  for (const Decoy& d : kDecoys) {
    out.push_back(listed(std::string(d.instId), d.state, d.settleCcy, d.ctType));
  }
  for (std::size_t i = out.size(); i > 1; --i) {
    std::swap(out[i - 1], out[rng.below(i)]);
  }
  return out;
}

std::vector<FundingRate> fundingHistory(std::uint64_t seed, std::string_view instId,
                                        std::int64_t nowMs, int count) {
  const std::uint64_t stream = mixSeed(mixSeed(seed, hashText(instId)), hashText("funding"));
  Prng levelRng(stream);
  const double level = 0.00002 + 0.00016 * levelRng.uniform();
  std::vector<FundingRate> out;
  const std::int64_t newest = nowMs / kFundingIntervalMs;
  for (std::int64_t k = newest;
       k >= 0 && static_cast<int>(out.size()) < std::clamp(count, 0, kMaxFundingRates); --k) {
    Prng rng(mixSeed(stream, static_cast<std::uint64_t>(k)));
    const double rate = std::round((level + 0.00004 * roughlyNormal(rng)) * 1e8) / 1e8;
    out.push_back({k * kFundingIntervalMs, rate});
  }
  return out;
}

std::vector<SimCandle> candleSeries(std::uint64_t seed, std::string_view instId, const BarSize& bar,
                                    std::int64_t nowMs, int count, const SeriesShape& shape) {
  std::int64_t newestOpen = nowMs / bar.millis * bar.millis;
  std::vector<SimCandle> all = series(seed, instId, bar, newestOpen, shape);
  std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, kMaxCandles));
  return {all.rbegin(), all.rbegin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace tolvarent::exchange_sim
