// The simulated exchange's behaviour, without the HTTP around it: given the
// query of a request, the reply to send (status, body, and how long to hold
// it back). Replies come from the generator, except where a configured
// fault or the rate limit says otherwise. The only state is the request
// count of the flaky fault and the rate limit's window; everything else is
// fixed at construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exchange-sim/faults.h"
#include "exchange-sim/generator.h"
#include "exchange-sim/rate_limit.h"
#include "tolvarent/common/clock.h"

namespace tolvarent::exchange_sim {

// 2024-06-01T00:00:00Z: the default "now" of the candle series, fixed so
// that replies do not depend on when the simulator runs.
inline constexpr std::int64_t kDefaultNowMs = 1'717'200'000'000;

struct ExchangeConfig {
  std::uint64_t seed = 1;
  int live = 6;
  std::int64_t nowMs = kDefaultNowMs;
  bool faultScenario = false;  // list faultScenario()'s instruments
  SeriesShape series;          // how every candle series departs from the default
  // By "instId" (every bar) or "instId@bar" (that bar only, winning over
  // the instId's own); both win over the scenario's.
  std::map<std::string, Fault> candleFaults;
  std::optional<Fault> instrumentsFault;
  // Candle requests beyond this budget get HTTP 429 with code "50011",
  // whatever they ask for; one budget for all clients.
  std::optional<RateLimit> candleRateLimit;
  // Added to the delay of every reply: the distance to the exchange.
  std::chrono::milliseconds latency{0};
};

struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::chrono::milliseconds delay{0};

  bool operator==(const Reply&) const = default;
};

// The candle endpoint's query keys; absent ones are nullopt.
struct CandleQuery {
  std::optional<std::string> instId;
  std::optional<std::string> bar;
  std::optional<std::string> limit;
};

class SimExchange {
 public:
  // `clock` times the rate limit's window and must outlive the exchange.
  SimExchange(ExchangeConfig config, MonotonicClock& clock);

  // GET /api/v5/public/instruments
  Reply instruments(const std::optional<std::string>& instType);

  // GET /api/v5/market/candles. Candles exist for every listed id. A
  // missing limit means 100; larger ones are capped at 300. Each call counts
  // against the rate limit, refused ones excepted.
  Reply candles(const CandleQuery& query);

  // GET /api/v5/public/funding-rate-history: the newest settlements of a
  // listed id (fundingHistory at the configured now), 100 when the limit is
  // missing, at most 100. Not counted against the candles' rate limit and
  // untouched by candle faults: the exchange budgets this endpoint apart.
  Reply fundingRateHistory(const std::optional<std::string>& instId,
                           const std::optional<std::string>& limit);

  // The instrument list the exchange serves, in its order.
  const std::vector<ListedInstrument>& listed() const { return listed_; }

 private:
  // The fault bound to this bar of the id, else the one bound to the id.
  std::optional<Fault> candleFault(const std::string& instId, const std::string& bar) const;
  Reply instrumentsReply(const std::optional<std::string>& instType);
  Reply candlesReply(const CandleQuery& query);
  Reply normalCandles(const CandleQuery& query, const std::optional<Fault>& fault) const;
  std::optional<Reply> failure(const Fault& fault, const std::string& counterKey);

  ExchangeConfig config_;
  std::vector<ListedInstrument> listed_;
  std::set<std::string> known_;
  FailureCounter flaky_;
  MonotonicClock& clock_;
  std::optional<SlidingWindowLimiter> limiter_;
};

}  // namespace tolvarent::exchange_sim
