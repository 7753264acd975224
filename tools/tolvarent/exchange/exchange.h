// The exchange client: requests to the exchange's public REST API, the
// instrument list and the candle download. This header gathers what the
// driver uses; each piece lives in its own unit.
//
// Contract: every call is synchronous and returns its result or an Error
// whose text is ready to show the user (transport errors name the method,
// URL and cause; "http %d %s"; "okx code=%s msg=%s"; "candles too few: %d").
// Retry pauses go through the given Sleeper.
#pragma once

#include "tolvarent/exchange/candles.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/http_client.h"
#include "tolvarent/exchange/instruments.h"
