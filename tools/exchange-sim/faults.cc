#include "exchange-sim/faults.h"

#include <array>
#include <charconv>

namespace tolvarent::exchange_sim {
namespace {

struct KindInfo {
  FaultKind kind;
  std::string_view name;
  int defaultAmount;
  int maxAmount;  // 0: the kind takes no amount
  bool forInstrumentList;
};

constexpr std::array<KindInfo, 9> kKinds{{
    {FaultKind::kServerError, "5xx", 0, 0, true},
    {FaultKind::kRateLimited, "429", 0, 0, true},
    {FaultKind::kFailureCode, "code", 0, 0, true},
    {FaultKind::kMalformed, "malformed", 0, 0, true},
    {FaultKind::kTruncated, "truncated", 0, 0, true},
    {FaultKind::kFewRows, "fewrows", 79, 300, false},
    {FaultKind::kBadRows, "badrows", 0, 0, false},
    {FaultKind::kSlow, "slow", 2000, 600'000, true},
    {FaultKind::kFlaky, "flaky", 2, 1'000'000, true},
}};

const KindInfo& infoOf(FaultKind kind) {
  for (const KindInfo& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

Result<Fault> parseFault(std::string_view text) {
  std::string_view name = text.substr(0, text.find(':'));
  for (const KindInfo& k : kKinds) {
    if (k.name != name) continue;
    if (name.size() == text.size()) return Fault{k.kind, k.defaultAmount};
    std::string_view digits = text.substr(name.size() + 1);
    if (k.maxAmount == 0) return fail("fault " + std::string(name) + " takes no :N");
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 0 ||
        n > k.maxAmount) {
      return fail("fault " + std::string(name) + ": N must be a whole number from 0 to " +
                  std::to_string(k.maxAmount) + ", got \"" + std::string(digits) + "\"");
    }
    return Fault{k.kind, n};
  }
  return fail("unknown fault kind \"" + std::string(name) +
              "\" (5xx, 429, code, malformed, truncated, fewrows, badrows, slow, flaky)");
}

std::string_view faultKindName(FaultKind kind) { return infoOf(kind).name; }

bool appliesToInstrumentList(FaultKind kind) { return infoOf(kind).forInstrumentList; }

std::vector<std::pair<std::string, Fault>> faultScenario() {
  std::vector<std::pair<std::string, Fault>> out;
  for (const KindInfo& k : kKinds) {
    out.emplace_back("FAULT" + upper(k.name) + "-USDT-SWAP", Fault{k.kind, k.defaultAmount});
  }
  return out;
}

bool FailureCounter::failNext(const std::string& key, int failures) {
  std::lock_guard lock(mu_);
  int& done = failed_[key];
  if (done >= failures) return false;
  ++done;
  return true;
}

}  // namespace tolvarent::exchange_sim
