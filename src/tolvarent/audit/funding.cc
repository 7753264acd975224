#include "tolvarent/audit/funding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

#include "tolvarent/common/rounding.h"
#include "tolvarent/exchange/decimal.h"
#include "tolvarent/sim/metrics.h"

namespace tolvarent {
namespace {

constexpr double kLeverage = 5;

using json = nlohmann::json;

std::optional<std::string> stringAt(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::vector<FundingSettlement>> readFunding(const std::string& body,
                                                   const std::string& inst) {
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("not JSON");
  if (!doc.is_object()) return fail("not a JSON object");
  const std::optional<std::string> code = stringAt(doc, "code");
  if (!code || *code != "0") {
    const std::optional<std::string> msg = stringAt(doc, "msg");
    return fail("the exchange's code is " + (code ? "\"" + *code + "\"" : "missing") +
                (msg && !msg->empty() ? " (" + *msg + ")" : ""));
  }
  auto data = doc.find("data");
  if (data == doc.end() || !data->is_array()) return fail("no \"data\" array");
  std::vector<FundingSettlement> out;
  out.reserve(data->size());
  for (std::size_t i = 0; i < data->size(); ++i) {
    const json& entry = (*data)[i];
    const std::string where = "entry " + std::to_string(i);
    if (!entry.is_object()) return fail(where + " is not an object");
    if (auto id = entry.find("instId"); id != entry.end() && !(id->is_string() && *id == inst)) {
      return fail(where + " is of another instrument");
    }
    const std::optional<std::string> time = stringAt(entry, "fundingTime");
    const std::optional<int64_t> ms = time ? parseInt64(*time) : std::nullopt;
    if (!ms) return fail(where + ": \"fundingTime\" is not a string of an integer");
    const std::optional<std::string> rate = stringAt(entry, "realizedRate");
    const std::optional<double> value = rate ? parseFloat64(*rate) : std::nullopt;
    if (!value || !std::isfinite(*value)) {
      return fail(where + ": \"realizedRate\" is not a string of a finite number");
    }
    out.push_back({*ms, *value});
  }
  std::sort(out.begin(), out.end(),
            [](const FundingSettlement& a, const FundingSettlement& b) { return a.time < b.time; });
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i].time == out[i - 1].time) {
      return fail("two settlements at " + std::to_string(out[i].time));
    }
  }
  return out;
}

}  // namespace

std::string fundingRequest(const std::string& inst) {
  return "/api/v5/public/funding-rate-history?instId=" + inst + "&limit=100";
}

std::optional<Result<std::vector<FundingSettlement>>> archivedFunding(const Archive& archive,
                                                                      const std::string& inst) {
  const std::string request = fundingRequest(inst);
  auto it = archive.replies.find(request);
  if (it == archive.replies.end()) return std::nullopt;
  Result<std::vector<FundingSettlement>> read = readFunding(it->second, inst);
  if (!read) return fail("the archive's reply to " + request + ": " + read.error().text);
  return read;
}

double fundingPaid(const Trade& t, const std::vector<HeldBar>& held,
                   const std::vector<FundingSettlement>& history) {
  const double side = t.Side == "LONG" ? 1.0 : -1.0;
  double paid = 0;
  std::size_t bar = 0;  // held bars that opened before the settlement
  double share = 1;
  auto f = std::upper_bound(
      history.begin(), history.end(), t.EntryTime,
      [](int64_t time, const FundingSettlement& s) { return time < s.time; });
  for (; f != history.end() && f->time <= t.ExitTime; ++f) {
    while (bar < held.size() && held[bar].openTime < f->time) share = held[bar++].openShare;
    paid = paid + side * (f->rate * kLeverage * 100 * share);
  }
  return paid;
}

FundedResult withFunding(const PreparedSeries& s, SimResult r,
                         const std::vector<FundingSettlement>& history) {
  FundedResult out;
  std::vector<double> rois;
  rois.reserve(r.trades.size());
  EquityCurve curve;
  for (Trade& t : r.trades) {
    if (history.empty() || t.EntryTime < history.front().time) ++out.uncovered;
    const bool charged = std::any_of(history.begin(), history.end(), [&](const FundingSettlement& f) {
      return t.EntryTime < f.time && f.time <= t.ExitTime;
    });
    if (charged) {
      const std::vector<HeldBar> held =
          heldBars(s, t.Side != "LONG", static_cast<std::size_t>(t.EntryIndex), FillRules{});
      const double paid = fundingPaid(t, held, history);
      out.paid = out.paid + paid;
      t.RealizedROI = round2(t.RealizedROI - paid);
    }
    rois.push_back(t.RealizedROI);
    curve.add(t.RealizedROI);
  }
  r.metrics = metricsOf(rois, curve.drawdown());
  out.result = std::move(r);
  return out;
}

}  // namespace tolvarent
