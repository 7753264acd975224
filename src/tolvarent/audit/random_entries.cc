#include "tolvarent/audit/random_entries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "tolvarent/exchange/candles.h"
#include "tolvarent/output/json_writer.h"
#include "tolvarent/sim/entry.h"

namespace tolvarent {
namespace {

// Uniform in [0, n) for n > 0, without the bias of a plain remainder: the
// draws below 2^64 mod n are drawn again.
uint64_t below(std::mt19937_64& rng, uint64_t n) {
  const uint64_t biased = (0 - n) % n;
  for (;;) {
    const uint64_t r = rng();
    if (r >= biased) return r % n;
  }
}

// The words of a text for a seed sequence, ended by a value no byte has, so
// that where one text ends and the next begins is part of the seed.
void addText(std::vector<uint32_t>& words, std::string_view text) {
  for (unsigned char ch : text) words.push_back(ch);
  words.push_back(0x100);
}

void addBits(std::vector<uint32_t>& words, uint64_t bits) {
  words.push_back(static_cast<uint32_t>(bits));
  words.push_back(static_cast<uint32_t>(bits >> 32));
}

double meanROI(const std::vector<Trade>& trades) {
  double sum = 0;
  for (const Trade& t : trades) sum += t.RealizedROI;
  return sum / static_cast<double>(trades.size());
}

RandomEntries measureSetting(const std::string& inst, const Interval& iv, std::string_view strategy,
                             double th, const std::vector<Trade>& own,
                             const std::vector<Trade>& possible,
                             const RandomEntryOptions& options) {
  RandomEntries r;
  r.InstID = inst;
  r.Interval = std::string(iv.label);
  r.Strategy = std::string(strategy);
  r.Threshold = th;
  r.Trades = static_cast<int64_t>(own.size());
  r.Schedules = options.schedules;
  r.Seed = options.seed;
  std::mt19937_64 rng = scheduleGenerator(options.seed, inst, iv.label, strategy, th);
  const std::vector<Trade> candidates = entryCandidates(possible, own);
  r.EntryBars = static_cast<int64_t>(candidates.size());
  std::vector<double> means;
  means.reserve(static_cast<size_t>(options.schedules));
  for (int64_t k = 0; k < options.schedules; ++k) {
    means.push_back(meanROI(randomSchedule(candidates, r.Trades, rng)));
  }
  double sum = 0;
  for (double m : means) sum += m;
  r.MeanROI = sum / static_cast<double>(means.size());
  if (means.size() > 1) {
    double squares = 0;
    for (double m : means) squares += (m - r.MeanROI) * (m - r.MeanROI);
    r.SpreadROI = std::sqrt(squares / static_cast<double>(means.size() - 1));
  }
  return r;
}

}  // namespace

std::vector<Trade> possibleTrades(const PreparedSeries& s, bool isShort) {
  std::vector<Trade> out;
  for (size_t bar = 0; bar < s.candles().size(); ++bar) {
    if (std::optional<Trade> t = tradeOpenedAt(s, isShort, bar, FillRules{})) {
      out.push_back(std::move(*t));
    }
  }
  return out;
}

std::vector<Trade> entryCandidates(const std::vector<Trade>& possible,
                                   const std::vector<Trade>& own) {
  std::vector<Trade> out;
  if (own.empty()) return out;
  for (const Trade& p : possible) {
    if (p.EntryIndex >= own.front().EntryIndex) out.push_back(p);
  }
  return out;
}

std::vector<Trade> randomSchedule(const std::vector<Trade>& candidates, int64_t count,
                                  std::mt19937_64& rng) {
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t n = std::min(order.size(), static_cast<size_t>(std::max<int64_t>(count, 0)));
  // A partial shuffle: the first n places get n distinct draws.
  for (size_t i = 0; i < n; ++i) std::swap(order[i], order[i + below(rng, order.size() - i)]);
  order.resize(n);
  std::sort(order.begin(), order.end());
  std::vector<Trade> out;
  out.reserve(n);
  for (size_t i : order) out.push_back(candidates[i]);
  return out;
}

std::mt19937_64 scheduleGenerator(int64_t seed, std::string_view inst, std::string_view interval,
                                  std::string_view strategy, double threshold) {
  std::vector<uint32_t> words;
  addBits(words, static_cast<uint64_t>(seed));
  addText(words, inst);
  addText(words, interval);
  addText(words, strategy);
  addBits(words, std::bit_cast<uint64_t>(threshold));
  std::seed_seq seq(words.begin(), words.end());
  return std::mt19937_64(seq);
}

std::vector<RandomEntries> measureRandomEntries(const std::string& inst, const Interval& iv,
                                                const ArchivedSeries& series,
                                                const RandomEntryOptions& options) {
  std::vector<RandomEntries> out;
  if (!series.replyError.empty() || !enoughCandles(series.candles)) return out;
  const PreparedSeries s(series.candles);
  for (std::string_view strategy : kStrategies) {
    const std::vector<Trade> possible = possibleTrades(s, tradesShort(strategy));
    for (double th : kThresholds) {
      const std::vector<Trade> own = simulatePrepared(s, strategy, th).trades;
      if (own.empty()) continue;
      out.push_back(measureSetting(inst, iv, strategy, th, own, possible, options));
    }
  }
  return out;
}

std::string encodeLine(const RandomEntries& r) {
  JsonObject o;
  o.string("inst_id", r.InstID)
      .string("interval", r.Interval)
      .string("strategy", r.Strategy)
      .number("threshold", r.Threshold)
      .integer("trades", r.Trades)
      .integer("schedules", r.Schedules)
      .integer("seed", r.Seed)
      .integer("entry_bars", r.EntryBars)
      .number("random_mean_roi_pct", r.MeanROI)
      .number("random_spread_roi_pct", r.SpreadROI);
  return std::move(o).done().value_or("") + "\n";
}

}  // namespace tolvarent
