// The exchange client: requests to the exchange's public REST API, the
// instrument list and the candle download.
//
// Contract: every call is synchronous and returns its result or an Error
// whose text is ready to show the user (transport errors name the method,
// URL and cause; "http %d %s"; "okx code=%s msg=%s"; "candles too few: %d").
// Retry pauses go through the given Sleeper.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvarent/common/error.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/common/types.h"

namespace tolvarent {

// The origin the build was configured with (scheme://host[:port]).
const std::string& defaultOrigin();

struct Instrument {
  std::string InstID;
  std::string State;
  std::string SettleCcy;
  std::string CtType;
};

struct InstrumentResp {
  std::string Code;
  std::string Msg;
  std::vector<Instrument> Data;
};

struct CandleResp {
  std::string Code;
  std::string Msg;
  std::vector<std::vector<std::string>> Data;
};

// An HTTP client that keeps its connection between requests. Implemented in
// the exchange subsystem with libcurl; tests may provide their own.
class HttpClient;

// The driver's candle client: one per run, each request limited to
// `timeout` as a whole (connect, redirects and body).
std::unique_ptr<HttpClient> newHttpClient(std::chrono::nanoseconds timeout);

// Fetches the instrument list from `origin` with up to three attempts.
Result<std::vector<Instrument>> fetchInstruments(const std::string& origin = defaultOrigin(),
                                                 Sleeper& sleep = realSleeper());

// Downloads the latest `limit` candles of `inst` at bar code `bar`, oldest
// first. Fewer than 80 usable candles is an error.
Result<std::vector<Candle>> fetchOKXCandles(HttpClient& client, const std::string& inst,
                                            const std::string& bar, int64_t limit,
                                            const std::string& origin = defaultOrigin(),
                                            Sleeper& sleep = realSleeper());

// Reads one candle row (at least six elements); nullopt when one of the
// first six does not parse.
std::optional<Candle> parseCandle(const std::vector<std::string>& a);

}  // namespace tolvarent
