#include "tolvarent/exchange/instruments.h"

#include <chrono>
#include <utility>

#include "tolvarent/exchange/json_decode.h"

namespace tolvarent {
namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kPauseStep{700};
constexpr std::chrono::seconds kAttemptDeadline{35};
constexpr std::size_t kErrorBodyShown = 200;

Error statusError(const HttpReply& reply) {
  return Error{"http " + std::to_string(reply.status) + " " +
               reply.body.substr(0, kErrorBodyShown)};
}

}  // namespace

Result<void> getJSON(HttpClient& client, const std::string& url, InstrumentResp& dst,
                     Sleeper& sleep, ProgressObserver& progress) {
  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Result<HttpReply> reply =
        client.get({.url = url, .errorBodyLimit = kErrorBodyShown, .timeout = kAttemptDeadline});
    if (!reply) {
      last = std::move(reply.error());
    } else if (reply->status >= 200 && reply->status <= 299) {
      Result<void> decoded = decodeJSON(reply->body, dst);
      if (decoded) return {};
      last = std::move(decoded.error());
    } else {
      last = statusError(*reply);
    }
    progress.retrying(attempt, kAttempts, attempt * kPauseStep, last.text);
    sleep.sleepFor(attempt * kPauseStep);
  }
  return std::unexpected(std::move(last));
}

Result<std::vector<Instrument>> fetchInstruments(HttpClient& client, const std::string& origin,
                                                 Sleeper& sleep, ProgressObserver& progress) {
  InstrumentResp resp;
  if (Result<void> got = getJSON(client, origin + "/api/v5/public/instruments?instType=SWAP", resp,
                                 sleep, progress);
      !got) {
    return std::unexpected(std::move(got.error()));
  }
  if (resp.Code != "0") return fail("okx code=" + resp.Code + " msg=" + resp.Msg);
  return std::move(resp.Data);
}

}  // namespace tolvarent
