// Decimal rounding used by the simulator's records and the run summary, and
// the clamp the confidence score uses.
#pragma once

namespace tolvarent {

// x multiplied by 10^N, rounded to the nearest integer with halves away from
// zero, and divided by 10^N again, for N = 2, 4, 6 and 8 (roundPrice). The
// sign is kept, so a small negative value becomes negative zero:
// round2(-0.004) is -0. NaN and infinities come back unchanged.
double round2(double x);
double round4(double x);
double round6(double x);
double roundPrice(double x);

// Below a gives a, above b gives b, anything else (NaN included) unchanged.
double clamp(double x, double a, double b);

}  // namespace tolvarent
