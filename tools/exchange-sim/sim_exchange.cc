#include "exchange-sim/sim_exchange.h"

#include <algorithm>
#include <utility>

#include "exchange-sim/render.h"

namespace tolvarent::exchange_sim {
namespace {

constexpr int kDefaultLimit = 100;

Reply envelopeFailure(std::string_view code, std::string_view msg) {
  return Reply{.body = failureBody(code, msg)};
}

// Longer than the 200 bytes a client may quote from an error body, and
// arranged so that those 200 bytes end inside a three-byte character.
std::string serviceUnavailableBody() {
  std::string head =
      "<html><head><title>503 Service Temporarily Unavailable</title></head>\n"
      "<body><h1>503 Service Temporarily Unavailable</h1>\n<p>The service is busy ";
  head.resize(199, '.');
  return head + "\u2014 please retry later.</p></body></html>\n";
}

Reply cannedFailure(FaultKind kind) {
  switch (kind) {
    case FaultKind::kServerError:
      return {.status = 503, .contentType = "text/html", .body = serviceUnavailableBody()};
    case FaultKind::kRateLimited:
      return {.status = 429, .body = failureBody("50011", "Too Many Requests")};
    case FaultKind::kFailureCode:
      return envelopeFailure("50026", "System error. Try again later.");
    case FaultKind::kMalformed:
      return {.contentType = "text/html",
              .body = "<html><body><h1>502 Bad Gateway</h1></body></html>\n"};
    case FaultKind::kFlaky:
      return {.status = 500, .contentType = "text/plain", .body = "Internal Server Error\n"};
    default:
      return {};
  }
}

// Parses the limit as the exchange does: decimal digits, at least 1.
std::optional<int> parseLimit(const std::optional<std::string>& text) {
  if (!text) return kDefaultLimit;
  if (text->empty() ||
      !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string_view digits = *text;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return std::nullopt;
  if (digits.size() > 3) return kMaxCandles;
  return std::min(std::stoi(std::string(digits)), kMaxCandles);
}

// Spoils every tenth row, each in one of the ways that make a row unusable.
void spoilRows(std::vector<CandleRow>& rows) {
  for (std::size_t i = 9; i < rows.size(); i += 10) {
    CandleRow& row = rows[i];
    switch ((i / 10) % 6) {
      case 0:
        row.resize(5);
        break;  // too few fields
      case 1:
        row[0] += ".0";
        break;  // open time not an integer
      case 2:
        row[0] = " " + row[0];
        break;  // blank before open time
      case 3:
        row[4] = "";
        break;  // empty close
      case 4:
        row[5] = "n/a";
        break;  // volume not a number
      case 5:
        row[2] = "1e400";
        break;  // high beyond double range
    }
  }
}

// The faults that let the normal reply through, cut or held back.
void shapeNormalReply(Reply& reply, const std::optional<Fault>& fault) {
  if (!fault) return;
  if (fault->kind == FaultKind::kTruncated) reply.body.resize(reply.body.size() / 2);
  if (fault->kind == FaultKind::kSlow) reply.delay = std::chrono::milliseconds(fault->amount);
}

}  // namespace

SimExchange::SimExchange(ExchangeConfig config, MonotonicClock& clock)
    : config_(std::move(config)), clock_(clock) {
  if (config_.candleRateLimit) limiter_.emplace(*config_.candleRateLimit);
  std::vector<std::string> extraLive;
  if (config_.faultScenario) {
    for (auto& [id, fault] : faultScenario()) {
      extraLive.push_back(id);
      config_.candleFaults.emplace(id, fault);  // an explicit fault for the id stays
    }
  }
  listed_ = instrumentList(config_.seed, config_.live, extraLive);
  for (const ListedInstrument& in : listed_) known_.insert(in.instId);
}

std::optional<Reply> SimExchange::failure(const Fault& fault, const std::string& counterKey) {
  switch (fault.kind) {
    case FaultKind::kServerError:
    case FaultKind::kRateLimited:
    case FaultKind::kFailureCode:
    case FaultKind::kMalformed:
      return cannedFailure(fault.kind);
    case FaultKind::kFlaky:
      if (flaky_.failNext(counterKey, fault.amount)) return cannedFailure(fault.kind);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Reply SimExchange::instruments(const std::optional<std::string>& instType) {
  Reply reply = instrumentsReply(instType);
  reply.delay += config_.latency;
  return reply;
}

Reply SimExchange::candles(const CandleQuery& query) {
  Reply reply = candlesReply(query);
  reply.delay += config_.latency;
  return reply;
}

Reply SimExchange::instrumentsReply(const std::optional<std::string>& instType) {
  const std::optional<Fault>& fault = config_.instrumentsFault;
  if (fault) {
    if (auto r = failure(*fault, "instruments")) return *r;
  }
  Reply reply;
  if (!instType || instType->empty()) {
    reply = envelopeFailure("50014", "Parameter instType can not be empty.");
  } else if (*instType != "SWAP") {
    reply = envelopeFailure("51000", "Parameter instType error");
  } else {
    reply.body = instrumentsBody(listed_);
  }
  shapeNormalReply(reply, fault);
  return reply;
}

Reply SimExchange::candlesReply(const CandleQuery& query) {
  if (limiter_ && !limiter_->admit(clock_.now())) return cannedFailure(FaultKind::kRateLimited);
  if (!query.instId || query.instId->empty()) {
    return envelopeFailure("50014", "Parameter instId can not be empty.");
  }
  std::optional<Fault> fault = candleFault(*query.instId, query.bar.value_or(""));
  if (fault) {
    if (auto r = failure(*fault, *query.instId + " " + query.bar.value_or(""))) return *r;
  }
  Reply reply = normalCandles(query, fault);
  shapeNormalReply(reply, fault);
  return reply;
}

Reply SimExchange::fundingRateHistory(const std::optional<std::string>& instId,
                                      const std::optional<std::string>& limit) {
  Reply reply;
  std::optional<int> count = parseLimit(limit);
  if (!instId || instId->empty()) {
    reply = envelopeFailure("50014", "Parameter instId can not be empty.");
  } else if (!count) {
    reply = envelopeFailure("51000", "Parameter limit error");
  } else if (!known_.contains(*instId)) {
    reply = envelopeFailure("51001", "Instrument ID doesn't exist.");
  } else {
    const int n = std::min(*count, kMaxFundingRates);
    reply.body = fundingBody(*instId, fundingHistory(config_.seed, *instId, config_.nowMs, n));
  }
  reply.delay += config_.latency;
  return reply;
}

std::optional<Fault> SimExchange::candleFault(const std::string& instId,
                                              const std::string& bar) const {
  for (const std::string& key : {instId + "@" + bar, instId}) {
    if (auto it = config_.candleFaults.find(key); it != config_.candleFaults.end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

Reply SimExchange::normalCandles(const CandleQuery& query,
                                 const std::optional<Fault>& fault) const {
  std::optional<BarSize> bar = findBar(query.bar.value_or(""));
  if (!bar) return envelopeFailure("51000", "Parameter bar error");
  std::optional<int> limit = parseLimit(query.limit);
  if (!limit) return envelopeFailure("51000", "Parameter limit error");
  if (!known_.contains(*query.instId)) {
    return envelopeFailure("51001", "Instrument ID doesn't exist.");
  }
  int count = *limit;
  if (fault && fault->kind == FaultKind::kFewRows) count = std::min(count, fault->amount);
  std::vector<CandleRow> rows = candleRows(
      candleSeries(config_.seed, *query.instId, *bar, config_.nowMs, count, config_.series));
  if (fault && fault->kind == FaultKind::kBadRows) spoilRows(rows);
  return Reply{.body = candlesBody(rows)};
}

}  // namespace tolvarent::exchange_sim
