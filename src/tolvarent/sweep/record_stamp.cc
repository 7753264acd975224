#include "tolvarent/sweep/record_stamp.h"

namespace tolvarent {

Row stampedRow(const RecordStamp& stamp) {
  Row row;
  row.RunAt = stamp.runAt;
  row.Host = stamp.host;
  row.InstID = stamp.inst;
  row.Interval = stamp.interval;
  return row;
}

CombinationLines encodeCombination(const RecordStamp& stamp, std::string_view strategy, double th,
                                   int64_t candles, SimResult& r, bool withTrades) {
  Row row = stampedRow(stamp);
  row.Strategy = std::string(strategy);
  row.Threshold = th;
  row.Candles = candles;
  row.Metrics = r.metrics;
  CombinationLines lines{encodeLine(row), {}};
  if (!withTrades) return lines;
  lines.trades.reserve(r.trades.size());
  for (Trade& t : r.trades) {
    t.RunAt = row.RunAt;
    t.Host = row.Host;
    t.Provider = kProvider;
    t.InstID = row.InstID;
    t.Interval = row.Interval;
    t.Strategy = row.Strategy;
    t.Threshold = th;
    lines.trades.push_back(encodeLine(t));
  }
  return lines;
}

}  // namespace tolvarent
