// Decimal rounding used by the simulator's records and the run summary.
// roundN(x) multiplies by 10^N, rounds to the nearest integer with halves
// away from zero, and divides by 10^N again. The sign is kept, so a small
// negative value becomes negative zero: round2(-0.004) is -0.
#pragma once

namespace tolvarent {

double round2(double x);
double round4(double x);
double round6(double x);
double roundPrice(double x);  // eight decimals

// Below a gives a, above b gives b, anything else (NaN included) unchanged.
double clamp(double x, double a, double b);

}  // namespace tolvarent
