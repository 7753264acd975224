// The candle download: the latest candles of one instrument at one bar size,
// read from the exchange's rows of strings and sorted by open time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolvarent/common/error.h"
#include "tolvarent/common/progress_observer.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/common/types.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/http_client.h"

namespace tolvarent {

// Reads one candle row: open time as a signed 64-bit decimal integer, then
// open, high, low, close and volume as plain decimal floats (decimal.h).
// Elements after the sixth are not read. nullopt when the row has fewer than
// six elements, one of the six does not parse, a value is too large for a
// double, or open, high, low or close is not above zero (a zero or negative
// price, or one that rounds to zero, would make the simulator's ratios
// infinite). The volume may be any finite value.
std::optional<Candle> parseCandle(const std::vector<std::string>& a);

// The usable rows as candles, ascending by open time. Rows with fewer than six
// elements, and rows parseCandle rejects, are dropped without a trace.
// Candles with equal open times all stay, in no particular order.
std::vector<Candle> candlesFromRows(const std::vector<std::vector<std::string>>& rows);

// One reply to a candle request as fetchOKXCandles reads each attempt's:
// its body decoded into `resp` (json_decode.h); fails with the JSON
// reader's error, prefixed "http %d: " when the status is not 200, or with
// "okx code=%s msg=%s" when "code" is not exactly "0".
Result<void> readCandleReply(const HttpReply& reply, CandleResp& resp);

// The candles themselves, or the error "candles too few: %d" when fewer than
// 80 are left: the last check of a download.
Result<std::vector<Candle>> enoughCandles(std::vector<Candle> candles);

// origin + "/api/v5/market/candles?instId=%s&bar=%s&limit=%d", with inst and
// bar percent-escaped where they hold anything beyond A-Z a-z 0-9 - . _ ~
// (query_escape.h), so that no identifier can add or change a parameter.
std::string candlesURL(const std::string& origin, const std::string& inst, const std::string& bar,
                       int64_t limit);

// Makes up to three attempts with `client` at candlesURL(origin, ...), with
// no time limit of its own: the client's limits each attempt. Every reply's
// body is decoded, whatever its status, into one CandleResp shared by all
// attempts; "code" exactly "0" succeeds at once. A failed attempt's error is
// the client's own, the JSON reader's or "okx code=%s msg=%s", and is
// followed by a pause of attempt x 500 ms through `sleep`, the third
// included, announced to `progress` with the error. Returns candlesFromRows of the successful
// reply; the error "candles too few: %d" when fewer than 80 remain; or, after three failed
// attempts, the third one's error unchanged. Never wraps or counts errors.
Result<std::vector<Candle>> fetchOKXCandles(HttpClient& client, const std::string& inst,
                                            const std::string& bar, int64_t limit,
                                            const std::string& origin, Sleeper& sleep,
                                            ProgressObserver& progress);

}  // namespace tolvarent
