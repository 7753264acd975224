// Funding of perpetual swaps in a relay's archive: each instrument's
// settlements as the exchange lists them (the funding-rate history the
// relay archives when it stops), and what they charge the trades of the
// program's rules.
//
// The charge: a trade pays or receives the funding of every settlement at
// a time F with EntryTime < F <= ExitTime. Settlements fall on bar opens
// (every bar size divides 8 hours), so such an F is at or after the close
// of the entry bar, where the position opens, and at or before the open of
// the exit bar, before anything of the exit bar fills. Each settlement
// costs a long rate * 5 * 100 * share ROI points (a negative rate pays
// it), where share is the part of the position's size still open at F (1
// before the first take-profit fill, 0.66 after it, 0.33 after the
// second: the fills on the bars that opened before F), and credits a short
// the same. The funding is figured on the position's value at entry, not
// at the price of the moment. The trade's ROI with funding is its rounded
// ROI less what it pays, rounded again to two decimals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolvarent/archive/archive.h"
#include "tolvarent/common/error.h"
#include "tolvarent/common/types.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {

struct FundingSettlement {
  int64_t time = 0;  // ms since the epoch
  double rate = 0;   // the rate charged, a fraction of the position's value

  bool operator==(const FundingSettlement&) const = default;
};

// The request of `inst`'s funding-rate history the relay archives (path and
// query, the exchange's largest page: 100 settlements).
std::string fundingRequest(const std::string& inst);

// The archive's settlements of `inst`, ascending by time. nullopt when the
// archive holds no reply to fundingRequest(inst). An error, naming the
// request and what is wrong, for a reply that is not JSON, an envelope whose
// "code" is not "0" or without a "data" array, an entry that is not an
// object, whose "instId" is another instrument, whose "fundingTime" is not
// a string of an integer or whose "realizedRate" is not a string of a
// finite number, or two entries at one time.
std::optional<Result<std::vector<FundingSettlement>>> archivedFunding(const Archive& archive,
                                                                      const std::string& inst);

// The ROI points trade `t` pays over its hold (negative: receives), as
// above; `held` is heldBars of its position (the bars after its entry bar
// it was carried through, with the share open after each), `history`
// ascending by time.
double fundingPaid(const Trade& t, const std::vector<HeldBar>& held,
                   const std::vector<FundingSettlement>& history);

struct FundedResult {
  SimResult result;
  // Trades that entered before the history's first settlement (or with an
  // empty history): charged only the settlements listed.
  int64_t uncovered = 0;
  // The sum of what the trades paid, unrounded, in closing order.
  double paid = 0;
};

// `r` (simulateUnder of `s` under the program's fill rules) with each
// trade's ROI less its funding, and the Metrics of those ROIs: wins, the
// rounded sum and the drawdown of their running sum, as the simulator
// figures them from its own.
FundedResult withFunding(const PreparedSeries& s, SimResult r,
                         const std::vector<FundingSettlement>& history);

}  // namespace tolvarent
