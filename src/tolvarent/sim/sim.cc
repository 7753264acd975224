#include "tolvarent/sim/sim.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "tolvarent/sim/entry.h"
#include "tolvarent/sim/position.h"

namespace tolvarent {
namespace {

constexpr size_t kMinCandles = 80;
// Bars before this only feed the indicators: from here on the RSI, the
// signal, the histogram and the previous bar's histogram all hold numbers.
constexpr size_t kFirstBar = 35;
constexpr size_t kCrossingsReserve = 16;

// The indicator values of bar i (i >= 1) that the entry side reads.
BarView barAt(const PreparedSeries& s, size_t i) {
  return {s.rsis()[i], s.hist()[i], s.hist()[i - 1], s.candles()[i].Close};
}

// A bar is used only where the RSI, the signal, the histogram and the
// previous bar's histogram all hold numbers.
bool usable(const PreparedSeries& s, size_t i) {
  const BarView b = barAt(s, i);
  return !std::isnan(b.rsi) && !std::isnan(b.hist) && !std::isnan(b.prevHist) &&
         !std::isnan(s.sig()[i]);
}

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

// Carries `open`, opened at the close of bar `from`, through every usable
// bar after it until it closes. Returns the first bar the scan may open
// again on: the one after the closing bar, or past the end when it is still
// open there (and then dropped).
// `held`, when given, gets each bar it was carried through.
size_t carry(const PreparedSeries& s, RunState& run, pos& open, size_t from,
             std::vector<HeldBar>* held = nullptr) {
  const size_t last = s.candles().size() - 1;
  for (size_t i = from + 1; i <= last; ++i) {
    if (!usable(s, i)) continue;
    const bool stillOpen = run.step(open, s.candles()[i], static_cast<int64_t>(i), i == last);
    if (held) held->push_back({s.candles()[i].OpenTime, stillOpen ? open.remain : 0.0});
    if (!stillOpen) return i + 1;
  }
  return last + 1;
}

}  // namespace

PreparedSeries::PreparedSeries(const std::vector<Candle>& c) : c_(&c) {
  series closes(c.size());
  for (size_t i = 0; i < c.size(); ++i) closes[i] = c[i].Close;
  rsis_ = rsi(closes, 14);
  MACD m = macd(closes, 12, 26, 9);
  sig_ = std::move(m.sig);
  hist_ = std::move(m.hist);
  for (size_t i = kFirstBar; i < c.size(); ++i) {
    if (!usable(*this, i)) continue;
    const BarView b = barAt(*this, i);
    for (bool isShort : {false, true}) {
      if (!crossesOnSide(b, isShort)) continue;
      std::vector<Crossing>& out = isShort ? shortCrossings_ : longCrossings_;
      // A few crossings per side in 300 bars is usual: one allocation.
      if (out.empty()) out.reserve(kCrossingsReserve);
      out.push_back({i, confidence(components(b, isShort))});
    }
  }
}

SimResult simulate(const std::vector<Candle>& c, std::string_view strategy, double th) {
  if (c.size() < kMinCandles) return {};
  return simulatePrepared(PreparedSeries(c), strategy, th);
}

// A flat scan only stops at the bars where the side's crossing holds (the
// others cannot open a position); an open position goes through every usable
// bar after its entry bar.
SimResult simulatePrepared(const PreparedSeries& s, std::string_view strategy, double th) {
  return simulateUnder(s, strategy, th, FillRules{});
}

SimResult simulateUnder(const PreparedSeries& s, std::string_view strategy, double th,
                        const FillRules& rules) {
  const std::vector<Candle>& c = s.candles();
  if (c.size() < kMinCandles) return {};
  const bool isShort = tradesShort(strategy);
  const std::vector<PreparedSeries::Crossing>& crossings = s.crossings(isShort);

  RunState run(rules);
  size_t next = kFirstBar;  // the first bar not yet scanned
  for (const PreparedSeries::Crossing& x : crossings) {
    if (x.bar < next) continue;  // passed while a position was open
    const BarView b = barAt(s, x.bar);
    if (!entryRule(b, isShort, x.conf, th)) continue;
    pos open = openAt(c[x.bar], x.bar, b, isShort, x.conf);
    next = carry(s, run, open, x.bar);  // the closing bar opens nothing
  }
  return std::move(run).finish();
}

std::optional<Trade> tradeOpenedAt(const PreparedSeries& s, bool isShort, size_t bar,
                                   const FillRules& rules) {
  const std::vector<Candle>& c = s.candles();
  if (c.size() < kMinCandles || bar < kFirstBar || bar >= c.size() || !usable(s, bar)) {
    return std::nullopt;
  }
  const BarView b = barAt(s, bar);
  RunState run(rules);
  pos open = openAt(c[bar], bar, b, isShort, confidence(components(b, isShort)));
  carry(s, run, open, bar);
  if (run.trades().empty()) return std::nullopt;
  return run.trades().front();
}

std::vector<HeldBar> heldBars(const PreparedSeries& s, bool isShort, size_t bar,
                              const FillRules& rules) {
  const std::vector<Candle>& c = s.candles();
  if (c.size() < kMinCandles || bar < kFirstBar || bar >= c.size() || !usable(s, bar)) return {};
  const BarView b = barAt(s, bar);
  RunState run(rules);
  pos open = openAt(c[bar], bar, b, isShort, confidence(components(b, isShort)));
  std::vector<HeldBar> held;
  carry(s, run, open, bar, &held);
  return held;
}

}  // namespace tolvarent
