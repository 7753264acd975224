// Stamping a simulation's results into the records that leave the program:
// the run's fields and the download's place go into the result row and
// every trade, and each record is encoded into its line. The driver writes
// what this makes; the download benchmark measures this same code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvarent/output/records.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {

// What every record of one download carries. The texts must outlive the
// calls that use them.
struct RecordStamp {
  std::string_view runAt;
  std::string_view host;
  std::string_view inst;
  std::string_view interval;  // the bar size's label
};

// A result row with the stamp's fields set and all others at their defaults.
Row stampedRow(const RecordStamp& stamp);

// The encoded lines of one combination, each nullopt when its record holds a
// number that is not finite (encodeLine).
struct CombinationLines {
  std::optional<std::string> row;
  std::vector<std::optional<std::string>> trades;
};

// The result line of `r` for `strategy` at threshold `th` over `candles`
// candles, and, when `withTrades`, one line per trade of `r` in order, each
// trade stamped with the row's fields first (which changes r.trades). May
// throw std::bad_alloc; writes nothing anywhere.
CombinationLines encodeCombination(const RecordStamp& stamp, std::string_view strategy, double th,
                                   int64_t candles, SimResult& r, bool withTrades);

}  // namespace tolvarent
