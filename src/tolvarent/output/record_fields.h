// The field list of each record that leaves the program, written once: names
// as in the output files, in the order they are written. The encoders and the
// tests' printers walk these lists, so a field added here reaches both.
//
// A visitor has text(name, std::string_view), integer(name, int64_t),
// number(name, double) and record(name, const Metrics&).
#pragma once

#include "tolvarent/common/types.h"
#include "tolvarent/output/records.h"

namespace tolvarent {

template <class Visitor>
void forEachField(const Metrics& m, Visitor& v) {
  v.integer("trades", m.Trades);
  v.integer("wins", m.Wins);
  v.integer("losses", m.Losses);
  v.number("win_rate", m.WinRate);
  v.number("realized_roi_pct", m.RealizedROI);
  v.number("max_drawdown_pct", m.MaxDrawdown);
}

// The seven run fields that lead both a Row and a Trade, in that order.
template <class Record, class Visitor>
void forEachRunField(const Record& r, Visitor& v) {
  v.text("run_at", r.RunAt);
  v.text("host", r.Host);
  v.text("provider", r.Provider);
  v.text("inst_id", r.InstID);
  v.text("interval", r.Interval);
  v.text("strategy", r.Strategy);
  v.number("threshold", r.Threshold);
}

// "error" is left out when empty.
template <class Visitor>
void forEachField(const Row& r, Visitor& v) {
  forEachRunField(r, v);
  v.integer("candles", r.Candles);
  v.record("metrics", r.Metrics);
  if (!r.Error.empty()) v.text("error", r.Error);
}

template <class Visitor>
void forEachField(const Trade& t, Visitor& v) {
  forEachRunField(t, v);
  v.text("side", t.Side);
  v.integer("entry_time", t.EntryTime);
  v.integer("exit_time", t.ExitTime);
  v.integer("entry_index", t.EntryIndex);
  v.integer("exit_index", t.ExitIndex);
  v.integer("hold_bars", t.HoldBars);
  v.number("entry_price", t.EntryPrice);
  v.number("exit_price", t.ExitPrice);
  v.number("entry_rsi", t.EntryRSI);
  v.number("entry_hist", t.EntryHist);
  v.number("entry_hist_slope", t.EntrySlope);
  v.number("confidence", t.Confidence);
  v.number("mfe_roi_pct", t.MFE);
  v.number("mae_roi_pct", t.MAE);
  v.number("realized_roi_pct", t.RealizedROI);
  v.integer("tp_hits", t.TPHits);
  v.text("exit_reason", t.ExitReason);
}

template <class Visitor>
void forEachField(const Summary& s, Visitor& v) {
  v.text("run_at", s.RunAt);
  v.text("host", s.Host);
  v.integer("shard", s.Shard);
  v.integer("shards", s.Shards);
  v.integer("symbols", s.Symbols);
  v.integer("combos", s.Combos);
  v.integer("failed", s.Failed);
  v.integer("trades", s.Trades);
  v.integer("wins", s.Wins);
  v.integer("losses", s.Losses);
  v.number("realized_roi_pct", s.RealizedROI);
  v.text("output", s.Output);
}

}  // namespace tolvarent
