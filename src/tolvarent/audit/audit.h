// The audit of a relay's archive: the program's sweep run again on the
// replies it downloaded, under several sets of rules side by side, one
// data-quality line per candle series, and each setting against entries
// taken at random.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include "tolvarent/archive/archive.h"
#include "tolvarent/audit/random_entries.h"
#include "tolvarent/audit/staging.h"
#include "tolvarent/common/clock.h"
#include "tolvarent/output/disk.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {

// One way of reading the candles: how an ambiguous candle fills, how a
// short's ROI is figured, and whether the unconfirmed newest candle of each
// series is dropped before anything is computed. Its files are NAME.jsonl
// and NAME_trades.jsonl.
struct RuleSet {
  std::string_view name;
  FillRules fill;
  bool closedCandles;
};

inline constexpr std::array<RuleSet, 5> kRuleSets{{
    {"as_specified", FillRules{}, false},
    {"stop_first", FillRules{.stopFirst = true}, false},
    {"closed_candles", FillRules{}, true},
    {"stop_first_closed_candles", FillRules{.stopFirst = true}, true},
    {"linear_short", FillRules{.linearShort = true}, false},
}};

// The program's rules with each trade charged the funding of its hold
// (funding.h): written only when the archive holds the funding-rate history
// of every instrument swept.
inline constexpr std::string_view kWithFunding = "with_funding";

inline constexpr std::string_view kDataQualityFile = "data_quality.jsonl";
// One line per note of the audit: the funding charged a trade on average,
// or why the funding set was left out.
inline constexpr std::string_view kNotesFile = "notes.txt";

struct AuditEnv {
  Clock& clock;      // the run stamp of every line, taken once
  HostName& host;    // the host field of every line
  Disk& disk;        // the files, created under their temporary names
  FileMover& mover;  // puts them in place
  std::ostream& err;
};

// The instruments are those of the archive's instrument list that have
// candle replies in it, or, without a list, every instrument with candle
// replies (archivedInstruments), selected and ordered as the program selects
// them. For each of them and every bar size: the program's sweep (runSweep) under each rule set,
// with the archive's replies as its downloads, into outDir/NAME.jsonl and outDir/NAME_trades.jsonl,
// the data-quality line of each series into outDir/data_quality.jsonl, and each setting's random
// entries (measureRandomEntries under `random`) into outDir/random_entries.jsonl; when the archive
// holds every instrument's funding-rate history, the program's rules with funding into
// outDir/with_funding.jsonl and with_funding_trades.jsonl; its note (on env.err too) into
// outDir/notes.txt. The run fields
// are the audit's: one stamp of env.clock and env.host. Nothing is put in place unless every file
// was written whole; then all are renamed into place (a device, pipe or socket among them is
// written to as it is). Before anything is written, every output and its staged name is looked at
// (StagingDisk::prepare): a link, a directory, or a device at a staged name fails the audit,
// naming it. Returns 0, or 1 with a message on env.err: such a name, an instrument list that
// failed, an archive without any of the program's candle replies, a file that cannot be created or
// written, a rename that fails.
int runAudit(const Archive& archive, const std::string& outDir, AuditEnv& env,
             const RandomEntryOptions& random = {});

}  // namespace tolvarent
