// The exchange's instrument list, and getJSON, the GET with retries that
// fetches it.
#pragma once

#include <string>
#include <vector>

#include "tolvarent/common/error.h"
#include "tolvarent/common/progress_observer.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/http_client.h"

namespace tolvarent {

// Makes up to three attempts at `url` with `client`, each limited to 35 s as
// a whole (connecting, waiting and reading the body) whatever the client's
// own time-out. An attempt succeeds when the reply's status is 200-299 and
// its body decodes into `dst` (json_decode.h); the envelope's "code" is not
// looked at here. A failed attempt's error is the client's own (no reply),
// "http %d %s" (status and at most the first 200 bytes of the body, cut at
// exactly 200 bytes) or the JSON reader's, and it is followed by a pause of
// attempt x 700 ms through `sleep`, the third included, announced to
// `progress` with the error. All attempts decode
// into the same `dst`. Returns the last attempt's error unchanged after the
// third failure; never wraps or counts errors.
Result<void> getJSON(HttpClient& client, const std::string& url, InstrumentResp& dst,
                     Sleeper& sleep, ProgressObserver& progress);

// Runs getJSON on origin + "/api/v5/public/instruments?instType=SWAP" with a
// fresh InstrumentResp. "code" exactly "0" gives "data" in the exchange's
// order, unfiltered and possibly empty; any other code gives
// "okx code=%s msg=%s" at once, with no further request. A failure of
// getJSON is returned as it is.
Result<std::vector<Instrument>> fetchInstruments(HttpClient& client, const std::string& origin,
                                                 Sleeper& sleep, ProgressObserver& progress);

}  // namespace tolvarent
