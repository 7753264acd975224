// Faults the simulated exchange can be told to inject, so the program's
// handling of a misbehaving exchange can be exercised on purpose. A fault is
// written as KIND or KIND:N on the command line:
//
//   5xx         HTTP 503 with an HTML body longer than 200 bytes
//   429         HTTP 429 with the rate-limit envelope (code "50011")
//   code        HTTP 200 with a failure envelope (code "50026")
//   malformed   HTTP 200 with a body that is not JSON
//   truncated   HTTP 200 with the normal JSON body cut in the middle
//   fewrows:N   normal reply with only N rows (default 79)
//   badrows     normal reply in which every tenth row cannot be used
//   slow:MS     normal reply after MS milliseconds (default 2000)
//   flaky:N     the first N requests (per instrument and bar) get HTTP 500,
//               later ones the normal reply (default 2)
//
// fewrows and badrows concern candle rows only; the others also apply to
// the instrument list.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvarent/common/error.h"

namespace tolvarent::exchange_sim {

enum class FaultKind {
  kServerError,
  kRateLimited,
  kFailureCode,
  kMalformed,
  kTruncated,
  kFewRows,
  kBadRows,
  kSlow,
  kFlaky,
};

struct Fault {
  FaultKind kind;
  int amount = 0;  // rows (fewrows), milliseconds (slow), failures (flaky)

  bool operator==(const Fault&) const = default;
};

// Reads KIND or KIND:N. The error text names what was wrong.
Result<Fault> parseFault(std::string_view text);

// The KIND word of a fault, as parseFault reads it.
std::string_view faultKindName(FaultKind kind);

// False for the kinds that only make sense for candle rows.
bool appliesToInstrumentList(FaultKind kind);

// One live instrument per fault kind, each bound to its fault with default
// amounts: "FAULT5XX-USDT-SWAP", "FAULT429-USDT-SWAP", ... in kind order.
std::vector<std::pair<std::string, Fault>> faultScenario();

// Counts the failures handed out per key, for the flaky kind. Safe to use
// from several server threads at once.
class FailureCounter {
 public:
  // True for the first `failures` calls with a given key, false after.
  bool failNext(const std::string& key, int failures);

 private:
  std::mutex mu_;
  std::map<std::string, int> failed_;
};

}  // namespace tolvarent::exchange_sim
