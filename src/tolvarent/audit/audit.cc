#include "tolvarent/audit/audit.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "tolvarent/audit/archive_series.h"
#include "tolvarent/audit/data_quality.h"
#include "tolvarent/audit/funding.h"
#include "tolvarent/common/safe_text.h"
#include "tolvarent/exchange/candles.h"
#include "tolvarent/output/output_file.h"
#include "tolvarent/sim/entry.h"
#include "tolvarent/sweep/driver.h"
#include "tolvarent/sweep/options.h"

namespace tolvarent {
namespace {

// (instrument, bar code) -> its archived series.
using SeriesStore = std::map<std::pair<std::string, std::string>, ArchivedSeries>;

class ArchiveCandles final : public CandleSource {
 public:
  // `fetched`, when given, holds the instrument of the latest fetch: the
  // driver simulates each series it fetched before it fetches the next.
  ArchiveCandles(const SeriesStore& store, bool closed, std::string* fetched)
      : store_(store), closed_(closed), fetched_(fetched) {}

  // The driver asks only for the instruments of the list it was given, at
  // the bar sizes of the grid: all in the store.
  Result<std::vector<Candle>> fetch(const std::string& inst, const std::string& bar,
                                    int64_t limit) override {
    (void)limit;  // the store holds the program's requests, at its limit
    if (fetched_) *fetched_ = inst;
    const ArchivedSeries& s = store_.at({inst, bar});
    if (!s.replyError.empty()) return fail(s.replyError);
    return enoughCandles(closed_ ? s.closed : s.candles);
  }

 private:
  const SeriesStore& store_;
  bool closed_;
  std::string* fetched_;
};

// The archive's instruments, listed as the exchange would list live USDT
// swaps, so that the driver selects them as it selected them for the run.
class ArchiveMarket final : public Market {
 public:
  ArchiveMarket(const std::vector<Instrument>& list, const SeriesStore& store, bool closed,
                std::string* fetched)
      : list_(list), store_(store), closed_(closed), fetched_(fetched) {}
  Result<std::vector<Instrument>> instruments() override { return list_; }
  std::unique_ptr<CandleSource> openCandles() override {
    return std::make_unique<ArchiveCandles>(store_, closed_, fetched_);
  }

 private:
  const std::vector<Instrument>& list_;
  const SeriesStore& store_;
  bool closed_;
  std::string* fetched_;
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

// One sweep into outDir/NAME.jsonl and NAME_trades.jsonl; false when it did
// not write everything.
bool sweepInto(std::string_view name, ArchiveMarket& market, SimulateFn simulate,
               const std::string& outDir, Clock& clock, AuditEnv& env, Disk& disk) {
  NoPause noPause;
  RunProgress quiet;
  Discard summary;
  std::ostringstream messages;
  DriverEnv driverEnv{market, simulate, clock, env.host, noPause, quiet, disk, summary, messages};
  Options opts;
  opts.out = pathIn(outDir, std::string(name) + ".jsonl");
  opts.tradesOut = pathIn(outDir, std::string(name) + "_trades.jsonl");
  const int status = runSweep(opts, driverEnv);
  env.err << messages.str();
  return status == 0;
}

bool sweepUnder(const RuleSet& rules, const std::vector<Instrument>& list, const SeriesStore& store,
                const std::string& outDir, Clock& clock, AuditEnv& env, Disk& disk) {
  ArchiveMarket market(list, store, rules.closedCandles, nullptr);
  const FillRules fill = rules.fill;
  SimulateFn simulate = [fill](const PreparedSeries& s, std::string_view strategy, double th) {
    return simulateUnder(s, strategy, th, fill);
  };
  return sweepInto(rules.name, market, std::move(simulate), outDir, clock, env, disk);
}

using FundingStore = std::map<std::string, std::vector<FundingSettlement>>;

// What the funding of the archive comes to: every swept instrument's
// history, or why the set is left out.
struct FundingFound {
  FundingStore histories;
  std::string leftOut;  // empty when every instrument has its history
};

FundingFound findFunding(const Archive& archive, const std::vector<std::string>& symbols) {
  FundingFound found;
  std::vector<std::string> missing;
  for (const std::string& inst : symbols) {
    auto history = archivedFunding(archive, inst);
    if (!history) {
      missing.push_back(inst);
    } else if (!*history) {
      if (found.leftOut.empty()) found.leftOut = escapeHidden(history->error().text);
    } else {
      found.histories.emplace(inst, std::move(**history));
    }
  }
  if (!found.leftOut.empty()) return found;
  if (missing.size() == symbols.size()) {
    found.leftOut = "the archive holds no funding-rate history";
  } else if (!missing.empty()) {
    found.leftOut = "the archive holds no funding-rate history of " +
                    std::to_string(missing.size()) + " of the " + std::to_string(symbols.size()) +
                    " instruments (" + escapeHidden(missing.front()) + " first)";
  }
  return found;
}

// The program's rules with each trade charged its funding; `uncovered` and
// `paid` add up over the sweep, `trades` counts its trades.
struct FundingTally {
  // Per side: long first, then short.
  std::array<int64_t, 2> trades{};
  std::array<double, 2> paid{};
  int64_t uncovered = 0;
};

bool sweepWithFunding(const std::vector<Instrument>& list, const SeriesStore& store,
                      const FundingStore& funding, FundingTally& tally, const std::string& outDir,
                      Clock& clock, AuditEnv& env, Disk& disk) {
  std::string fetched;
  ArchiveMarket market(list, store, false, &fetched);
  SimulateFn simulate = [&](const PreparedSeries& s, std::string_view strategy, double th) {
    FundedResult r =
        withFunding(s, simulateUnder(s, strategy, th, FillRules{}), funding.at(fetched));
    const std::size_t side = tradesShort(strategy) ? 1 : 0;
    tally.trades[side] += static_cast<int64_t>(r.result.trades.size());
    tally.paid[side] = tally.paid[side] + r.paid;
    tally.uncovered += r.uncovered;
    return std::move(r.result);
  };
  return sweepInto(kWithFunding, market, std::move(simulate), outDir, clock, env, disk);
}

// "with_funding: the funding of N instruments; longs paid 0.0120 ROI points a
// trade on average (T trades), shorts -0.0040 (T trades)[; ...]".
std::string fundingNote(const FundingFound& found, const FundingTally& tally) {
  if (!found.leftOut.empty()) {
    return std::string(kWithFunding) + ": left out: " + found.leftOut + "\n";
  }
  std::ostringstream note;
  note.precision(4);
  note << std::fixed << kWithFunding << ": the funding of " << found.histories.size()
       << " instruments; ";
  const char* words[] = {"longs paid ", "shorts "};
  for (std::size_t side = 0; side < 2; ++side) {
    note << (side ? ", " : "") << words[side];
    if (tally.trades[side] > 0) {
      note << tally.paid[side] / static_cast<double>(tally.trades[side]);
    } else {
      note << "nothing";
    }
    note << (side ? "" : " ROI points a trade on average") << " (" << tally.trades[side]
         << " trades)";
  }
  if (tally.uncovered > 0) {
    note << "; " << tally.uncovered
         << " trades entered before their instrument's first archived settlement and are "
            "charged only the settlements listed";
  }
  note << "\n";
  return note.str();
}

// Creates outDir/name through `disk` and writes what `fill` gives it (the
// file is what `what` names in messages); false, said on err, when it could
// not be created or lost a line.
bool writeFile(std::string_view name, const std::string& what, const std::string& outDir,
               Disk& disk, std::ostream& err, const std::function<void(OutputFile&)>& fill) {
  const std::string path = pathIn(outDir, name);
  Result<std::unique_ptr<Sink>> sink = disk.create(path);
  if (!sink) {
    err << "tolvarent-audit: cannot create " << path << ": " << sink.error().text << "\n";
    return false;
  }
  OutputFile file(what + " file \"" + path + "\"", std::move(*sink));
  fill(file);
  file.close();
  err << file.lossReport();
  return file.lossReport().empty();
}

bool writeNotes(const std::string& text, const std::string& outDir, Disk& disk,
                std::ostream& err) {
  return writeFile(kNotesFile, "notes", outDir, disk, err,
                   [&](OutputFile& file) { file.write(text); });
}

bool writeDataQuality(const std::vector<std::string>& symbols, const SeriesStore& store,
                      const std::string& outDir, Disk& disk, std::ostream& err) {
  return writeFile(kDataQualityFile, "data-quality", outDir, disk, err, [&](OutputFile& file) {
    for (const std::string& inst : symbols) {
      for (const Interval& iv : kIntervals) {
        file.write(encodeLine(measureSeries(inst, iv, store.at({inst, std::string(iv.bar)}))));
      }
    }
  });
}

bool writeRandomEntries(const std::vector<std::string>& symbols, const SeriesStore& store,
                        const RandomEntryOptions& options, const std::string& outDir, Disk& disk,
                        std::ostream& err) {
  return writeFile(kRandomEntriesFile, "random-entries", outDir, disk, err, [&](OutputFile& file) {
    for (const std::string& inst : symbols) {
      for (const Interval& iv : kIntervals) {
        const ArchivedSeries& s = store.at({inst, std::string(iv.bar)});
        for (const RandomEntries& r : measureRandomEntries(inst, iv, s, options)) {
          file.write(encodeLine(r));
        }
      }
    }
  });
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
  const FundingFound funding = findFunding(archive, symbols);
  std::vector<std::string> outputs{pathIn(outDir, kDataQualityFile),
                                   pathIn(outDir, kRandomEntriesFile), pathIn(outDir, kNotesFile)};
  std::vector<std::string_view> sets;
  for (const RuleSet& rules : kRuleSets) sets.push_back(rules.name);
  if (funding.leftOut.empty()) sets.push_back(kWithFunding);
  for (std::string_view name : sets) {
    outputs.push_back(pathIn(outDir, std::string(name) + ".jsonl"));
    outputs.push_back(pathIn(outDir, std::string(name) + "_trades.jsonl"));
  }
  if (Result<void> ready = staging.prepare(outputs); !ready) {
    env.err << "tolvarent-audit: " << escapeHidden(ready.error().text) << "; nothing was written\n";
    return 1;
  }
  bool whole = true;
  for (const RuleSet& rules : kRuleSets) {
    whole = whole && sweepUnder(rules, list, store, outDir, stamp, env, staging);
  }
  FundingTally tally;
  if (funding.leftOut.empty()) {
    whole = whole && sweepWithFunding(list, store, funding.histories, tally, outDir, stamp, env,
                                      staging);
  }
  const std::string note = fundingNote(funding, tally);
  env.err << "tolvarent-audit: " << note;
  whole = whole && writeNotes(note, outDir, staging, env.err);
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
  // A funding set of an earlier audit in the folder would pass for this
  // one's.
  if (!funding.leftOut.empty()) {
    for (const char* suffix : {".jsonl", "_trades.jsonl"}) {
      const std::string path = pathIn(outDir, std::string(kWithFunding) + suffix);
      Result<Target> there = env.mover.inspect(path);
      if (there && *there == Target::kRegular) {
        env.mover.remove(path);
        env.err << "tolvarent-audit: removed " << escapeHidden(path) << " of an earlier audit\n";
      }
    }
  }
  return 0;
}

}  // namespace tolvarent
