#include "tolvarent/audit/audit.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "tolvarent/audit/archive_series.h"
#include "tolvarent/audit/data_quality.h"
#include "tolvarent/common/safe_text.h"
#include "tolvarent/exchange/candles.h"
#include "tolvarent/output/output_file.h"
#include "tolvarent/sweep/driver.h"
#include "tolvarent/sweep/options.h"

namespace tolvarent {
namespace {

// (instrument, bar code) -> its archived series.
using SeriesStore = std::map<std::pair<std::string, std::string>, ArchivedSeries>;

class ArchiveCandles final : public CandleSource {
 public:
  ArchiveCandles(const SeriesStore& store, bool closed) : store_(store), closed_(closed) {}

  // The driver asks only for the instruments of the list it was given, at
  // the bar sizes of the grid: all in the store.
  Result<std::vector<Candle>> fetch(const std::string& inst, const std::string& bar,
                                    int64_t limit) override {
    (void)limit;  // the store holds the program's requests, at its limit
    const ArchivedSeries& s = store_.at({inst, bar});
    if (!s.replyError.empty()) return fail(s.replyError);
    return enoughCandles(closed_ ? s.closed : s.candles);
  }

 private:
  const SeriesStore& store_;
  bool closed_;
};

// The archive's instruments, listed as the exchange would list live USDT
// swaps, so that the driver selects them as it selected them for the run.
class ArchiveMarket final : public Market {
 public:
  ArchiveMarket(const std::vector<Instrument>& list, const SeriesStore& store, bool closed)
      : list_(list), store_(store), closed_(closed) {}
  Result<std::vector<Instrument>> instruments() override { return list_; }
  std::unique_ptr<CandleSource> openCandles() override {
    return std::make_unique<ArchiveCandles>(store_, closed_);
  }

 private:
  const std::vector<Instrument>& list_;
  const SeriesStore& store_;
  bool closed_;
};

// One run stamp for every file of the audit.
class OneInstant final : public Clock {
 public:
  explicit OneInstant(std::chrono::system_clock::time_point t) : t_(t) {}
  std::chrono::system_clock::time_point now() override { return t_; }

 private:
  std::chrono::system_clock::time_point t_;
};

// The driver's summary of each run is not one of the audit's files.
class Discard final : public Sink {
 public:
  Result<void> write(std::string_view) override { return {}; }
  Result<void> close() override { return {}; }
};

std::string pathIn(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// One rule set's sweep; false when it did not write everything.
bool sweepUnder(const RuleSet& rules, const std::vector<Instrument>& list, const SeriesStore& store,
                const std::string& outDir, Clock& clock, AuditEnv& env, Disk& disk) {
  ArchiveMarket market(list, store, rules.closedCandles);
  const FillRules fill = rules.fill;
  SimulateFn simulate = [fill](const PreparedSeries& s, std::string_view strategy, double th) {
    return simulateUnder(s, strategy, th, fill);
  };
  NoPause noPause;
  RunProgress quiet;
  Discard summary;
  std::ostringstream messages;
  DriverEnv driverEnv{market, simulate, clock, env.host, noPause, quiet, disk, summary, messages};
  Options opts;
  opts.out = pathIn(outDir, std::string(rules.name) + ".jsonl");
  opts.tradesOut = pathIn(outDir, std::string(rules.name) + "_trades.jsonl");
  const int status = runSweep(opts, driverEnv);
  env.err << messages.str();
  return status == 0;
}

bool writeDataQuality(const std::vector<std::string>& symbols, const SeriesStore& store,
                      const std::string& outDir, Disk& disk, std::ostream& err) {
  const std::string path = pathIn(outDir, kDataQualityFile);
  Result<std::unique_ptr<Sink>> sink = disk.create(path);
  if (!sink) {
    err << "tolvarent-audit: cannot create " << path << ": " << sink.error().text << "\n";
    return false;
  }
  OutputFile file("data-quality file \"" + path + "\"", std::move(*sink));
  for (const std::string& inst : symbols) {
    for (const Interval& iv : kIntervals) {
      const ArchivedSeries& s = store.at({inst, std::string(iv.bar)});
      file.write(encodeLine(measureSeries(inst, iv, s)));
    }
  }
  file.close();
  err << file.lossReport();
  return file.lossReport().empty();
}

bool writeRandomEntries(const std::vector<std::string>& symbols, const SeriesStore& store,
                        const RandomEntryOptions& options, const std::string& outDir, Disk& disk,
                        std::ostream& err) {
  const std::string path = pathIn(outDir, kRandomEntriesFile);
  Result<std::unique_ptr<Sink>> sink = disk.create(path);
  if (!sink) {
    err << "tolvarent-audit: cannot create " << path << ": " << sink.error().text << "\n";
    return false;
  }
  OutputFile file("random-entries file \"" + path + "\"", std::move(*sink));
  for (const std::string& inst : symbols) {
    for (const Interval& iv : kIntervals) {
      const ArchivedSeries& s = store.at({inst, std::string(iv.bar)});
      for (const RandomEntries& r : measureRandomEntries(inst, iv, s, options)) {
        file.write(encodeLine(r));
      }
    }
  }
  file.close();
  err << file.lossReport();
  return file.lossReport().empty();
}

}  // namespace

int runAudit(const Archive& archive, const std::string& outDir, AuditEnv& env,
             const RandomEntryOptions& random) {
  const std::vector<std::string> replied = archivedInstruments(archive);
  std::vector<Instrument> list;
  if (auto listed = archivedInstrumentList(archive)) {
    if (!*listed) {
      env.err << "tolvarent-audit: the archive's instrument list failed: "
              << escapeHidden(listed->error().text) << "\n";
      return 1;
    }
    // As the run listed them, twice where listed twice, less those it did
    // not download (a cap, for one).
    for (const Instrument& in : **listed) {
      if (std::binary_search(replied.begin(), replied.end(), in.InstID)) list.push_back(in);
    }
  } else {
    for (const std::string& inst : replied)
      list.push_back(Instrument{inst, "live", "USDT", "linear"});
  }
  std::vector<std::string> symbols = selectSymbols(list, 0, 1, 0);
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  if (symbols.empty()) {
    env.err << "tolvarent-audit: the archive holds no candle reply of the program's requests\n";
    return 1;
  }
  SeriesStore store;
  for (const std::string& inst : symbols) {
    for (const Interval& iv : kIntervals) {
      store.emplace(std::pair{inst, std::string(iv.bar)}, readSeries(archive, inst, iv));
    }
  }

  OneInstant stamp(env.clock.now());
  StagingDisk staging(env.disk, env.mover);
  std::vector<std::string> outputs{pathIn(outDir, kDataQualityFile),
                                   pathIn(outDir, kRandomEntriesFile)};
  for (const RuleSet& rules : kRuleSets) {
    outputs.push_back(pathIn(outDir, std::string(rules.name) + ".jsonl"));
    outputs.push_back(pathIn(outDir, std::string(rules.name) + "_trades.jsonl"));
  }
  if (Result<void> ready = staging.prepare(outputs); !ready) {
    env.err << "tolvarent-audit: " << escapeHidden(ready.error().text) << "; nothing was written\n";
    return 1;
  }
  bool whole = true;
  for (const RuleSet& rules : kRuleSets) {
    whole = whole && sweepUnder(rules, list, store, outDir, stamp, env, staging);
  }
  whole = whole && writeDataQuality(symbols, store, outDir, staging, env.err);
  whole = whole && writeRandomEntries(symbols, store, random, outDir, staging, env.err);
  if (!whole) {
    staging.discard();
    if (std::optional<std::string> failed = staging.failure()) {
      env.err << "tolvarent-audit: cannot write " << *failed << "\n";
    }
    env.err << "tolvarent-audit: no file of the audit was put in place\n";
    return 1;
  }
  if (Result<void> published = staging.publish(); !published) {
    staging.discard();
    env.err << "tolvarent-audit: " << published.error().text
            << "; the files renamed before it are in place, the others were removed\n";
    return 1;
  }
  return 0;
}

}  // namespace tolvarent
