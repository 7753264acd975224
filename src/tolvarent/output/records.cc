#include "tolvarent/output/records.h"

#include <utility>

#include "tolvarent/output/json_writer.h"

namespace tolvarent {

namespace {

std::optional<std::string> withNewline(std::optional<std::string> text) {
  if (text) *text += '\n';
  return text;
}

JsonObject metricsObject(const Metrics& m) {
  JsonObject o;
  o.integer("trades", m.Trades)
      .integer("wins", m.Wins)
      .integer("losses", m.Losses)
      .number("win_rate", m.WinRate)
      .number("realized_roi_pct", m.RealizedROI)
      .number("max_drawdown_pct", m.MaxDrawdown);
  return o;
}

// The seven run fields that lead both a Row and a Trade, in that order.
template <class Record>
JsonObject& runFields(JsonObject& o, const Record& r) {
  return o.string("run_at", r.RunAt)
      .string("host", r.Host)
      .string("provider", r.Provider)
      .string("inst_id", r.InstID)
      .string("interval", r.Interval)
      .string("strategy", r.Strategy)
      .number("threshold", r.Threshold);
}

}  // namespace

std::optional<std::string> encodeLine(const Row& r) {
  JsonObject o;
  runFields(o, r).integer("candles", r.Candles).object("metrics", metricsObject(r.Metrics));
  if (!r.Error.empty()) o.string("error", r.Error);
  return withNewline(std::move(o).done());
}

std::optional<std::string> encodeLine(const Trade& t) {
  JsonObject o;
  runFields(o, t)
      .string("side", t.Side)
      .integer("entry_time", t.EntryTime)
      .integer("exit_time", t.ExitTime)
      .integer("entry_index", t.EntryIndex)
      .integer("exit_index", t.ExitIndex)
      .integer("hold_bars", t.HoldBars)
      .number("entry_price", t.EntryPrice)
      .number("exit_price", t.ExitPrice)
      .number("entry_rsi", t.EntryRSI)
      .number("entry_hist", t.EntryHist)
      .number("entry_hist_slope", t.EntrySlope)
      .number("confidence", t.Confidence)
      .number("mfe_roi_pct", t.MFE)
      .number("mae_roi_pct", t.MAE)
      .number("realized_roi_pct", t.RealizedROI)
      .integer("tp_hits", t.TPHits)
      .string("exit_reason", t.ExitReason);
  return withNewline(std::move(o).done());
}

std::optional<std::string> encodeIndented(const Summary& s) {
  JsonObject o(JsonObject::Style::kIndented);
  o.string("run_at", s.RunAt)
      .string("host", s.Host)
      .integer("shard", s.Shard)
      .integer("shards", s.Shards)
      .integer("symbols", s.Symbols)
      .integer("combos", s.Combos)
      .integer("failed", s.Failed)
      .integer("trades", s.Trades)
      .integer("wins", s.Wins)
      .integer("losses", s.Losses)
      .number("realized_roi_pct", s.RealizedROI)
      .string("output", s.Output);
  return std::move(o).done();
}

}  // namespace tolvarent
