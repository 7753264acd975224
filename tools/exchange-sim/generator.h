// The simulated exchange's market data, as plain values. Everything here is
// a pure function of its arguments (seed, instrument id, bar size, anchor
// time), so a test can predict every reply of the simulator and two runs
// with the same seed see exactly the same market.
//
// Prices are random walks at the instrument's price level (from about 65000
// down to below 0.00002), kept on the instrument's tick grid, so each price
// is the double nearest to a short decimal. Only integer arithmetic and the
// four basic floating-point operations are used: results are identical on
// every platform. By default the walks drift in regimes; a SeriesShape can
// take the drift away or spoil a series the ways real data is spoiled.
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

// The bar sizes the simulator knows: exactly the exchange bar codes of the
// program's grid (kIntervals), matched case-sensitively ("1h" is not "1H",
// as on the real exchange).
std::optional<BarSize> findBar(std::string_view code);

// The bar codes findBar knows, in the grid's order: "1m, 3m, ..., 2H".
std::string barCodeList();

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

// The most bars of one kind a SeriesShape may ask for in each series.
inline constexpr int kMaxShapedBars = 30;

// How a series departs from the default market. The default value is the
// series the simulator has always served. Each count (0 to kMaxShapedBars)
// is per series of kMaxCandles rows: the marked bars are spread over it at
// seeded places, never the oldest nor the newest bar and never two side by
// side, so each shows as what it is.
struct SeriesShape {
  // Regimes of steady drift and a slight pull back to the level. Off, each
  // close is the previous close times (1 + a centred, symmetric move): a
  // martingale, so no rule on past prices has an edge.
  bool drift = true;
  int gaps = 0;        // open times missing (each between two present bars)
  int duplicates = 0;  // bars sent twice in a row, the copy identical
  int flatBars = 0;    // bars without trades: all four prices the last close, volumes 0
  int wideBars = 0;    // bars whose high and low reach kWideWick beyond open and close
  // Above 0: the whole market moves together. Every hour and every day (UTC,
  // from the epoch) draws one seeded move of this standard deviation and
  // mean 0, the same for every instrument and bar size, added to the own
  // move of the bar in which that hour or day begins. Jumps at the start of
  // a period, not a spread over it, so a walk without drift stays a
  // martingale. 0: the market of every instrument is its own.
  double marketMove = 0;

  bool operator==(const SeriesShape&) const = default;
};

// The largest --market-move: a bar's shared moves then stay far from -100 %.
inline constexpr double kMaxMarketMove = 0.05;

// How far a wide bar's high and low reach beyond its open and close. An
// open position's price at a bar's open lies within about 2 % of its entry
// on the stop's side and within 4 % on the take-profit side (else it would
// be closed), so 8 % reaches both its stop and its next level.
inline constexpr double kWideWick = 0.08;

// The newest `count` candles (at most kMaxCandles) of `instId` at `bar`,
// newest first. The newest bar is the one containing `nowMs` (>= 0). A
// smaller count gives a prefix of the larger reply: the series itself
// depends only on (seed, instId, bar, nowMs, shape).
std::vector<SimCandle> candleSeries(std::uint64_t seed, std::string_view instId, const BarSize& bar,
                                    std::int64_t nowMs, int count, const SeriesShape& shape = {});

// Perpetual swaps settle funding every 8 hours, at 00:00, 08:00 and 16:00
// UTC; the exchange serves at most this many settlements per request.
inline constexpr std::int64_t kFundingIntervalMs = 8 * 3'600'000;
inline constexpr int kMaxFundingRates = 100;

struct FundingRate {
  std::int64_t fundingTime;  // ms since the epoch, a multiple of kFundingIntervalMs
  double rate;  // paid by longs to shorts where positive, a fraction of the position's value

  bool operator==(const FundingRate&) const = default;
};

// The newest `count` (0 to kMaxFundingRates) settlements of `instId` at or
// before `nowMs` (>= 0), newest first. Each rate is a function of (seed,
// instId, its time) alone, so a later now only adds settlements: a level of
// the instrument's own between 0.00002 and 0.00018 and a move of about
// 0.00004 each time, to eight decimals.
std::vector<FundingRate> fundingHistory(std::uint64_t seed, std::string_view instId,
                                        std::int64_t nowMs, int count);

}  // namespace tolvarent::exchange_sim
