#include "exchange-sim/prng.h"

#include <gtest/gtest.h>

namespace tolvarent::exchange_sim {
namespace {

// Reference outputs of splitmix64 seeded with 0, as published with the
// algorithm; a mismatch means generated data would differ from other builds.
TEST(Prng, MatchesReferenceSplitmix64) {
  Prng p(0);
  EXPECT_EQ(p.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(p.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(p.next(), 0x06c45d188009454fULL);
}

TEST(Prng, UniformStaysInUnitInterval) {
  Prng p(42);
  for (int i = 0; i < 10000; ++i) {
    double u = p.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(Prng, BelowStaysInRange) {
  Prng p(7);
  for (std::uint64_t n : {1ULL, 2ULL, 3ULL, 1000ULL}) {
    for (int i = 0; i < 1000; ++i) ASSERT_LT(p.below(n), n);
  }
}

TEST(HashText, Fnv1aReferenceValues) {
  EXPECT_EQ(hashText(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(hashText("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(MixSeed, OrderAndValueMatter) {
  EXPECT_NE(mixSeed(1, 2), mixSeed(2, 1));
  EXPECT_NE(mixSeed(1, 2), mixSeed(1, 3));
  EXPECT_EQ(mixSeed(1, 2), mixSeed(1, 2));
}

}  // namespace
}  // namespace tolvarent::exchange_sim
