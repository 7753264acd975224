// Reads a reply body into an envelope record by key.
#pragma once

#include <string_view>

#include "tolvarent/common/error.h"
#include "tolvarent/exchange/envelopes.h"

namespace tolvarent {

// Reads the first JSON value of `body` into `dst`; anything after it is
// ignored. That value must be valid JSON: an empty body or one that is not
// JSON fails with the parser's own text.
// - Keys the record lacks are ignored at any depth. A key the body lacks
//   leaves its field as it was, so repeated reads into one record keep what
//   earlier bodies set.
// - A JSON type the record cannot hold anywhere in a field it reads (a number
//   for "code", an object for "data", a number inside a candle row) fails,
//   naming the place, e.g. "json: expected string, found number at $.code".
// - null leaves a string as it was and empties a list; a top-level null
//   changes nothing.
// - A read that fails changes nothing in `dst`.
Result<void> decodeJSON(std::string_view body, InstrumentResp& dst);
Result<void> decodeJSON(std::string_view body, CandleResp& dst);

}  // namespace tolvarent
