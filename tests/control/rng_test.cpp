/*
 * Checks the random generator at two levels. Plain tests run the step functions on local records
 * against fixed words; fixture tests use the acc_ calls, made inside a CriticalRegion, which also
 * advance the record kept in the meters.
 */
#include <gtest/gtest.h>

#include "control_fixture.h"

namespace {

using namespace control;
using controltest::ControlTest;
using Rng = ControlTest;

struct Vector {
  u32 seed, p, q, range, draw, next_seed, next_p, next_q, scaled;
};
constexpr Vector kVectors[] = {
#include "rng_vectors.inc"
};

TEST(RngSteps, EdgeCasesOfTheSteps) {
  EXPECT_EQ(rng_seed_step(0), 1u);
  EXPECT_EQ(rng_seed_step(1), 69070u);
  rng_record r{0, 1, 0};
  rng_pair_step(&r);
  EXPECT_EQ(r.p, 271828183u);
  EXPECT_EQ(r.q, 1u);
  // The old p moves into q, and 1833324378 is -314159269 modulo 2^31 - 1.
  r = {0, 0, 1};
  rng_pair_step(&r);
  EXPECT_EQ(r.p, 1833324378u);
  EXPECT_EQ(r.q, 0u);
}

TEST(RngSteps, DrawsMatchPythonIntegers) {
  for (const Vector& v : kVectors) {
    rng_record r{v.seed, v.p, v.q};
    u32 x = rng_draw(&r);
    EXPECT_EQ(x, v.draw) << "seed " << v.seed;
    EXPECT_EQ(r.seed, v.next_seed);
    EXPECT_EQ(r.p, v.next_p);
    EXPECT_EQ(r.q, v.next_q);
    EXPECT_EQ(rng_scale(x, v.range), v.scaled) << "range " << v.range;
  }
}

TEST_F(Rng, SixteenBitRangeAndStoredStateAdvances) {
  rng_record game{5, 6, 7};
  u32 seed_before = meter(M_RNG_SEED);
  for (int i = 0; i < 200; ++i) {
    CriticalRegion region;
    // Only the low 16 bits of the range count: 0x10005 acts as 5, giving draws of 0 to 4.
    EXPECT_LT(acc_rand_0(&game, 0x10005), 5u);
  }
  EXPECT_NE(meter(M_RNG_SEED), seed_before) << "every draw advances the stored record";
  CriticalRegion region;
  EXPECT_EQ(acc_rand32_0(&game, 0), 0u);
}

TEST_F(Rng, GameSeedsComeFromTheStoredRecord) {
  // One step from here gives known words: seed 0 becomes 1, pair (1, 0) becomes (271828183, 1).
  set_meter(M_RNG_SEED, 0);
  set_meter(M_RNG_P, 1);
  set_meter(M_RNG_Q, 0);
  rng_record r{};
  {
    CriticalRegion region;
    ASSERT_EQ(acc_get_new_game_seeds(&r), 1);
  }
  EXPECT_EQ(r.seed, 1u);
  EXPECT_EQ(r.p, 271828183u);
  EXPECT_EQ(r.q, 1u);
  EXPECT_EQ(meter(M_RNG_SEED), 1u);
  EXPECT_EQ(meter(M_RNG_P), 271828183u);
}

TEST(RngSteps, ReseedNeverLeavesBothPairWordsZero) {
  for (u32 i = 0; i < 500; ++i) {
    // i = 0 starts from an all-zero record, whose pair the step alone could not move off zero.
    rng_record r{i, i * 3, i * 7};
    rng_seed(&r);
    EXPECT_FALSE(r.p == 0 && r.q == 0);
  }
}

}  // namespace
