#include "tolvarent/sim/sim.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "tolvarent/sim/entry.h"
#include "tolvarent/sim/position.h"

namespace tolvarent {
namespace {

constexpr size_t kMinCandles = 80;
// Bars before this only feed the indicators: from here on the RSI, the
// signal, the histogram and the previous bar's histogram all hold numbers.
constexpr size_t kFirstBar = 35;

pos openAt(const Candle& bar, size_t i, const BarView& b, bool isShort, double conf) {
  pos p;
  p.side = isShort ? kShort : kLong;
  p.entryTime = bar.OpenTime;
  p.entryIdx = static_cast<int64_t>(i);
  p.entry = bar.Close;
  p.conf = conf;
  p.entryRSI = b.rsi;
  p.entryHist = b.hist;
  p.entrySlope = histSlope(b);
  return p;
}

}  // namespace

PreparedSeries::PreparedSeries(const std::vector<Candle>& c) : c_(&c) {
  series closes(c.size());
  for (size_t i = 0; i < c.size(); ++i) closes[i] = c[i].Close;
  rsis_ = rsi(closes, 14);
  MACD m = macd(closes, 12, 26, 9);
  sig_ = std::move(m.sig);
  hist_ = std::move(m.hist);
}

SimResult simulate(const std::vector<Candle>& c, std::string_view strategy, double th) {
  if (c.size() < kMinCandles) return {};
  return simulatePrepared(PreparedSeries(c), strategy, th);
}

SimResult simulatePrepared(const PreparedSeries& s, std::string_view strategy, double th) {
  const std::vector<Candle>& c = s.candles();
  if (c.size() < kMinCandles) return {};
  const series& rsis = s.rsis();
  const series& sig = s.sig();
  const series& hist = s.hist();
  const bool isShort = tradesShort(strategy);

  RunState run;
  std::optional<pos> open;
  const size_t last = c.size() - 1;
  for (size_t i = kFirstBar; i <= last; ++i) {
    const BarView b{rsis[i], hist[i], hist[i - 1], c[i].Close};
    if (std::isnan(b.rsi) || std::isnan(b.hist) || std::isnan(b.prevHist) || std::isnan(sig[i])) {
      continue;
    }
    if (open) {
      // The closing bar opens nothing; the next bar may.
      if (!run.step(*open, c[i], static_cast<int64_t>(i), i == last)) open.reset();
      continue;
    }
    // The score is pure and matters only where the side's crossing holds;
    // skipping it on the other flat bars changes no result and saves most
    // of the scan's divisions.
    if (!crossesOnSide(b, isShort)) continue;
    const double conf = confidence(components(b, isShort));
    if (entryRule(b, isShort, conf, th)) open = openAt(c[i], i, b, isShort, conf);
  }
  return std::move(run).finish();
}

}  // namespace tolvarent
