// Strict readers for the numbers in candle rows. Only plain decimal text is
// accepted: no blanks, hexadecimal, digit separators, "inf" or "nan".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvarent {

// An optional sign and decimal digits, within the signed 64-bit range;
// nullopt for anything else, the empty text included.
std::optional<int64_t> parseInt64(std::string_view s);

// An optional sign, digits with an optional fraction (".5" and "5."
// included) and an optional exponent, rounded to the nearest double. nullopt
// for anything else and for a magnitude too large for a double; one too
// small becomes a subnormal or a zero of the same sign.
std::optional<double> parseFloat64(std::string_view s);

// The same readers for loops over many values: true and the value in `out`,
// or false with `out` unchanged. They spare the caller the optional, which
// the compiler passes back through memory.
bool readInt64(std::string_view s, int64_t& out);
bool readFloat64(std::string_view s, double& out);

}  // namespace tolvarent
