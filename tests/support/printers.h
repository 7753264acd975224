// Readable GoogleTest output for the exchange client's records.
#pragma once

#include <ostream>

#include "tolvarent/common/types.h"
#include "tolvarent/exchange/envelopes.h"

namespace tolvarent {

inline void PrintTo(const Instrument& i, std::ostream* os) {
  *os << "{" << i.InstID << "," << i.State << "," << i.SettleCcy << "," << i.CtType << "}";
}

inline void PrintTo(const InstrumentResp& r, std::ostream* os) {
  *os << "{code=" << r.Code << " msg=" << r.Msg << " data=[";
  for (const Instrument& i : r.Data) PrintTo(i, os);
  *os << "]}";
}

inline void PrintTo(const CandleResp& r, std::ostream* os) {
  *os << "{code=" << r.Code << " msg=" << r.Msg << " data=[";
  for (const auto& row : r.Data) {
    *os << "[";
    for (const auto& s : row) *os << "\"" << s << "\",";
    *os << "]";
  }
  *os << "]}";
}

inline void PrintTo(const Candle& c, std::ostream* os) {
  *os << "{" << c.OpenTime << " " << c.Open << " " << c.High << " " << c.Low << " " << c.Close
      << " " << c.Volume << "}";
}

}  // namespace tolvarent
