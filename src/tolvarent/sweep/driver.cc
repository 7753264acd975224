/*
 * Runs one sweep: runSweep checks the output paths, stamps the run, fetches the instrument list,
 * narrows it with selectSymbols, creates the result file and the optional trade file, and then
 * hands them to a Sweep. The Sweep walks every instrument, interval and (strategy, threshold)
 * setting, writes each record as soon as it is made, and adds its counts to the Summary it shares
 * with runSweep by reference. Files are created only after the instrument list has arrived, and
 * they are closed only after the summary has been printed. The exit status depends only on whether
 * the files or the summary produced any loss text.
 */
#include "tolvarent/sweep/driver.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "tolvarent/common/rounding.h"
#include "tolvarent/common/safe_text.h"
#include "tolvarent/output/output_file.h"
#include "tolvarent/output/records.h"
#include "tolvarent/sweep/record_stamp.h"
#include "tolvarent/sweep/run_stamp.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {
namespace {

// All three tests compare bytes exactly, so case counts: "Live" and "A-usdt-swap" are rejected,
// while the bare ten-byte "-USDT-SWAP" is accepted.
bool isLiveUsdtSwap(const Instrument& in) {
  static constexpr std::string_view kSuffix = "-USDT-SWAP";
  return in.State == "live" && in.SettleCcy == "USDT" && in.InstID.ends_with(kSuffix);
}

// Runs `f`; returns the text of an exception that escapes it, if any.
template <class F>
std::optional<std::string> exceptionFrom(F&& f) {
  // Both catch arms turn the exception into text, so the caller always has a message for the error
  // row, even for a throw that is not derived from std::exception.
  try {
    f();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

// The state of one run once its files are open.
class Sweep {
 public:
  Sweep(DriverEnv& env, OutputFile& results, OutputFile* trades, Summary& sum)
      : env_(env), results_(results), trades_(trades), sum_(sum) {}

  // `ordinal` counts the instruments of the run from 1, for the watcher.
  void instrument(CandleSource& source, const std::string& sym, int64_t ordinal) {
    for (const Interval& iv : kIntervals) {
      env_.progress.downloadStarted(ordinal, sym, iv.label);
      download(source, sym, iv);
    }
  }

 private:
  // One download and its combinations, one per setting. An exception on the
  // way ends the download as a failed one: the combinations already written
  // stay, and stay counted, so the summary matches the file.
  void download(CandleSource& source, const std::string& sym, const Interval& iv) {
    // This stays false when the fetch returned an error or threw before any candles arrived; it
    // decides both the progress outcome and whether to pause.
    bool fetched = false;
    std::optional<std::string> thrown = exceptionFrom([&] {
      auto candles = source.fetch(sym, std::string(iv.bar), kCandleLimit);
      if (!candles) {
        failedDownload(sym, iv, candles.error().text);
        // This return leaves only the lambda, so thrown stays empty and no second error row
        // follows the one just written.
        return;
      }
      fetched = true;
      // The indicators are derived once here and shared read-only by every setting below.
      const PreparedSeries series(*candles);
      for (std::string_view strategy : kStrategies) {
        for (double th : kThresholds) combination(sym, iv, series, strategy, th);
      }
    });
    // When a combination throws, the combinations written before it stay, and this error row
    // follows them in the file.
    if (thrown) failedDownload(sym, iv, "internal error: " + *thrown);
    env_.progress.downloadFinished(!fetched || thrown);
    // The pause follows every download whose candles arrived, including one that broke off in a
    // combination; a download whose fetch failed or threw is not paced.
    if (fetched) env_.sleep.sleepFor(kPauseAfterDownload);
  }

  // The stamp holds only run time, host, symbol and interval label; the encoder adds strategy and
  // threshold for combination rows.
  RecordStamp stamp(const std::string& sym, const Interval& iv) const {
    return {sum_.RunAt, sum_.Host, sym, iv.label};
  }

  void failedDownload(const std::string& sym, const Interval& iv, const std::string& error) {
    Row row = stampedRow(stamp(sym, iv));
    // The error text can come from the exchange, so it is bounded to kMaxErrorBytes before it is
    // encoded.
    row.Error = capText(error, kMaxErrorBytes);
    std::optional<std::string> line = encodeLine(row);
    // The download counts as failed even when its error row cannot be encoded; results_.write
    // receives the empty optional and accounts for it as a lost record.
    sum_.Failed++;
    results_.write(line);
  }

  // Writing and counting come last, after everything that may throw
  // (simulation, encoding), so a combination is written and counted whole or
  // not at all.
  void combination(const std::string& sym, const Interval& iv, const PreparedSeries& series,
                   std::string_view strategy, double th) {
    // Simulation runs before any write, so an exception here leaves nothing of this combination in
    // either file or in the counts.
    SimResult r = env_.simulate(series, strategy, th);
    const CombinationLines lines =
        encodeCombination(stamp(sym, iv), strategy, th,
                          static_cast<int64_t>(series.candles().size()), r, trades_ != nullptr);
    results_.write(lines.row);
    for (const std::optional<std::string>& line : lines.trades) trades_->write(line);
    // A combination is counted even when its encoded row was empty and so not written; the loss
    // shows up in the file's loss report instead.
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

// On failure this clears the progress display before writing to env.err, escapes the disk's text
// and returns null. On success the OutputFile's name becomes, for example, result file "r.jsonl",
// which is the prefix its loss report uses.
std::unique_ptr<OutputFile> createOrReport(DriverEnv& env, const std::string& what,
                                           const std::string& path) {
  auto sink = env.disk.create(path);
  if (!sink) {
    env.progress.clear();
    env.err << "tolvarent: cannot create " << what << ": " << escapeHidden(sink.error().text)
            << "\n";
    return nullptr;
  }
  return std::make_unique<OutputFile>(what + " " + quote(path), std::move(*sink));
}

// Prints the summary; returns the loss report's line when it did not reach
// standard output.
std::string printSummary(const Summary& sum, Sink& out) {
  std::optional<std::string> text = encodeIndented(sum);
  // The line is written even when encoding failed, so standard output then receives a lone "\n".
  Result<void> written = out.write(text.value_or("") + "\n");
  // A non-finite number is checked before the write error, so it wins when both occur.
  if (!text) return "tolvarent: summary not printed: it holds a number that is not finite\n";
  if (!written) return "tolvarent: summary not printed: " + written.error().text + "\n";
  return "";
}

}  // namespace

// Positions are counted over the whole input list, before filtering. With shards 3 and shard 1,
// positions 1, 4, 7 and 10 are kept if they qualify. A shards value below 2 turns sharding off and
// ignores shard, and a shard outside 0..shards-1 keeps nothing. Duplicates are kept.
std::vector<std::string> selectSymbols(const std::vector<Instrument>& insts, int64_t shard,
                                       int64_t shards, int64_t maxSymbols) {
  std::vector<std::string> symbols;
  for (size_t i = 0; i < insts.size(); i++) {
    if (!isLiveUsdtSwap(insts[i])) continue;
    if (shards >= 2 && static_cast<int64_t>(i % static_cast<uint64_t>(shards)) != shard) continue;
    symbols.push_back(insts[i].InstID);
  }
  std::sort(symbols.begin(), symbols.end());  // std::string compares bytes, no locale
  // The cap applies after sorting, so it keeps the byte-wise smallest ids; a maxSymbols of zero or
  // less means no cap.
  if (maxSymbols > 0 && static_cast<uint64_t>(maxSymbols) < symbols.size()) {
    symbols.resize(static_cast<size_t>(maxSymbols));
  }
  return symbols;
}

int runSweep(const Options& opts, DriverEnv& env) {
  // This check comes before any clock, network or file access; disk.sameFile decides identity, so
  // two different spellings of one file are also refused.
  if (!opts.tradesOut.empty() && env.disk.sameFile(opts.out, opts.tradesOut)) {
    env.err << "tolvarent: -out " << quote(opts.out) << " and -trades-out " << quote(opts.tradesOut)
            << " name the same file; give each a path of its own\n";
    return 2;
  }
  std::string host = env.host.get();
  std::string runAt = formatRunStamp(env.clock.now());

  env.progress.listing();
  auto insts = env.market.instruments();
  if (!insts) {
    // The progress display is cleared first so the error line does not mix with it on the
    // terminal.
    env.progress.clear();
    env.err << "fetch instruments failed: " << escapeHidden(insts.error().text) << "\n";
    return 2;
  }
  std::vector<std::string> symbols =
      selectSymbols(*insts, opts.shard, opts.shards, opts.maxSymbols);

  // The result file is created before the trade file, so a trade file that cannot be created
  // leaves a freshly created, empty result file behind.
  auto results = createOrReport(env, "result file", opts.out);
  if (!results) return 2;
  std::unique_ptr<OutputFile> trades;
  if (!opts.tradesOut.empty()) {
    trades = createOrReport(env, "trade file", opts.tradesOut);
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
  // The total announced is the number of downloads: symbols times intervals.
  env.progress.sweepStarted(sum.Symbols, sum.Symbols * static_cast<int64_t>(kIntervals.size()));
  for (size_t i = 0; i < symbols.size(); ++i) {
    sweep.instrument(*source, symbols[i], static_cast<int64_t>(i) + 1);
  }

  // Rounding is applied once to the total, not to each combination.
  sum.RealizedROI = round2(sum.RealizedROI);
  env.progress.clear();
  // The summary is printed before the files are closed, so close errors reach env.err only through
  // the loss report below.
  std::string summaryLoss = printSummary(sum, env.out);
  if (trades) trades->close();
  results->close();
  // The losses are reported in a fixed order: result file, trade file, then summary.
  std::string losses = results->lossReport() + (trades ? trades->lossReport() : "") + summaryLoss;
  env.err << losses << std::flush;
  return losses.empty() ? 0 : 1;
}

}  // namespace tolvarent
