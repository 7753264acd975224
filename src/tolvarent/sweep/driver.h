// The sweep driver: one run of the program after its command line has been
// parsed. It stamps the run, fetches and selects the instrument list,
// creates the output files, downloads every (instrument, interval) candle
// series, simulates every (strategy, threshold) setting of the grid on each,
// writes every record as it is made, and prints the summary. All effects on
// the world go through DriverEnv.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tolvarent/common/clock.h"
#include "tolvarent/common/error.h"
#include "tolvarent/common/run_progress.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/common/types.h"
#include "tolvarent/exchange/exchange.h"
#include "tolvarent/output/disk.h"
#include "tolvarent/sim/sim.h"
#include "tolvarent/sweep/options.h"

namespace tolvarent {

// Candle downloads of one run, over one connection.
class CandleSource {
 public:
  virtual ~CandleSource() = default;
  // The candles of `inst` at bar code `bar`, ascending by open time, or the
  // download's error, whose text goes into the result file as it is.
  virtual Result<std::vector<Candle>> fetch(const std::string& inst, const std::string& bar,
                                            int64_t limit) = 0;
};

// What the driver needs from the exchange.
class Market {
 public:
  virtual ~Market() = default;
  // The exchange's instrument list in its own order, or the error that ends
  // the run.
  virtual Result<std::vector<Instrument>> instruments() = 0;
  // Called once per run, after the output files exist.
  virtual std::unique_ptr<CandleSource> openCandles() = 0;
};

// One combination on a downloaded series whose indicators were derived once.
using SimulateFn =
    std::function<SimResult(const PreparedSeries&, std::string_view strategy, double th)>;

struct DriverEnv {
  Market& market;
  SimulateFn simulate;
  Clock& clock;
  HostName& host;
  Sleeper& sleep;
  RunProgress& progress;  // told where the run stands; cleared before stderr is written
  Disk& disk;             // the output files
  Sink& out;              // the summary only
  std::ostream& err;      // fatal messages and the loss report only
};

// Keeps the live USDT swaps of this shard (positions counted over the whole
// list), sorted byte-wise and capped.
std::vector<std::string> selectSymbols(const std::vector<Instrument>& insts, int64_t shard,
                                       int64_t shards, int64_t maxSymbols);

// Runs one sweep and returns the exit status:
// - 0 at the normal end, also when downloads failed;
// - 1 at the end of a run that lost records: a write failed, a record held a
//   number that is not finite, an output file reported an error when it was
//   closed, or the summary did not reach standard output. The summary is
//   printed all the same, and a loss report on env.err says what was lost,
//   where and why;
// - 2 when -out and -trades-out name one file (found before anything else is
//   done), the instrument list cannot be had or an output file cannot be
//   created.
// Touches no file before the instrument list has arrived. An exception thrown
// during a download (by the exchange client, the simulator or an encoder)
// ends that download as a failed one, with its error row; the run goes on.
// Texts from outside are escaped before they reach env.err.
int runSweep(const Options& opts, DriverEnv& env);

}  // namespace tolvarent
