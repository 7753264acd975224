#include "tolvarent/exchange/candles.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "tolvarent/exchange/decimal.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/json_decode.h"
#include "tolvarent/exchange/query_escape.h"
#include "tolvarent/exchange/retry.h"

namespace tolvarent {
namespace {

// Three attempts within the client's own time-out, pausing 0.5, 1 and 1.5 s.
const RetryPolicy kCandlePolicy{.attempts = 3, .pauseStep = std::chrono::milliseconds(500)};
constexpr std::size_t kRowFields = 6;
constexpr std::size_t kMinCandles = 80;

// parseCandle into `c`; false, with `c` partly written, for a row it rejects.
bool readCandle(const std::vector<std::string>& a, Candle& c) {
  if (a.size() < kRowFields) return false;
  if (!readInt64(a[0], c.OpenTime)) return false;
  double* const prices[] = {&c.Open, &c.High, &c.Low, &c.Close, &c.Volume};
  for (std::size_t i = 0; i < std::size(prices); ++i) {
    if (!readFloat64(a[i + 1], *prices[i])) return false;
    // readFloat64 gives finite values only; prices must also be positive.
    if (prices[i] != &c.Volume && !(*prices[i] > 0)) return false;
  }
  return true;
}

}  // namespace

std::optional<Candle> parseCandle(const std::vector<std::string>& a) {
  Candle c;
  if (!readCandle(a, c)) return std::nullopt;
  return c;
}

std::vector<Candle> candlesFromRows(const std::vector<std::vector<std::string>>& rows) {
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (const std::vector<std::string>& row : rows) {
    Candle c;
    if (readCandle(row, c)) candles.push_back(c);
  }
  std::sort(candles.begin(), candles.end(),
            [](const Candle& a, const Candle& b) { return a.OpenTime < b.OpenTime; });
  return candles;
}

// A reply of any status counts if its envelope says "0". A body that does
// not decode names a status other than 200, so that a proxy's error page
// tells an overloaded exchange from a changed protocol.
Result<void> readCandleReply(const HttpReply& reply, CandleResp& resp) {
  if (Result<void> decoded = decodeJSON(reply.body, resp); !decoded) {
    if (reply.status == 200) return decoded;
    return fail("http " + std::to_string(reply.status) + ": " + decoded.error().text);
  }
  if (resp.Code != "0") return fail("okx code=" + resp.Code + " msg=" + resp.Msg);
  return {};
}

Result<std::vector<Candle>> enoughCandles(std::vector<Candle> candles) {
  if (candles.size() < kMinCandles) {
    return fail("candles too few: " + std::to_string(candles.size()));
  }
  return candles;
}

std::string candlesURL(const std::string& origin, const std::string& inst, const std::string& bar,
                       int64_t limit) {
  return origin + "/api/v5/market/candles?instId=" + escapeQueryValue(inst) +
         "&bar=" + escapeQueryValue(bar) + "&limit=" + std::to_string(limit);
}

Result<std::vector<Candle>> fetchOKXCandles(HttpClient& client, const std::string& inst,
                                            const std::string& bar, int64_t limit,
                                            const std::string& origin, Sleeper& sleep,
                                            ProgressObserver& progress) {
  CandleResp resp;
  auto accept = [&resp](const HttpReply& reply) { return readCandleReply(reply, resp); };
  Result<void> outcome = getWithRetries(client, candlesURL(origin, inst, bar, limit), kCandlePolicy,
                                        sleep, progress, accept);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return enoughCandles(candlesFromRows(resp.Data));
}

}  // namespace tolvarent
