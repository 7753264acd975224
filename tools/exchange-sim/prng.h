// Seeded pseudo-random numbers for the exchange simulator. Everything the
// simulator generates must come out bit-identical on every platform and
// library version, so this uses only 64-bit integer arithmetic (splitmix64)
// and exact conversions to double; no <random> distributions, whose
// algorithms the standard leaves to each library.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvarent::exchange_sim {

// splitmix64: a stream of 64-bit values fully determined by its seed.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state_(seed) {}

  // The next value of the stream.
  std::uint64_t next();

  // Uniform in [0, 1): the top 53 bits scaled by 2^-53, an exact conversion.
  double uniform();

  // Uniform in [0, n) for n > 0. The modulo bias is far below anything that
  // matters for test data, and the result is still fully deterministic.
  std::uint64_t below(std::uint64_t n);

 private:
  std::uint64_t state_;
};

// FNV-1a hash of a text, used to derive per-instrument and per-bar seeds.
std::uint64_t hashText(std::string_view text);

// Mixes two values into one seed so that nearby inputs give unrelated streams.
std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b);

}  // namespace tolvarent::exchange_sim
