// The exchange's instrument list, and getJSON, the GET with retries that
// fetches it.
//
// getJSON makes up to three attempts at `url`. An attempt succeeds when the
// reply's status is 200-299 and its body decodes into `dst` (json_decode.h);
// the envelope's "code" is not looked at here. A failed attempt's error is
// the client's own (no reply), "http %d %s" (status and at most the first 200
// bytes of the body, cut at exactly 200 bytes) or the JSON reader's, and it
// is followed by a pause of attempt x 700 ms, the third included. All
// attempts decode into the same `dst`. Returns the last attempt's error
// unchanged after the third failure.
//
// fetchInstruments runs getJSON on origin +
// "/api/v5/public/instruments?instType=SWAP" with a fresh InstrumentResp.
// "code" exactly "0" gives "data" in the exchange's order (possibly empty);
// any other code gives "okx code=%s msg=%s" at once, with no further request.
#pragma once

#include <string>
#include <vector>

#include "tolvarent/common/error.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/http_client.h"

namespace tolvarent {

// The process-wide client getJSON uses: every request, i.e. every attempt,
// has 35 s for all of it (connecting, waiting and reading the body).
HttpClient& sharedHttpClient();

Result<void> getJSON(HttpClient& client, const std::string& url, InstrumentResp& dst,
                     Sleeper& sleep);

Result<std::vector<Instrument>> fetchInstruments(HttpClient& client, const std::string& origin,
                                                 Sleeper& sleep);

// The same through sharedHttpClient().
Result<std::vector<Instrument>> fetchInstruments(const std::string& origin,
                                                 Sleeper& sleep = realSleeper());

}  // namespace tolvarent
