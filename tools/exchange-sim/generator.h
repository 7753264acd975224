// The simulated exchange's market data, as plain values. Everything here is
// a pure function of its arguments (seed, instrument id, bar size, anchor
// time), so a test can predict every reply of the simulator and two runs
// with the same seed see exactly the same market.
//
// Prices are random walks at the instrument's price level (from about 65000
// down to below 0.00002), kept on the instrument's tick grid, so each price
// is the double nearest to a short decimal. Only integer arithmetic and the
// four basic floating-point operations are used: results are identical on
// every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarent::exchange_sim {

// The exchange serves at most this many candles per request.
inline constexpr int kMaxCandles = 300;

struct BarSize {
  std::string_view code;  // as the request carries it: "1m" ... "2H"
  std::int64_t millis;    // length of one bar
  double sigma;           // typical relative price move over one bar
};

// The bar sizes the simulator knows, matched case-sensitively ("1h" is not
// "1H", as on the real exchange).
std::optional<BarSize> findBar(std::string_view code);

// How one base currency trades: the price level its walk stays around, its
// tick size as a number of decimals, and its contract size.
struct PriceProfile {
  std::string_view base;
  double level;
  int decimals;
  std::string_view ctVal;
  double ctValAmount;
  int ctValDecimals;
  double volatility;  // multiplies the bar's sigma
};

// The profile of an instrument id: by its base currency (the text before
// the first '-') when that is a known one, otherwise one picked by a hash
// of the whole id.
PriceProfile priceProfile(std::string_view instId);

// One entry of the instrument list. The first four fields are the ones the
// program reads; the others are there because the real exchange sends them.
struct ListedInstrument {
  std::string instId;
  std::string state;
  std::string settleCcy;
  std::string ctType;
  std::string instType;
  std::string uly;
  std::string ctVal;
  std::string ctValCcy;
  std::string lotSz;
  std::string tickSz;

  bool operator==(const ListedInstrument&) const = default;
};

// The instrument list: `live` distinct live USDT swaps (real base currencies
// first, then synthetic "SIMnnnn" ones), the ids in `extraLive` as further
// live USDT swaps, one live id listed a second time (when there is any), and
// a fixed set of instruments that a "live, USDT-settled, -USDT-SWAP" filter
// must drop, each failing it in one way (state, settle currency, suffix, or
// letter case of one of them). Shuffled by `seed`.
std::vector<ListedInstrument> instrumentList(std::uint64_t seed, int live,
                                             std::span<const std::string> extraLive);

struct SimCandle {
  std::int64_t openTime;  // ms since the epoch, a multiple of the bar length
  double open;
  double high;
  double low;
  double close;
  double volume;       // contracts
  double volCcy;       // base currency
  double volCcyQuote;  // quote currency
  bool confirmed;      // false only for the newest, still open, bar

  bool operator==(const SimCandle&) const = default;
};

// The newest `count` candles (at most kMaxCandles) of `instId` at `bar`,
// newest first. The newest bar is the one containing `nowMs` (>= 0). A
// smaller count gives a prefix of the larger reply: the series itself
// depends only on (seed, instId, bar, nowMs).
std::vector<SimCandle> candleSeries(std::uint64_t seed, std::string_view instId, const BarSize& bar,
                                    std::int64_t nowMs, int count);

}  // namespace tolvarent::exchange_sim
