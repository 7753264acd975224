// Readable GoogleTest output for the program's records, so a failed
// comparison of whole values shows every field by name. Floats are shown in
// their shortest exact form, so values that differ in the last bit look
// different too.
#pragma once

#include <ostream>

#include "tolvarent/common/types.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/output/records.h"

namespace tolvarent {

void PrintTo(const Candle& c, std::ostream* os);
void PrintTo(const Metrics& m, std::ostream* os);
void PrintTo(const Trade& t, std::ostream* os);
void PrintTo(const Row& r, std::ostream* os);
void PrintTo(const Summary& s, std::ostream* os);
void PrintTo(const Instrument& i, std::ostream* os);
void PrintTo(const InstrumentResp& r, std::ostream* os);
void PrintTo(const CandleResp& r, std::ostream* os);

}  // namespace tolvarent
