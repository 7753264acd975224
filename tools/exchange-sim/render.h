// The exchange's reply bodies as JSON text. An envelope is one object
// {"code":..,"msg":..,"data":[..]}; every value inside it is a string, as
// the real exchange sends them. Numbers become the shortest decimal text
// that reads back as the same double, never in exponent form.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange-sim/generator.h"

namespace tolvarent::exchange_sim {

// One candle row as the exchange sends it: nine texts, open time first.
using CandleRow = std::vector<std::string>;

// Shortest fixed-notation text of a finite double: 65000, 0.1, 0.0000118.
std::string decimalText(double x);

// A JSON string literal with quotes, backslashes and control characters
// escaped.
std::string jsonString(std::string_view text);

// {"code":code,"msg":msg,"data":[]}
std::string failureBody(std::string_view code, std::string_view msg);

// Success envelope with one object per instrument, keys in the order the
// exchange uses.
std::string instrumentsBody(std::span<const ListedInstrument> instruments);

// [ts, o, h, l, c, vol, volCcy, volCcyQuote, confirm] for each candle.
std::vector<CandleRow> candleRows(std::span<const SimCandle> candles);

// Success envelope whose data is the rows, in the order given.
std::string candlesBody(std::span<const CandleRow> rows);

// Success envelope with one object per settlement, in the order given, keys
// in the order the exchange uses; the realised rate is the rate.
std::string fundingBody(std::string_view instId, std::span<const FundingRate> rates);

}  // namespace tolvarent::exchange_sim
