#include "tolvarent/audit/data_quality.h"

#include <chrono>
#include <set>
#include <string_view>
#include <utility>

#include "tolvarent/common/safe_text.h"
#include "tolvarent/exchange/candles.h"
#include "tolvarent/output/json_writer.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {
namespace {

// A candle no trade could have printed: its high below another of its
// prices, or its low above one.
bool impossible(const Candle& c) {
  return c.High < c.Low || c.High < c.Open || c.High < c.Close || c.Low > c.Open || c.Low > c.Close;
}

void countCandles(const std::vector<Candle>& c, const Interval& iv, DataQuality& q) {
  const int64_t step = std::chrono::milliseconds(iv.length).count();
  q.Candles = static_cast<int64_t>(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    // A bar without trades is flat by nature; counted apart, the flat bars
    // are those that traded at one price only.
    if (c[i].Volume == 0) {
      q.ZeroVolumeBars++;
    } else if (c[i].High == c[i].Low) {
      q.FlatBars++;
    }
    if (impossible(c[i])) q.ImpossibleBars++;
    if (c[i].Volume < 0) q.BadVolumes++;
    if (i == 0) continue;
    const int64_t apart = c[i].OpenTime - c[i - 1].OpenTime;
    if (apart == 0) {
      q.Duplicates++;
    } else if (apart > step) {
      q.Gaps += (apart - 1) / step;  // the open times of whole bars between the two
    }
  }
}

// Runs every setting under both readings of an ambiguous bar.
void countAmbiguity(const std::vector<Candle>& c, bool formingLast, DataQuality& q) {
  const PreparedSeries series(c);
  const auto last = static_cast<int64_t>(c.size()) - 1;
  std::set<int64_t> ambiguous;
  for (std::string_view strategy : kStrategies) {
    for (double th : kThresholds) {
      const SimResult kind = simulatePrepared(series, strategy, th);
      const SimResult strict = simulateUnder(series, strategy, th, FillRules{.stopFirst = true});
      for (std::size_t k = 0; k < kind.trades.size(); ++k) {
        const Trade& t = kind.trades[k];
        q.Trades++;
        if (formingLast && t.ExitIndex == last) q.FormingCloses++;
        if (t == strict.trades[k]) continue;
        q.AmbiguousCloses++;
        ambiguous.insert(t.ExitIndex);
      }
    }
  }
  q.AmbiguousBars = static_cast<int64_t>(ambiguous.size());
}

}  // namespace

DataQuality measureSeries(const std::string& inst, const Interval& iv,
                          const ArchivedSeries& series) {
  DataQuality q;
  q.InstID = inst;
  q.Interval = std::string(iv.label);
  q.FormingLast = series.formingLast;
  countCandles(series.candles, iv, q);
  q.BadVolumes += series.unreadVolumes;
  q.BeyondLimit = series.beyondLimit;
  if (!series.replyError.empty()) {
    q.Error = capText(series.replyError, kMaxErrorBytes);
    return q;
  }
  Result<std::vector<Candle>> enough = enoughCandles(series.candles);
  if (!enough) {
    q.Error = capText(enough.error().text, kMaxErrorBytes);
    return q;
  }
  countAmbiguity(series.candles, series.formingLast, q);
  return q;
}

std::string encodeLine(const DataQuality& q) {
  JsonObject o;
  o.string("inst_id", q.InstID)
      .string("interval", q.Interval)
      .integer("candles", q.Candles)
      .boolean("forming_last", q.FormingLast)
      .integer("gaps", q.Gaps)
      .integer("duplicates", q.Duplicates)
      .integer("flat_bars", q.FlatBars)
      .integer("zero_volume_bars", q.ZeroVolumeBars)
      .integer("ambiguous_bars", q.AmbiguousBars)
      .integer("trades", q.Trades)
      .integer("ambiguous_closes", q.AmbiguousCloses)
      .integer("forming_closes", q.FormingCloses)
      .integer("impossible_bars", q.ImpossibleBars)
      .integer("bad_volumes", q.BadVolumes)
      .integer("beyond_limit", q.BeyondLimit);
  if (!q.Error.empty()) o.string("error", q.Error);
  return std::move(o).done().value_or("") + "\n";
}

}  // namespace tolvarent
