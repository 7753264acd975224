// The candle series a relay's archive holds: which instruments the program
// asked candles for, and each (instrument, bar size) reply read the way a
// download reads it, with the confirmation flag of its newest candle.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolvarent/archive/archive.h"
#include "tolvarent/common/error.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/common/types.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {

// Replies read from an archive are there at once: every pause of the
// program's downloads is left out.
class NoPause final : public Sleeper {
 public:
  void sleepFor(std::chrono::nanoseconds) override {}
};

// One stored reply to the program's candle request for one instrument at
// one bar size.
struct ArchivedSeries {
  // The reply's own failure as a download reports it (readCandleReply);
  // empty when its rows were read.
  std::string replyError;
  // candlesFromRows of the rows: ascending by open time.
  std::vector<Candle> candles;
  // Whether a row at the newest open time has a ninth element "0": the
  // exchange's mark of a candle still forming.
  bool formingLast = false;
  // candlesFromRows of the rows less those unconfirmed rows at the newest
  // open time: what a download of the reply without them reads.
  std::vector<Candle> closed;
  // Rows past the request's limit (kCandleLimit), in the reply's order:
  // counted here and left out of candles and closed, as the program sees a
  // reply that keeps to what it asked for.
  int64_t beyondLimit = 0;
  // Rows within the limit whose prices read but whose volume is not a
  // finite number, so the program drops them.
  int64_t unreadVolumes = 0;
};

// The instrument identifiers of the archive's candle requests that the
// program makes (candlesURL at kCandleLimit for one of the bar sizes of
// kIntervals), each once, sorted byte-wise.
std::vector<std::string> archivedInstruments(const Archive& archive);

// The instrument list of the program's run, when the archive holds it: read
// by fetchInstruments from the archive's reply (archiveReply), so a failed list is the
// program's error. nullopt when the archive does not hold the request.
std::optional<Result<std::vector<Instrument>>> archivedInstrumentList(const Archive& archive);

// The archive's reply (archiveReply) to the program's request for `inst` at `iv`,
// read as a download reads every attempt. A request the archive lacks is
// read as its "not in the archive" reply with status 404.
ArchivedSeries readSeries(const Archive& archive, const std::string& inst, const Interval& iv);

}  // namespace tolvarent
