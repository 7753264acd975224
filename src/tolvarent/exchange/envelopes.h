// The exchange's reply envelopes as the program reads them. Every reply body
// is one JSON object {"code": string, "msg": string, "data": array}; "code"
// exactly "0" means success. Fields hold the exchange's text unchanged.
// json_decode.h fills these records.
#pragma once

#include <string>
#include <vector>

namespace tolvarent {

// One entry of the instrument list.
struct Instrument {
  std::string InstID;     // "instId"
  std::string State;      // "state"
  std::string SettleCcy;  // "settleCcy"
  std::string CtType;     // "ctType"

  bool operator==(const Instrument&) const = default;
};

struct InstrumentResp {
  std::string Code;              // "code"
  std::string Msg;               // "msg"
  std::vector<Instrument> Data;  // "data"

  bool operator==(const InstrumentResp&) const = default;
};

// Candle rows are arrays of strings read by position: open time, open, high,
// low, close, volume, then fields the program does not read.
struct CandleResp {
  std::string Code;                            // "code"
  std::string Msg;                             // "msg"
  std::vector<std::vector<std::string>> Data;  // "data"

  bool operator==(const CandleResp&) const = default;
};

}  // namespace tolvarent
