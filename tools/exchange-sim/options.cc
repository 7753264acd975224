#include "exchange-sim/options.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "exchange-sim/generator.h"

namespace tolvarent::exchange_sim {
namespace {

constexpr int kMaxLive = 1000;
constexpr std::int64_t kMaxNowMs = 253'402'300'799'999;  // end of year 9999
constexpr int kMaxLatencyMs = 600'000;

template <class Int>
Result<Int> number(std::string_view name, std::string_view text, Int lo, Int hi) {
  Int v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    return fail("--" + std::string(name) + ": expected a whole number from " + std::to_string(lo) +
                " to " + std::to_string(hi) + ", got \"" + std::string(text) + "\"");
  }
  return v;
}

template <class Int>
Result<void> setNumber(Int& field, std::string_view name, std::string_view text, Int lo, Int hi) {
  Result<Int> v = number<Int>(name, text, lo, hi);
  if (!v) return std::unexpected(v.error());
  field = *v;
  return {};
}

// A fraction from 0 to kMaxMarketMove, written as a plain decimal.
Result<void> setMarketMove(Options& o, std::string_view text) {
  double v = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= 0) ||
      v > kMaxMarketMove) {
    return fail(
        "--market-move: expected a standard deviation from 0 to 0.05 (0.005 is 0.5 %), got \"" +
        std::string(text) + "\"");
  }
  o.exchange.series.marketMove = v;
  return {};
}

Result<Fault> faultFor(std::string_view name, std::string_view text) {
  Result<Fault> f = parseFault(text);
  if (!f) return fail("--" + std::string(name) + ": " + f.error().text);
  return f;
}

// INSTID=KIND binds every bar of the id; INSTID@BAR=KIND only that bar, so
// a test can fail one download of an instrument instead of seven.
Result<void> setCandleFault(Options& o, std::string_view value) {
  std::size_t eq = value.find('=');
  std::string_view target = value.substr(0, std::min(eq, value.size()));
  std::size_t at = target.rfind('@');
  if (eq == std::string_view::npos || eq == 0 || at == 0) {
    return fail("--fault: expected INSTID=KIND or INSTID@BAR=KIND, got \"" + std::string(value) +
                "\"");
  }
  if (at != std::string_view::npos && !findBar(target.substr(at + 1))) {
    return fail("--fault: unknown bar \"" + std::string(target.substr(at + 1)) + "\" (" +
                barCodeList() + ")");
  }
  Result<Fault> f = faultFor("fault", value.substr(eq + 1));
  if (!f) return std::unexpected(f.error());
  o.exchange.candleFaults.insert_or_assign(std::string(target), *f);
  return {};
}

Result<void> setInstrumentsFault(Options& o, std::string_view value) {
  Result<Fault> f = faultFor("instruments-fault", value);
  if (!f) return std::unexpected(f.error());
  if (!appliesToInstrumentList(f->kind)) {
    return fail("--instruments-fault: " + std::string(faultKindName(f->kind)) +
                " concerns candle rows only");
  }
  o.exchange.instrumentsFault = *f;
  return {};
}

// The options that mark bars of every series, and the count each sets.
constexpr std::pair<std::string_view, int SeriesShape::*> kShapedBars[] = {
    {"gaps", &SeriesShape::gaps},
    {"duplicates", &SeriesShape::duplicates},
    {"flat-bars", &SeriesShape::flatBars},
    {"wide-bars", &SeriesShape::wideBars}};

// Applies one option that takes a value; `name` is one of kValued.
Result<void> setValue(Options& o, std::string_view name, std::string_view value) {
  if (name == "host") {
    if (value == "127.0.0.1") return {};
    return fail("--host: only 127.0.0.1 is served, got \"" + std::string(value) + "\"");
  }
  if (name == "port") return setNumber(o.port, name, value, 0, 65535);
  if (name == "port-file") {
    if (value.empty()) return fail("--port-file: empty path");
    o.portFile = value;
    return {};
  }
  if (name == "seed") {
    return setNumber(o.exchange.seed, name, value, std::uint64_t{0},
                     std::numeric_limits<std::uint64_t>::max());
  }
  if (name == "live") return setNumber(o.exchange.live, name, value, 0, kMaxLive);
  if (name == "now") return setNumber(o.exchange.nowMs, name, value, std::int64_t{0}, kMaxNowMs);
  if (name == "fault") return setCandleFault(o, value);
  if (name == "rate-limit") {
    Result<RateLimit> limit = parseRateLimit(value);
    if (!limit) return fail("--rate-limit: " + limit.error().text);
    o.exchange.candleRateLimit = *limit;
    return {};
  }
  if (name == "replay") {
    if (value.empty()) return fail("--replay: empty path");
    o.replayDir = value;
    return {};
  }
  for (const auto& [option, count] : kShapedBars) {
    if (name == option) return setNumber(o.exchange.series.*count, name, value, 0, kMaxShapedBars);
  }
  if (name == "market-move") return setMarketMove(o, value);
  if (name == "latency") {
    Result<int> ms = number(name, value, 0, kMaxLatencyMs);
    if (!ms) return std::unexpected(ms.error());
    o.exchange.latency = std::chrono::milliseconds(*ms);
    return {};
  }
  return setInstrumentsFault(o, value);
}

constexpr std::string_view kValued[] = {
    "host",   "port",       "port-file", "seed",      "live",       "now",     "fault",
    "gaps",   "duplicates", "flat-bars", "wide-bars", "rate-limit", "latency", "instruments-fault",
    "replay", "market-move"};
constexpr std::string_view kFlags[] = {"faults", "no-drift", "log", "help", "h"};
// What a replay cannot honour: the market comes from the archive.
constexpr std::string_view kMarketShaping[] = {
    "seed",      "live",       "now",       "fault",     "faults",      "no-drift",
    "gaps",      "duplicates", "flat-bars", "wide-bars", "market-move", "instruments-fault",
    "rate-limit"};

bool isOneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void setFlag(Options& o, std::string_view name) {
  if (name == "faults") o.exchange.faultScenario = true;
  if (name == "no-drift") o.exchange.series.drift = false;
  if (name == "log") o.logRequests = true;
  if (name == "help" || name == "h") o.help = true;
}

}  // namespace

Result<Options> parseOptions(std::span<const std::string_view> args) {
  Options o;
  std::string_view shaping;  // the last market-shaping option given
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    if (name.starts_with("--")) {
      name.remove_prefix(2);
    } else if (name.starts_with("-") && name.size() > 1) {
      name.remove_prefix(1);
    } else {
      return fail("unexpected argument \"" + std::string(arg) + "\"");
    }
    std::optional<std::string_view> value;
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (isOneOf(name, kMarketShaping)) shaping = name;
    if (isOneOf(name, kFlags)) {
      if (value) return fail("--" + std::string(name) + " takes no value");
      setFlag(o, name);
      continue;
    }
    if (!isOneOf(name, kValued)) return fail("unknown option --" + std::string(name));
    if (!value) {
      if (i + 1 == args.size()) return fail("--" + std::string(name) + " needs a value");
      value = args[++i];
    }
    if (Result<void> r = setValue(o, name, *value); !r) return std::unexpected(r.error());
  }
  if (!o.replayDir.empty() && !shaping.empty()) {
    return fail("--" + std::string(shaping) + " cannot be used with --replay");
  }
  return o;
}

std::string usageText(std::string_view program) {
  return "Usage: " + std::string(program) + R"( [options]
Serves a simulated exchange's public market data on 127.0.0.1 over HTTP:
  GET /api/v5/public/instruments?instType=SWAP
  GET /api/v5/market/candles?instId=ID&bar=BAR&limit=N
  GET /api/v5/public/funding-rate-history?instId=ID&limit=N

Options:
  --port N                  port to listen on; 0 picks a free one (default 0)
  --port-file PATH          write the port there once listening
  --host 127.0.0.1          the only address served
  --seed N                  seed of all generated data (default 1)
  --live N                  live USDT swaps listed, 0 to 1000 (default 6)
  --now MS                  time inside the newest candle, ms since the epoch
                            (default 1717200000000, 2024-06-01T00:00:00Z)
  --fault INSTID=KIND       candle requests for INSTID fail as KIND (repeatable)
  --fault INSTID@BAR=KIND   the same for one bar of INSTID only, e.g.
                            BTC-USDT-SWAP@1H=429
  --faults                  also list FAULT<KIND>-USDT-SWAP, one per kind,
                            each failing as its KIND
  --instruments-fault KIND  the instrument list fails as KIND
  --no-drift                prices are a martingale walk per series: no drift
                            regimes, no pull to the level, so no setting has
                            an edge
  --gaps N                  N open times missing from each series of 300
                            bars, 0 to 30 (default 0)
  --duplicates N            N bars sent twice in a row in each series, 0 to 30
                            (default 0)
  --flat-bars N             N bars without trades in each series: all prices
                            the last close, volume 0; 0 to 30 (default 0)
  --wide-bars N             N bars in each series whose high and low reach 8 %
                            beyond open and close, so that an open position
                            meets a take-profit level and its stop in one
                            candle; 0 to 30 (default 0)
  --market-move SD          the market moves together: every hour and every
                            day one shared move of standard deviation SD
                            (a fraction, 0 to 0.05) and mean 0 lands on
                            every instrument's bar in which it begins, on
                            top of its own walk (default 0: no shared move)
  --rate-limit N/SECONDS    serve at most N candle requests in any window of
                            SECONDS (all clients together); the others get
                            HTTP 429 with code "50011"
  --latency MS              hold every reply back MS milliseconds, 0 to
                            600000 (default 0)
  --replay DIR              serve the archive a relay stored in DIR (by its
                            manifest.jsonl) instead of a simulated market;
                            requests not in it get HTTP 404
  --log                     log each request to standard error
  --help                    show this listing

Fault kinds (KIND or KIND:N):
  5xx        HTTP 503 with an HTML body
  429        HTTP 429 with {"code":"50011","msg":"Too Many Requests","data":[]}
  code       HTTP 200 with failure code "50026"
  malformed  HTTP 200 with a body that is not JSON
  truncated  HTTP 200 with the JSON body cut in the middle
  fewrows:N  only N candle rows (default 79)
  badrows    every tenth candle row unusable
  slow:MS    normal reply after MS milliseconds (default 2000)
  flaky:N    first N requests per instrument and bar get HTTP 500 (default 2)
)";
}

}  // namespace tolvarent::exchange_sim
