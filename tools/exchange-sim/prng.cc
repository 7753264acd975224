#include "exchange-sim/prng.h"

namespace tolvarent::exchange_sim {

std::uint64_t Prng::next() {
  state_ += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

double Prng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::uint64_t Prng::below(std::uint64_t n) { return next() % n; }

std::uint64_t hashText(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) {
  Prng p(a ^ (b * 0x9e3779b97f4a7c15ULL));
  return p.next();
}

}  // namespace tolvarent::exchange_sim
