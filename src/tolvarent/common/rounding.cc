#include "tolvarent/common/rounding.h"

#include <cmath>

namespace tolvarent {
namespace {

// std::round rounds halves away from zero and keeps the sign of zero.
double roundTo(double x, double scale) { return std::round(x * scale) / scale; }

}  // namespace

double round2(double x) { return roundTo(x, 100); }
double round4(double x) { return roundTo(x, 10000); }
double round6(double x) { return roundTo(x, 1000000); }
double roundPrice(double x) { return roundTo(x, 100000000); }

double clamp(double x, double a, double b) {
  if (x < a) return a;
  if (x > b) return b;
  return x;
}

}  // namespace tolvarent
