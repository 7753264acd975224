/*
 * Runs one sweep. It fetches the instrument list, picks this worker's symbols, and creates the
 * result file and the optional trade file. Then, for each symbol, it downloads candles for every
 * interval and simulates every strategy at every threshold. Each combination writes one result
 * line, plus its trades when a trade file was requested, while a failed download writes one error
 * line instead. Sweep gathers the totals in a Summary it holds by reference, which is printed
 * indented on standard output at the end. The function returns 2 when the instrument list or a
 * file cannot be had, and 0 otherwise.
 */
#include "tolvarent/main/driver.h"

#include <algorithm>
#include <optional>

#include "tolvarent/common/rounding.h"
#include "tolvarent/main/output_file.h"
#include "tolvarent/main/records.h"
#include "tolvarent/main/run_stamp.h"
#include "tolvarent/main/sweep_tables.h"

namespace tolvarent {
namespace {

// All three tests are exact, case-sensitive matches. An instrument in another state or settling in
// another coin is dropped even if its ID ends in -USDT-SWAP.
bool isLiveUsdtSwap(const Instrument& in) {
  static constexpr std::string_view kSuffix = "-USDT-SWAP";
  return in.State == "live" && in.SettleCcy == "USDT" && in.InstID.ends_with(kSuffix);
}

// The state of one run once its files are open.
class Sweep {
 public:
  Sweep(DriverEnv& env, OutputFile& results, OutputFile* trades, Summary& sum)
      : env_(env), results_(results), trades_(trades), sum_(sum) {}

  // Works interval by interval in kIntervals order. A failed download writes its error row and
  // moves on without the pause. A good download is prepared once, shared by every strategy and
  // threshold, and followed by the pause.
  void instrument(CandleSource& source, const std::string& sym) {
    for (const Interval& iv : kIntervals) {
      auto candles = source.fetch(sym, std::string(iv.bar), kCandleLimit);
      if (!candles) {
        failedDownload(sym, iv, candles.error());
        continue;
      }
      const PreparedSeries series(*candles);
      for (std::string_view strategy : kStrategies) {
        for (double th : kThresholds) combination(sym, iv, series, strategy, th);
      }
      env_.sleep.sleepFor(kPauseAfterDownload);
    }
  }

 private:
  Row baseRow(const std::string& sym, const Interval& iv) const {
    Row row;
    row.RunAt = sum_.RunAt;
    row.Host = sum_.Host;
    row.InstID = sym;
    row.Interval = std::string(iv.label);
    return row;
  }

  void failedDownload(const std::string& sym, const Interval& iv, const Error& e) {
    sum_.Failed++;
    Row row = baseRow(sym, iv);
    row.Error = e.text;
    results_.write(encodeLine(row));
  }

  // Summary counts are added whether or not the lines reach the file, because write reports
  // nothing back. Each trade gets the row's stamp, host, symbol, interval, strategy and threshold
  // before it is encoded.
  void combination(const std::string& sym, const Interval& iv, const PreparedSeries& series,
                   std::string_view strategy, double th) {
    SimResult r = env_.simulate(series, strategy, th);
    Row row = baseRow(sym, iv);
    row.Strategy = std::string(strategy);
    row.Threshold = th;
    row.Candles = static_cast<int64_t>(series.candles().size());
    row.Metrics = r.metrics;
    results_.write(encodeLine(row));
    if (trades_) {
      for (Trade& t : r.trades) {
        t.RunAt = row.RunAt;
        t.Host = row.Host;
        t.Provider = kProvider;
        t.InstID = sym;
        t.Interval = row.Interval;
        t.Strategy = row.Strategy;
        t.Threshold = th;
        trades_->write(encodeLine(t));
      }
    }
    sum_.Combos++;
    sum_.Trades += r.metrics.Trades;
    sum_.Wins += r.metrics.Wins;
    sum_.Losses += r.metrics.Losses;
    sum_.RealizedROI += r.metrics.RealizedROI;
  }

  DriverEnv& env_;
  OutputFile& results_;
  OutputFile* trades_;
  Summary& sum_;
};

std::unique_ptr<OutputFile> createOrReport(const std::string& what, const std::string& path,
                                           std::ostream& err) {
  auto file = OutputFile::create(path);
  if (!file) {
    err << "tolvarent: cannot create " << what << ": " << file.error().text << "\n";
    return nullptr;
  }
  return std::move(*file);
}

void printSummary(const Summary& sum, std::ostream& out) {
  std::optional<std::string> text = encodeIndented(sum);
  out << text.value_or("") << "\n";
  out.flush();
}

}  // namespace

// Sharding goes by position in the full instrument list, before the filter: with shards=3 and
// shard=1, only positions 1, 4, 7 and so on can be kept. Sorting comes after, so truncating to
// maxSymbols keeps the first names in byte order. With shards below 2 every position is eligible,
// and a maxSymbols of 0 or less sets no limit.
std::vector<std::string> selectSymbols(const std::vector<Instrument>& insts, int64_t shard,
                                       int64_t shards, int64_t maxSymbols) {
  std::vector<std::string> symbols;
  for (size_t i = 0; i < insts.size(); i++) {
    if (!isLiveUsdtSwap(insts[i])) continue;
    if (shards >= 2 && static_cast<int64_t>(i % static_cast<uint64_t>(shards)) != shard) continue;
    symbols.push_back(insts[i].InstID);
  }
  std::sort(symbols.begin(), symbols.end());  // std::string compares bytes, no locale
  if (maxSymbols > 0 && static_cast<uint64_t>(maxSymbols) < symbols.size()) {
    symbols.resize(static_cast<size_t>(maxSymbols));
  }
  return symbols;
}

int runSweep(const Options& opts, DriverEnv& env) {
  std::string host = env.host.get();
  // Host and stamp are read once, so every line of this run and its summary carry the same values.
  std::string runAt = formatRunStamp(env.clock.now());

  auto insts = env.market.instruments();
  if (!insts) {
    env.err << "fetch instruments failed: " << insts.error().text << "\n";
    return 2;
  }
  std::vector<std::string> symbols =
      selectSymbols(*insts, opts.shard, opts.shards, opts.maxSymbols);

  // The result file is created only after the instrument list has arrived. When tradesOut is
  // empty, no trade file is made and the trades pointer stays null.
  auto results = createOrReport("result file", opts.out, env.err);
  if (!results) return 2;
  std::unique_ptr<OutputFile> trades;
  if (!opts.tradesOut.empty()) {
    trades = createOrReport("trade file", opts.tradesOut, env.err);
    if (!trades) return 2;
  }

  Summary sum;
  sum.RunAt = runAt;
  sum.Host = host;
  sum.Shard = opts.shard;
  sum.Shards = opts.shards;
  sum.Symbols = static_cast<int64_t>(symbols.size());
  sum.Output = opts.out;

  std::unique_ptr<CandleSource> source = env.market.openCandles();
  Sweep sweep(env, *results, trades.get(), sum);
  for (const std::string& sym : symbols) sweep.instrument(*source, sym);

  // ROI is summed unrounded over all combinations and rounded just once, here.
  sum.RealizedROI = round2(sum.RealizedROI);
  // The summary is written before either file is closed.
  printSummary(sum, env.out);
  if (trades) trades->close();
  results->close();
  return 0;
}

}  // namespace tolvarent
