/*
 * Fetches the exchange's instrument list. getJSON hands a fixed retry policy to getWithRetries,
 * along with an accept check run on each reply. That check turns a status outside 200-299 into an
 * "http" error and otherwise decodes the body into the caller's record. fetchInstruments then
 * accepts the envelope only when its code is exactly "0".
 */
#include "tolvarent/exchange/instruments.h"

#include <chrono>
#include <utility>

#include "tolvarent/exchange/json_decode.h"
#include "tolvarent/exchange/retry.h"

namespace tolvarent {
namespace {

// Used both as the retry policy's errorBodyLimit and as the cut in statusError, so no more of a
// failure body is read than is shown.
constexpr std::size_t kErrorBodyShown = 200;
// Three attempts of at most 35 s each, pausing 0.7, 1.4 and 2.1 s.
const RetryPolicy kListPolicy{.attempts = 3,
                              .pauseStep = std::chrono::milliseconds(700),
                              .attemptTimeout = std::chrono::seconds(35),
                              .errorBodyLimit = kErrorBodyShown};

// substr cuts by bytes and may split a multi-byte character; an empty body leaves a trailing
// blank, as in "http 502 ".
Error statusError(const HttpReply& reply) {
  return Error{"http " + std::to_string(reply.status) + " " +
               reply.body.substr(0, kErrorBodyShown)};
}

}  // namespace

Result<void> getJSON(HttpClient& client, const std::string& url, InstrumentResp& dst,
                     Sleeper& sleep, ProgressObserver& progress) {
  // dst is captured by reference, so every attempt decodes into the same record.
  auto accept = [&dst](const HttpReply& reply) -> Result<void> {
    if (reply.status < 200 || reply.status > 299) return std::unexpected(statusError(reply));
    return decodeJSON(reply.body, dst);
  };
  return getWithRetries(client, url, kListPolicy, sleep, progress, accept);
}

Result<std::vector<Instrument>> fetchInstruments(HttpClient& client, const std::string& origin,
                                                 Sleeper& sleep, ProgressObserver& progress) {
  InstrumentResp resp;
  if (Result<void> got = getJSON(client, origin + "/api/v5/public/instruments?instType=SWAP", resp,
                                 sleep, progress);
      !got) {
    return std::unexpected(std::move(got.error()));
  }
  // Any code other than exactly "0" fails at once, including "00", " 0" and a missing code, which
  // leaves Code empty.
  if (resp.Code != "0") return fail("okx code=" + resp.Code + " msg=" + resp.Msg);
  return std::move(resp.Data);
}

}  // namespace tolvarent
