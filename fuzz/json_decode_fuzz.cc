// Fuzz target: reply bodies read into both envelopes. Beyond not crashing,
// a failed read must leave the record as it was, a successful one must hold
// only well-formed UTF-8, and nothing after the first value may matter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tolvarent/common/utf8.h"
#include "tolvarent/exchange/json_decode.h"

namespace tolvarent {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool wellFormed(const std::string& s) { return repairUtf8(s) == s; }

bool wellFormed(const InstrumentResp& r) {
  bool ok = wellFormed(r.Code) && wellFormed(r.Msg);
  for (const Instrument& i : r.Data) {
    ok = ok && wellFormed(i.InstID) && wellFormed(i.State) && wellFormed(i.SettleCcy) &&
         wellFormed(i.CtType);
  }
  return ok;
}

bool wellFormed(const CandleResp& r) {
  bool ok = wellFormed(r.Code) && wellFormed(r.Msg);
  for (const auto& row : r.Data) {
    for (const std::string& s : row) ok = ok && wellFormed(s);
  }
  return ok;
}

template <class Envelope>
void exercise(std::string_view body, const Envelope& earlier) {
  Envelope got = earlier;
  const Result<void> r = decodeJSON(body, got);
  if (!r) {
    check(got == earlier);
    check(!r.error().text.empty() && r.error().text.size() < 200);
    return;
  }
  check(wellFormed(got));
  // Whatever follows a value that was read whole is never looked at.
  Envelope again = earlier;
  check(decodeJSON(std::string(body) + "\xff]} \"unclosed", again).has_value());
  check(again == got);
}

}  // namespace
}  // namespace tolvarent

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvarent;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  exercise(body, InstrumentResp{"51000", "earlier", {{"OLD-USDT-SWAP", "live", "USDT", "x"}}});
  exercise(body, CandleResp{"50011", "busy", {{"1", "2", "3", "4", "5", "6"}}});
  return 0;
}
