// The exchange client: requests to the exchange's public REST API, the
// instrument list and the candle download. This header gathers what the
// driver uses; each piece lives in its own unit, where each call's contract
// sits above it. Every call is synchronous and returns its result or an
// Error whose text is ready to show the user; retry pauses go through the
// Sleeper the caller gives.
#pragma once

#include "tolvarent/exchange/candles.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/http_client.h"
#include "tolvarent/exchange/instruments.h"
