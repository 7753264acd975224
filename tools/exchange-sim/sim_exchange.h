// The simulated exchange's behaviour, without the HTTP around it: given the
// query of a request, the reply to send (status, body, and how long to hold
// it back). Replies come from the generator, except where a configured
// fault says otherwise. The only state is the request count of the flaky
// fault; everything else is fixed at construction.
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

namespace tolvarent::exchange_sim {

// 2024-06-01T00:00:00Z: the default "now" of the candle series, fixed so
// that replies do not depend on when the simulator runs.
inline constexpr std::int64_t kDefaultNowMs = 1'717'200'000'000;

struct ExchangeConfig {
  std::uint64_t seed = 1;
  int live = 6;
  std::int64_t nowMs = kDefaultNowMs;
  bool faultScenario = false;  // list faultScenario()'s instruments
  // By "instId" (every bar) or "instId@bar" (that bar only, winning over
  // the instId's own); both win over the scenario's.
  std::map<std::string, Fault> candleFaults;
  std::optional<Fault> instrumentsFault;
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
  explicit SimExchange(ExchangeConfig config);

  // GET /api/v5/public/instruments
  Reply instruments(const std::optional<std::string>& instType);

  // GET /api/v5/market/candles. Candles exist for every listed id. A
  // missing limit means 100; larger ones are capped at 300.
  Reply candles(const CandleQuery& query);

  // The instrument list the exchange serves, in its order.
  const std::vector<ListedInstrument>& listed() const { return listed_; }

 private:
  // The fault bound to this bar of the id, else the one bound to the id.
  std::optional<Fault> candleFault(const std::string& instId, const std::string& bar) const;
  Reply normalCandles(const CandleQuery& query, const std::optional<Fault>& fault) const;
  std::optional<Reply> failure(const Fault& fault, const std::string& counterKey);

  ExchangeConfig config_;
  std::vector<ListedInstrument> listed_;
  std::set<std::string> known_;
  FailureCounter flaky_;
};

}  // namespace tolvarent::exchange_sim
