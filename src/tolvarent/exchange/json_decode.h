// Reads a reply body into an envelope record by key.
#pragma once

#include <cstddef>
#include <string_view>

#include "tolvarent/common/error.h"
#include "tolvarent/exchange/envelopes.h"

namespace tolvarent {

// Replies nest four deep at most (envelope, "data", row or instrument, and a
// list inside an instrument); this leaves a wide margin while bounding the
// work and stack spent on hostile nesting.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Reads the first JSON value of `body` into `dst`; reading stops where it
// ends and nothing after it is looked at. That value must be valid JSON: an
// empty body or one that is not JSON fails.
// - Keys the record lacks are ignored at any depth. A key the body lacks
//   leaves its field as it was, so repeated reads into one record keep what
//   earlier bodies set. Of a key given twice, the later value counts.
// - A JSON type the record cannot hold anywhere in a field it reads (a number
//   for "code", an object for "data", a number inside a candle row) fails.
// - null leaves a string as it was and empties a list; a top-level null
//   changes nothing.
// - Strings are kept as sent, except that each byte that does not begin a
//   well-formed UTF-8 sequence becomes U+FFFD (utf8.h).
// - Nesting deeper than kMaxJsonDepth arrays and objects fails, wherever it
//   is: the reader keeps no state per level beyond that.
// - A read that fails changes nothing in `dst`. The error text names what
//   and where:
//     "unexpected end of JSON input"
//     "invalid character '<' looking for beginning of value"
//     "invalid character 'x' in literal true at offset 3"
//     "invalid character '}' at offset 12"
//     "wrong type at $.data[3][1]: expected string, got number"
//     "JSON nested deeper than 64 levels at offset 5"
//     "number out of range at offset 7"
//     "out of memory decoding the reply"
//   Offsets count bytes from 0; a character that is not printable ASCII is
//   shown as '\xNN'. Running out of memory is that last error, not an
//   exception.
Result<void> decodeJSON(std::string_view body, InstrumentResp& dst);
Result<void> decodeJSON(std::string_view body, CandleResp& dst);

}  // namespace tolvarent
