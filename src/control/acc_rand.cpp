// The machine's random-number generator: a 32-bit linear congruential seed combined with a
// second-order multiplicative recurrence modulo 2^31 - 1, its state kept in meters 12 to 14.
#include "control/control_private.h"
#include "platform/board.h"
#include "platform/gos.h"

namespace control {
namespace {

// Draws random numbers from a record the caller holds, while the copy in the meters moves on
// separately. rng_draw advances the seed and the pair and adds them into one number, which
// rng_scale brings into a range. acc_get_new_game_seeds steps the stored state and hands it out as
// a starting record. acc_rand32_0 then draws from the caller's record and steps the meters too,
// and the task of rng_start keeps stepping the stored seed.
constexpr const char* kModule = "Control/Acc/rand";
constexpr u32 kSeedMultiplier = 69069;
constexpr u32 kPairA = 271828183, kPairB = 314159269;
constexpr int kRngPeriodMs = 100;

void advance_stored() {
  rng_record stored{};
  acc_read_meter(M_RNG_SEED, &stored.seed);
  acc_write_meter(M_RNG_SEED, rng_seed_step(stored.seed));
  acc_read_meter(M_RNG_P, &stored.p);
  acc_read_meter(M_RNG_Q, &stored.q);
  rng_pair_step(&stored);
  acc_write_meter(M_RNG_P, stored.p);
  acc_write_meter(M_RNG_Q, stored.q);
}

void mix(rng_record* r, u32 value) {
  r->seed ^= value;
  r->p ^= value;
  r->q ^= value;
  r->seed = rng_seed_step(r->seed);
  rng_pair_step(r);
}

}  // namespace

u32 rng_seed_step(u32 seed) { return seed * kSeedMultiplier + 1; }

// Computes kPairA * p - kPairB * q modulo kRngModulus; each product is below 2^61, so the signed
// difference cannot overflow. A negative difference is brought back into range: p = 0, q = 1 gives
// 2147483647 - 314159269 = 1833324378 as the new p.
void rng_pair_step(rng_record* r) {
  i64 t = platform::pcw_sub64(static_cast<i64>(platform::pcw_mul32(kPairA, r->p)),
                              static_cast<i64>(platform::pcw_mul32(kPairB, r->q)));
  u32 next;
  if (t < 0) next = kRngModulus - static_cast<u32>(platform::pcw_divmod_m31(platform::pcw_neg64(t)));
  else next = static_cast<u32>(platform::pcw_divmod_m31(t));
  r->q = r->p;
  r->p = next;
}

u32 rng_draw(rng_record* r) {
  r->seed = rng_seed_step(r->seed);
  // The high word of the product scales the 32-bit seed to 0 .. kRngModulus - 1. After p, at most
  // kRngModulus, is added, one subtraction is enough.
  u32 x = static_cast<u32>(platform::pcw_mul32(kRngModulus, r->seed) >> 32);
  rng_pair_step(r);
  x += r->p;
  if (x >= kRngModulus) x -= kRngModulus;
  return x;
}

// A draw below kRngModulus gives 0 to range - 1: draw 1073741824 with range 6 gives 3. A range of
// 0 gives 0.
u32 rng_scale(u32 draw, u32 range) { return static_cast<u32>(platform::pcw_mul32(draw, range) / kRngModulus); }

void rng_seed(rng_record* r) {
  for (int i = 0; i < 3; ++i) {
    u32 tick = get_sys_time_glb();
    (i == 0 ? r->seed : i == 1 ? r->p : r->q) ^= tick;
  }
  r->seed = rng_seed_step(r->seed);
  rng_pair_step(r);
  mix(r, rtc_seconds());
  mix(r, acc_get_machine_id());
  // A pair of two zeros would step to zero for ever, so p gets a non-zero start.
  if (r->p == 0 && r->q == 0) r->p = 10;
  r->seed = rng_seed_step(r->seed);
  rng_pair_step(r);
}

void rng_start() {
  gos::gos_task_params params;
  params.stack_size = 4096;
  gos::gos_pid pid = gos::gos_create(
      [] {
        for (;;) {
          gos::gos_sleepms(kRngPeriodMs);
          CriticalRegion region;
          rng_record own{};
          acc_get_new_seed(&own);
        }
      },
      "rng", params);
  if (pid == -1) {
    control_panic(kModule, 144, "Could not create rng task.");
    return;
  }
  if (gos::gos_resume(pid) == -1) control_panic(kModule, 147, "Could not resume rng task.");
}

int acc_get_new_seed(rng_record* r) {
  if (acc_read_meter(M_RNG_SEED, &r->seed) != 1) return -1;
  r->seed = rng_seed_step(r->seed);
  return acc_write_meter(M_RNG_SEED, r->seed);
}

int acc_get_new_game_seeds(rng_record* r) {
  // When the seed cannot be stepped, this ends with -1 before the stored pair is touched.
  if (acc_get_new_seed(r) != 1) return -1;
  acc_read_meter(M_RNG_P, &r->p);
  acc_read_meter(M_RNG_Q, &r->q);
  rng_pair_step(r);
  acc_write_meter(M_RNG_P, r->p);
  return acc_write_meter(M_RNG_Q, r->q);
}

u32 acc_rand32_0(rng_record* r, u32 range) {
  advance_stored();
  return rng_scale(rng_draw(r), range);
}

u32 acc_rand_0(rng_record* r, u32 range) { return acc_rand32_0(r, range & 0xFFFFu); }

}  // namespace control
